#pragma once
// What the cutter's file operations (settings and calibration files, EEROM save and restore)
// share: how they report progress and learn that they should stop, what they hand back, the
// exchange that tells an answer from a failure, and the file write that never leaves half a file.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel {

class TVariableAccess;

// The progress window as an operation drives it. The desktop program puts the transmit
// progress window behind it, zelctl a line on a terminal; every member may stay a no-op.
class OperationProgress {
 public:
  virtual ~OperationProgress() = default;
  virtual void show(const std::string& caption) { (void)caption; }
  // `fraction` done (0 … 1) and, once the pace is known, the time the rest will take.
  virtual void set_progress(double fraction, std::optional<std::chrono::seconds> time_left) {
    (void)fraction;
    (void)time_left;
  }
  virtual void hide() {}
  // Asked between exchanges; true stops the operation at the next safe point.
  virtual bool cancel_requested() { return false; }
};

// How an operation ended.
struct OperationResult {
  enum class Outcome { done, cancelled, failed };
  Outcome outcome = Outcome::done;
  // For the operator: why it failed, or the closing message of a restore.
  std::string message;
  // More about a failure whose message is a fixed text (which entry of a file is wrong, the
  // system's reason), for the log and zelctl.
  std::string detail;
  // What went wrong without stopping the operation (a value not sent, a key the cutter did not
  // answer); each names its key or cell.
  std::vector<std::string> problems;
  // The file written or read (a save may have appended ".ini").
  std::string path;

  // Everything was done.
  bool complete() const { return outcome == Outcome::done && problems.empty(); }
};

// The time the rest of an operation `fraction` done after `elapsed` will take at the same pace:
// nothing before any progress, 0 once it is all done.
std::optional<std::chrono::seconds> estimated_time_left(std::chrono::steady_clock::duration elapsed, double fraction);

// Time left from the pace since it was made (or restarted): nothing before any progress.
class ProgressPace {
 public:
  ProgressPace() : start_(std::chrono::steady_clock::now()) {}
  void restart() { start_ = std::chrono::steady_clock::now(); }
  std::optional<std::chrono::seconds> time_left(double fraction) const {
    return estimated_time_left(std::chrono::steady_clock::now() - start_, fraction);
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// A long operation's progress window, shown with its caption while this object lives; each
// fraction done goes with the time left at the pace so far.
class ShownProgress {
 public:
  ShownProgress(OperationProgress& progress, const std::string& caption) : progress_(progress) {
    progress_.show(caption);
  }
  ~ShownProgress() { progress_.hide(); }
  ShownProgress(const ShownProgress&) = delete;
  ShownProgress& operator=(const ShownProgress&) = delete;
  void set(double fraction) { progress_.set_progress(fraction, pace_.time_left(fraction)); }

 private:
  OperationProgress& progress_;
  ProgressPace pace_;
};

// "Time left: 0:45" (hours shown only when there are any): every progress window and zelctl's
// progress line say it this way.
std::string time_left_text(std::chrono::seconds left);
// The same for an operation `fraction` done after `elapsed`; "" before anything is done.
std::string time_left_text(std::chrono::steady_clock::duration elapsed, double fraction);

// The whole-file write of base/utils (a failure midway leaves the old file as it was), with
// `error` naming the file for the operator.
bool write_file_atomically(const std::string& path, const std::string& bytes, std::string& error);

// The cutter as these operations talk to it: every exchange says whether an answer came back.
// Uses the accessors' link (opened first when there is none); holds no link pointer between calls.
class CutterLine {
 public:
  explicit CutterLine(TVariableAccess& access) : access_(access) {}

  struct Answer {
    std::string reply;
    bool answered = false;  // a whole line came back (ended by CR, no error); it may be empty
  };
  Answer exchange(const std::string& command, int limit);
  // Sent without waiting for a reply.
  void send(const std::string& text);
  void set_timeout(std::chrono::milliseconds t);
  // A link could be had and is open (or opens now).
  bool available();
  // The operator cancelled or the program is closing: the link refuses to exchange.
  bool cancelling();
  // Why the last exchange got no answer ("Timeout", "TooManyChars", "link not open", "no link").
  const std::string& failure() const { return failure_; }

 private:
  TVariableAccess& access_;
  std::string failure_;
};

}  // namespace zel
