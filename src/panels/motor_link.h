#pragma once
// What the servo tools (motor position plot, engineering tuning, joystick, motor position
// collection) ask of the link beyond tool_link.h: raw replies, single reply lines, the queues'
// state and the raw receive queue. Kept in one place so the tools reach the link here only.
#include <chrono>
#include <string>

#include "panels/catalogue.h"
#include "platform/deadline.h"

namespace zel {

// One exchange with the link in raw-reply mode (CR does not end the reply) under `timeout`;
// both put back afterwards on every way out. Empty without a link.
std::string raw_exchange(const TVariableAccess& access, const std::string& command, int limit,
                         std::chrono::milliseconds timeout);
// One reply line of at most `limit` characters within the link's reply time-out ("" when none
// came; line feeds skipped, CR ends it).
std::string read_reply_line(const TVariableAccess& access, int limit);
// An exchange that keeps input already waiting (the link's no_flush set for it).
std::string exchange_keeping_input(const TVariableAccess& access, const std::string& command, int limit);
void flush_link_input(const TVariableAccess& access);
std::chrono::milliseconds reply_timeout(const TVariableAccess& access);
// Waits until the transmit queue is empty, `limit` at most; false when it did not empty.
bool wait_transmit_empty(const TVariableAccess& access, const Deadline& limit);
// Waits for one quiet second (no received byte waiting); a byte that arrives starts the second
// again. Bytes the terminal leaves are taken and logged. Gives up at `limit`.
bool wait_quiet_second(const TVariableAccess& access, const Deadline& limit);
// The link's terminal feed on or off (its own flag; the main window's switch is a hook).
void set_link_terminal(const TVariableAccess& access, bool on);

// The position stream of a collection: the link prepared for raw reading and put back after.
class MotorStreamLink {
 public:
  explicit MotorStreamLink(const TVariableAccess& access) : access_(access) {}
  // Saves the reply time-out and debug_log, clears debug_log and the terminal feed, sends the
  // switch-on command, 10 s time-out, raw replies. False without a link.
  bool begin();
  // Bytes waiting in the receive queue, up to `most`, waiting at most `wait` for the first;
  // safe from the reader thread.
  std::string read_some(int most, std::chrono::milliseconds wait);
  // Still the link the collection began on, and its device has not gone away.
  bool alive() const;
  // Raw replies off, the switch-off exchange, debug_log and the time-out put back.
  void end();

 private:
  const TVariableAccess& access_;
  class TPortOut* link_ = nullptr;
  std::chrono::milliseconds saved_timeout_{5000};
  bool saved_debug_ = false;
  bool saved_auto_close_ = true;
};

}  // namespace zel
