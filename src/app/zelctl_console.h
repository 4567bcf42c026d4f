#pragma once
// What every zelctl command shares with the shell it runs in: the streams and the output form
// (text, or one JSON object a line), the progress line of a long operation on a terminal, and
// Ctrl-C, which ends a long operation through its own cancel path instead of killing the program.
#include <signal.h>

#include <QJsonObject>
#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>

#include "link/block_transfer.h"
#include "link/link_host.h"
#include "panels/file_operation.h"

namespace zel::ctl {

// The shell's own status for a program ended by Ctrl-C (128 + SIGINT).
inline constexpr int ExitInterrupted = 130;

struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool json = false;      // results as JSON objects on `out`, one a line
  bool terminal = false;  // `err` is a terminal: long operations show their progress line there

  // One JSON object as one line on `out`.
  void json_line(const QJsonObject& object) const;
  // A failure as the chosen form says: "zelctl: MESSAGE" on `err`, or {"error": MESSAGE, ...`extra`}
  // on `out`. Returns `code`, so a command can end with it.
  int fail(int code, const std::string& message, QJsonObject extra = {}) const;
  // The end of an operation stopped by Ctrl-C: the message and ExitInterrupted.
  int interrupted(QJsonObject extra = {}) const;
};

// The cutter's and the panels' line ends (CR LF, or CR alone) as a terminal's.
std::string console_text(std::string text);

// A reply or reading as JSON: a number when the whole text is one (surrounding blanks aside),
// else the text itself.
QJsonValue json_value(const std::string& text);

// Ctrl-C while this lives is noted rather than ending the program, so the operation under way
// can stop at its next safe point and leave the link, the files and the cutter in order. The
// handler that was there before comes back when it ends.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  // Ctrl-C came since the innermost scope began.
  static bool interrupted();

 private:
  struct sigaction previous_ {};
};

// A long operation's progress on a terminal: one line rewritten in place with its caption, the
// percentage done and the time left at the pace so far. Writes nothing when `terminal` is false,
// so a file or a pipe gets only the result lines.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}
  ~ProgressLine() { end(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // A new operation: its caption, and the pace measured from now.
  void begin(const std::string& caption);
  // Another caption for the same operation (a block count, a rate); the pace goes on.
  void set_caption(const std::string& caption) { caption_ = caption; }
  // `fraction` done (0 … 1); the time left from the pace since begin.
  void set(double fraction);
  // Leaves the line as it stands and moves to the next one.
  void end();
  // The text of the last line written.
  const std::string& line() const { return line_; }

 private:
  std::ostream& err_;
  bool terminal_;
  std::string caption_;
  std::string line_;
  ProgressPace pace_;
  bool shown_ = false;
};

// The line behind the settings, calibration and EEROM operations; Ctrl-C is their cancel.
class ConsoleOperationProgress : public OperationProgress {
 public:
  explicit ConsoleOperationProgress(ProgressLine& line) : line_(line) {}
  void show(const std::string& caption) override { line_.begin(caption); }
  void set_progress(double fraction, std::optional<std::chrono::seconds>) override { line_.set(fraction); }
  void hide() override { line_.end(); }
  bool cancel_requested() override { return InterruptScope::interrupted(); }

 private:
  ProgressLine& line_;
};

// The line behind a block transfer (firmware) or a job's copies. A job's copy that the link sends
// in pieces reports within the copy through send_progress(), so a single long copy moves too.
class ConsoleBlockProgress : public BlockProgress {
 public:
  ConsoleBlockProgress(ProgressLine& line, std::string caption, int parts = 1)
      : line_(line), caption_(std::move(caption)), parts_(parts > 0 ? parts : 1) {}
  void set_caption(const std::string& caption) override;
  void set_progress(double fraction) override;
  void show() override { line_.begin(caption_); }
  void hide() override { line_.end(); }
  // For TLinkHost::open_send_progress: progress within the part now going out.
  std::unique_ptr<SendProgress> send_progress();

 private:
  ProgressLine& line_;
  std::string caption_;
  int parts_;
  double base_ = 0;
};

// The link for a command, opened as every command opens it; a port that cannot be opened is
// reported in the console's form and gives nothing.
TPortOut* open_console_link(TLinkHost& host, const std::string& port, std::optional<int> baud, const Console& console);

}  // namespace zel::ctl
