#pragma once

namespace zel {

class JobSender;
class TMainFrm;

// Gives the main window its job items: "Send HPGL &File", "Pause Job", "Continue Job" and
// "Cancel Job" run the job operations, their enabling follows the job's state, the job drives
// the transmit progress window ("TProgressFrm", looked up when used) and the window's own
// terminal mode and cancel request. The sender belongs to the main window.
JobSender* attach_job_menu(TMainFrm& main);

}  // namespace zel
