#include "platform/event_pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <thread>

namespace zel {

namespace {
bool on_app_thread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Longer waits are cut to this; the caller's loop simply waits again.
constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(1);
}  // namespace

void pump_events() {
  if (on_app_thread()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void pump_events_until(const Deadline& deadline) {
  const std::chrono::milliseconds left = deadline.slice(kLongestWait);
  if (!on_app_thread()) {
    std::this_thread::sleep_for(left);
    return;
  }
  if (left <= std::chrono::milliseconds::zero()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return;
  }
  // The timed processEvents ignores WaitForMoreEvents and returns at once when nothing is
  // pending, so a loop around it would burn a whole core. Instead the wait blocks in the
  // event dispatcher, and a timer of our own is the event that ends it at the deadline.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(left);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void pump_events_for(std::chrono::milliseconds max_wait) { pump_events_until(Deadline(max_wait)); }

}  // namespace zel
