#pragma once
#include <chrono>

namespace zel {

// Lets pending window messages (clicks, typing, timers) run while a long operation waits on
// the window thread. Works under the desktop program (QApplication) and under zelctl
// (QCoreApplication); does nothing when no application object exists.
void pump_events();

// Like pump_events, but blocks for at most `max_wait` when nothing is pending, so a waiting
// loop neither spins nor sleeps past the event it is waiting for.
void pump_events_for(std::chrono::milliseconds max_wait);

}  // namespace zel
