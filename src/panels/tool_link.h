#pragma once
// The few things the calibration and mark tools ask of the link beyond a plain exchange: how an
// exchange ended, a send without a reply, the reply time-out, the terminal's line limit, and a
// pause that keeps the windows alive. Kept together so the tools reach the link in one place.
#include <chrono>
#include <string>

#include "panels/catalogue.h"
#include "platform/deadline.h"

namespace zel {

struct ExchangeOutcome {
  std::string reply;
  bool complete = false;  // the reply line ended with CR
};

// Makes sure of a link for a series of exchanges, its error state cleared; false when there is
// none to be had.
bool tool_link_ready(const TVariableAccess& access);
// One exchange through `access`'s link; an empty outcome when there is no link or on cancel.
ExchangeOutcome exchange_outcome(const TVariableAccess& access, const std::string& command, int limit);
// Bytes from the cutter other than a stray line feed wait unread; takes them (the next exchange
// would discard them).
bool input_waiting(const TVariableAccess& access);
// Sends `text` (CR added) without reading a reply.
void send_text(const TVariableAccess& access, const std::string& text);
void set_reply_timeout(const TVariableAccess& access, std::chrono::milliseconds timeout);
void set_terminal_line_limit(const TVariableAccess& access, int lines);
// Lets the windows run until `until` expires or the operator cancels; false on cancel.
bool pause_until(const Deadline& until);
// The operator cancelled (Cancel Job, a tool's Cancel) or the program is closing.
bool tool_cancelled();

}  // namespace zel
