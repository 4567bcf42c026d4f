/*
 * Tests the test-side platform layer. ScriptedDialogs answers dialogs from a queue of strings and
 * records every text it is shown. The event pump runs queued Qt work while a caller waits, and
 * sleeps between events instead of spinning. Each test gets its own temporary home directory in
 * the environment. The dialog test installs its scripted object with set_dialogs before any call
 * to dialogs(), so the calls below reach it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <thread>

#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "temp_home.h"
#include "helpers.h"

using namespace zel;

TEST(ScriptedDialogs, AnswersFromQueueAndRecordsEveryText) {
  ScriptedDialogs d;
  // Answers are taken in call order, one per dialog: "cancel" makes ok_cancel false and "retry"
  // makes retry_cancel true.
  d.answers = {"yes", "cancel", "retry", "typed", "/tmp/a.plt"};
  set_dialogs(&d);
  EXPECT_TRUE(dialogs().yes_no("Sure?"));
  EXPECT_FALSE(dialogs().ok_cancel("Go on?"));
  EXPECT_TRUE(dialogs().retry_cancel("Again?"));
  EXPECT_EQ(dialogs().input("Copies", "Number of copies").value_or("none"), "typed");
  EXPECT_EQ(dialogs().open_file("Open", "", "*.plt"), "/tmp/a.plt");
  // Queue empty: the safe answer, never a block.
  EXPECT_FALSE(dialogs().yes_no("Again?"));
  // With the queue empty, input gives no value at all rather than an empty string.
  EXPECT_FALSE(dialogs().input("Copies", "n").has_value());
  dialogs().message("Done");
  // Only the second argument of input and open_file is recorded, not the caption, so
  // open_file("Open", "", ...) adds an empty string.
  EXPECT_EQ(d.texts(), (QStringList{"Sure?", "Go on?", "Again?", "Number of copies", "", "Again?", "n", "Done"}));
  EXPECT_EQ(d.count("Again?"), 2);
}

TEST(EventPump, RunsQueuedWorkWhileWaiting) {
  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  // A zero-delay single shot runs only when the event loop processes it, so fired turns true only
  // if pump_until really dispatches events.
  EXPECT_TRUE(test::pump_until([&] { return fired; }, std::chrono::seconds(1)));
}

TEST(EventPump, SleepsUntilAnEventOrTheDeadlineInsteadOfSpinning) {
  using namespace std::chrono_literals;
  // Nothing pending: the loop of a waiting caller wakes a few times, not thousands.
  {
    const Deadline end(200ms);
    int wakeups = 0;
    // Each call should block until an event or the deadline, so 200 ms allow at most 20 calls, an
    // average of at least 10 ms per call.
    for (; !end.expired(); ++wakeups) pump_events_until(end);
    EXPECT_LE(wakeups, 20);
  }
  // Work arriving from the window thread's own timer or from another thread ends the wait
  // long before a distant deadline.
  for (const bool from_thread : {false, true}) {
    SCOPED_TRACE(from_thread ? "posted from another thread" : "timer");
    bool fired = false;
    std::thread poster;
    if (from_thread) {
      poster = std::thread([&] {
        std::this_thread::sleep_for(30ms);
        // A queued invoke on qApp posts the lambda to the main thread's event queue, so the wait
        // must wake for a post from another thread.
        QMetaObject::invokeMethod(qApp, [&] { fired = true; }, Qt::QueuedConnection);
      });
    } else {
      QTimer::singleShot(30ms, [&] { fired = true; });
    }
    // The deadline is far beyond the 30 ms delay, so the check that it has not expired proves the
    // event ended the wait.
    const Deadline end(20s);
    while (!fired && !end.expired()) pump_events_until(end);
    // Join before the checks, because the thread captures fired by reference and must finish
    // before fired leaves scope.
    if (poster.joinable()) poster.join();
    EXPECT_TRUE(fired);
    EXPECT_FALSE(end.expired());
  }
}

TEST(TempHome, EachTestHasItsOwnHome) {
  EXPECT_FALSE(test::temp_home().isEmpty());
  // HOME is the temporary home itself, and XDG_CONFIG_HOME lies inside it.
  EXPECT_EQ(qgetenv("HOME"), test::temp_home().toLocal8Bit());
  EXPECT_TRUE(qgetenv("XDG_CONFIG_HOME").startsWith(test::temp_home().toLocal8Bit()));
}
