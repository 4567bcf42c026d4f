#pragma once
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "link/block_transfer.h"
#include "link/link_host.h"

namespace zel {

class TPortOut;

// The transmit progress window as a job drives it: the same window a block transfer uses.
// The desktop program puts TProgressFrm behind it, zelctl a progress line.
using JobProgress = BlockProgress;

// Sending HPGL job files and the job-control items. The file goes out unchanged, once per
// copy, on the host's link; while it goes, "Pause Job", "Continue Job" and "Cancel Job" are
// usable: their clicks arrive nested inside the waits of the send, and what they send goes
// out at the next point where the link is free (see defer()). The items' enabling is kept
// here as state; a window binds its items to it through controls_changed().
class JobSender : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kIdleCaption = "Transmit Progress";
  static constexpr std::chrono::milliseconds kJobTimeout{60000};

  explicit JobSender(TLinkHost& host, QObject* parent = nullptr);
  ~JobSender() override;

  // ----- the menu items ---------------------------------------------------------------------
  // "Send HPGL &File": the file and the copy count from the operator, then send_file.
  void SendFileMenuClick();
  void PauseMenuClick();
  void ContinueMenuClick();
  // Asks first; pauses a running job, resets the cutter, lets it continue and stops the
  // sending loop before its next copy.
  void CancelMenuClick();

  // ----- the job itself ---------------------------------------------------------------------
  // Reads the whole file and sends it `copies` times. A file that cannot be read throws
  // std::runtime_error with the system's reason, before anything is shown or sent.
  void send_file(const std::string& path, int copies);
  // Sends `data` `copies` times on the host's link (opening one when there is none).
  void send_job(const std::string& data, int copies);

  // The copy count as the operator typed it; nothing when it is not a whole number.
  static std::optional<int> parse_copy_count(const QString& text);
  // "Copy N complete.  Bytes per Second R" with R to one decimal.
  static std::string copy_caption(int copy, double bytes_per_second);
  // The open dialog's starting name: the last file, or "*.plt" in its folder.
  static QString open_dialog_name(const QString& last_file);

  // ----- state the window binds to ----------------------------------------------------------
  bool running() const { return running_; }
  bool send_enabled() const { return !running_; }
  bool pause_enabled() const { return pause_enabled_; }
  bool continue_enabled() const { return continue_enabled_; }
  bool cancel_enabled() const { return cancel_enabled_; }
  // Copies fully transmitted by the last job, and the rate of its last copy.
  int copies_sent() const { return copies_sent_; }
  // Why the last job stopped short ("" when it was sent whole or cancelled by the operator).
  const std::string& failure() const { return failure_; }
  double bytes_per_second() const { return bytes_per_second_; }
  const std::string& caption() const { return caption_; }

  // ----- hooks ------------------------------------------------------------------------------
  // Not owned; may stay unset.
  JobProgress* progress = nullptr;
  // Terminal mode off; unset, the link's own flag is cleared.
  std::function<void()> terminal_mode_off;
  // Raises the host's cancel request. Unset, the request is raised here and cleared again
  // after cancel_hold; the main window clears it from its own timer instead.
  std::function<void()> raise_cancel;
  std::chrono::milliseconds cancel_hold{2000};
  // How long the cutter is given to act on the pause and on the reset while cancelling.
  std::chrono::milliseconds settle_time{1000};

 signals:
  // The job-control items' enabling (or the running state) changed.
  void controls_changed();
  // A copy has gone out: its number and the count.
  void copy_done(int copy, int count);

 private:
  TPortOut* make_sure_of_link();
  void set_controls(bool pause, bool resume, bool cancel);
  void set_caption(const std::string& caption);
  void settle();
  void pause_job(TPortOut* link);
  void continue_job(TPortOut* link);
  void cancel_job();
  enum class Request { Pause, Continue, Cancel };
  bool defer(Request r);
  void run_pending();

  TLinkHost& host_;
  bool running_ = false;
  bool pause_enabled_ = false;
  bool continue_enabled_ = false;
  bool cancel_enabled_ = false;
  bool in_cancel_ = false;
  bool in_send_ = false;  // the job's data is in the link's hands
  bool running_pending_ = false;
  std::vector<Request> pending_;
  int copies_sent_ = 0;
  std::string failure_;
  double bytes_per_second_ = 0;
  std::string caption_ = kIdleCaption;
  unsigned cancel_generation_ = 0;
};

}  // namespace zel
