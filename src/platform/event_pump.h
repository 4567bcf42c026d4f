#pragma once
#include <chrono>

#include "platform/deadline.h"

namespace zel {

// Lets pending window messages (clicks, typing, timers) run while a long operation waits on
// the window thread. Works under the desktop program (QApplication) and under zelctl
// (QCoreApplication); does nothing when no application object exists.
void pump_events();

// Runs pending window messages; when there are none, sleeps until the next one arrives or
// `deadline` passes, whichever comes first. A waiting loop calls it again until its own
// condition holds, so it neither spins nor sleeps past the event it is waiting for. Off the
// window thread there are no messages to run: it sleeps until the deadline.
void pump_events_until(const Deadline& deadline);

// The same for at most `max_wait`.
void pump_events_for(std::chrono::milliseconds max_wait);

}  // namespace zel
