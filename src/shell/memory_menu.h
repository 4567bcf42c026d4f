#pragma once

namespace zel {

class TMainFrm;

// Gives the main window its file and memory items of "&Action": "Save EEROM" and "Restore
// EEROM" (eerom.dat in the working folder) and the four settings-file items ("Save Settings from
// Cutter to File", "Load Settings from File to Cutter", "Save Calibration", "Restore Calibration"),
// each running its operation with the file dialogs, the transmit progress window ("TProgressFrm",
// with the time left; closing it stops the operation) and a message when something was not done.
void attach_memory_menu(TMainFrm& main);

}  // namespace zel
