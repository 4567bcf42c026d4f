#include "platform/event_pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <thread>

namespace zel {

namespace {
bool on_app_thread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}
}  // namespace

void pump_events() {
  if (on_app_thread()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void pump_events_for(std::chrono::milliseconds max_wait) {
  if (on_app_thread()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                    static_cast<int>(max_wait.count()));
  } else {
    std::this_thread::sleep_for(max_wait);
  }
}

}  // namespace zel
