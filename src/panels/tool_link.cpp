#include "panels/tool_link.h"

#include "link/link_host.h"
#include "link/port_out.h"
#include "platform/event_pump.h"

namespace zel {

bool tool_link_ready(const TVariableAccess& access) {
  TPortOut* l = access.link();
  if (!l) return false;
  l->reset_errors();
  return true;
}

ExchangeOutcome exchange_outcome(const TVariableAccess& access, const std::string& command, int limit) {
  ExchangeOutcome o;
  TPortOut* l = access.link();
  if (!l) return o;
  const LinkResult r = l->send_command(command, limit);
  o.reply = r.reply;
  // A link replaced while the exchange let the windows run says nothing about this reply.
  o.complete = access.link() == l && !tool_cancelled() && r.ok();
  return o;
}

bool input_waiting(const TVariableAccess& access) {
  TPortOut* l = access.link();
  if (!l) return false;
  // The line feed after a reply's CR belongs to that reply (reading drops it), so it is no sign
  // of more to come. What is taken here the next exchange would discard anyway.
  bool waiting = false;
  for (int b; (b = l->read_byte()) >= 0;)
    if (b != '\n') waiting = true;
  return waiting;
}

void send_text(const TVariableAccess& access, const std::string& text) {
  if (TPortOut* l = access.link(); l && !tool_cancelled()) l->send_string(text);
}

void set_reply_timeout(const TVariableAccess& access, std::chrono::milliseconds timeout) {
  if (TPortOut* l = access.link()) l->set_timeout(timeout);
}

void set_terminal_line_limit(const TVariableAccess& access, int lines) {
  if (TPortOut* l = access.link()) l->set_max_lines(lines);
}

bool pause_until(const Deadline& until) {
  while (!until.expired()) {
    if (tool_cancelled()) return false;
    pump_events_for(until.slice(std::chrono::milliseconds(50)));
  }
  return !tool_cancelled();
}

bool tool_cancelled() { return link_host().cancelling(); }

}  // namespace zel
