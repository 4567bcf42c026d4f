#pragma once
#include <algorithm>
#include <chrono>

namespace zel {

// The end of a wait: every waiting loop holds one and asks it how long is left, rather than
// adding durations to clock readings by hand. restart() begins the same limit anew, for
// time-outs counted from the last sign of life (the last byte received, the last packet).
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(Clock::duration limit) : start_(Clock::now()), limit_(limit) {}
  static Deadline never() { return Deadline(Clock::duration::max() / 2); }

  bool expired() const { return Clock::now() - start_ >= limit_; }
  Clock::duration remaining() const { return std::max(limit_ - (Clock::now() - start_), Clock::duration::zero()); }
  // What is left, rounded up to whole milliseconds, so a wait for it never ends early.
  std::chrono::milliseconds remaining_ms() const { return std::chrono::ceil<std::chrono::milliseconds>(remaining()); }
  // What is left but at most `slice`: one step of a loop that must also do other work.
  std::chrono::milliseconds slice(std::chrono::milliseconds most) const { return std::min(remaining_ms(), most); }
  Clock::duration elapsed() const { return Clock::now() - start_; }
  Clock::duration limit() const { return limit_; }
  Clock::time_point when() const { return start_ + limit_; }

  void restart() { start_ = Clock::now(); }
  void restart(Clock::duration limit) {
    start_ = Clock::now();
    limit_ = limit;
  }

 private:
  Clock::time_point start_;
  Clock::duration limit_;
};

}  // namespace zel
