/*
 * Helpers that borrow the link through a TVariableAccess for one job and put its settings back,
 * plus MotorStreamLink, which holds the link in raw mode for a whole position collection. Each
 * free function fetches the link afresh, and with no link it does nothing or returns empty, false
 * or a default. MotorStreamLink expects begin, then any number of read_some and alive calls, then
 * end. begin saves the time-out, debug_log and auto_close values, and end restores them.
 */
#include "panels/motor_link.h"

#include <thread>

#include "base/utils.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/tool_link.h"
#include "platform/event_pump.h"

namespace zel {

std::string raw_exchange(const TVariableAccess& access, const std::string& command, int limit,
                         std::chrono::milliseconds timeout) {
  TPortOut* l = access.link();
  if (!l) return {};
  // The destructor restores the raw-reply mode and time-out read before they were changed, so both
  // come back whether send_command returns or throws.
  struct Restore {
    TPortOut* l;
    bool raw;
    std::chrono::milliseconds t;
    ~Restore() {
      l->set_raw_reply(raw);
      l->set_timeout(t);
    }
  } restore{l, l->raw_reply(), l->timeout()};
  l->set_raw_reply(true);
  l->set_timeout(timeout);
  return l->send_command(command, limit).reply;
}

std::string read_reply_line(const TVariableAccess& access, int limit) {
  TPortOut* l = access.link();
  return l ? l->read_reply(limit).reply : std::string();
}

std::string exchange_keeping_input(const TVariableAccess& access, const std::string& command, int limit) {
  TPortOut* l = access.link();
  if (!l) return {};
  // no_flush is set only for this one exchange and then returned to its earlier value.
  const bool saved = l->no_flush();
  l->set_no_flush(true);
  std::string reply = l->send_command(command, limit).reply;
  l->set_no_flush(saved);
  return reply;
}

void flush_link_input(const TVariableAccess& access) {
  if (TPortOut* l = access.link()) l->flush_input();
}

std::chrono::milliseconds reply_timeout(const TVariableAccess& access) {
  TPortOut* l = access.link();
  // Without a link the caller still gets a usable wait of 2000 ms.
  return l ? l->timeout() : std::chrono::milliseconds(2000);
}

bool wait_transmit_empty(const TVariableAccess& access, const Deadline& limit) {
  // The link is fetched again on every pass, so a link that goes away ends the wait with false.
  while (TPortOut* l = access.link()) {
    if (l->output_waiting() == 0) return true;
    if (limit.expired() || tool_cancelled()) return false;
    // Pushes queued bytes out, then lets events run for at most 1 ms or whatever is left of the
    // limit, if that is shorter.
    l->write_comm();
    pump_events_for(limit.slice(std::chrono::milliseconds(1)));
  }
  return false;
}

bool wait_quiet_second(const TVariableAccess& access, const Deadline& limit) {
  Deadline quiet(std::chrono::seconds(1));
  std::string taken;
  while (!quiet.expired()) {
    TPortOut* l = access.link();
    if (!l || limit.expired() || tool_cancelled()) break;
    // Outside terminal mode the bytes are drained here and any new byte restarts the second. In
    // terminal mode the bytes are left for the terminal, and only their presence restarts the
    // second.
    if (!l->terminal_mode()) {
      for (int b; (b = l->read_byte()) >= 0;) taken.push_back(static_cast<char>(b));
      if (!taken.empty()) quiet.restart();
    } else if (l->input_waiting() > 0) {
      quiet.restart();
    }
    pump_events_for(quiet.slice(std::chrono::milliseconds(5)));
  }
  if (!taken.empty()) {
    if (TPortOut* l = access.link()) l->log_line(":" + printable(taken), true);
  }
  // True only when a full second passed with no input; a missing link, the limit or a cancel
  // breaks the loop early and gives false.
  return quiet.expired();
}

void set_link_terminal(const TVariableAccess& access, bool on) {
  if (TPortOut* l = access.link()) l->set_terminal_mode(on);
}

bool MotorStreamLink::begin() {
  link_ = access_.link();
  if (!link_) return false;
  saved_timeout_ = link_->timeout();
  saved_debug_ = link_->debug_log();
  saved_auto_close_ = link_->auto_close();
  link_->set_debug_log(false);
  link_->set_terminal_mode(false);
  // Reading the queue directly is no use of the link its idle timer sees: keep the port open.
  link_->set_auto_close(false);
  link_->send_string(motor_stream_on);
  link_->set_timeout(std::chrono::seconds(10));
  link_->set_raw_reply(true);
  return true;
}

std::string MotorStreamLink::read_some(int most, std::chrono::milliseconds wait) {
  std::string out;
  if (!link_ || most <= 0) return out;
  if (link_->input_waiting() == 0) link_->wait_input(wait);
  out.resize(static_cast<size_t>(most));
  out.resize(static_cast<size_t>(link_->read_bytes(out.data(), most)));
  return out;
}

bool MotorStreamLink::alive() const {
  return link_ && link_host().link() == link_ && !link_host().closing && !link_->device_gone();
}

void MotorStreamLink::end() {
  // A link that is gone or has been replaced is only forgotten: nothing is sent to it and nothing
  // is restored.
  if (!link_ || !alive()) {
    link_ = nullptr;
    return;
  }
  link_->set_raw_reply(false);
  link_->send_command(motor_stream_off, 80);
  link_->set_debug_log(saved_debug_);
  link_->set_auto_close(saved_auto_close_);
  link_->set_timeout(saved_timeout_);
  link_ = nullptr;
}

}  // namespace zel
