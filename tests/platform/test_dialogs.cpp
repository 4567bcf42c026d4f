#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>

#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "temp_home.h"
#include "helpers.h"

using namespace zel;

TEST(ScriptedDialogs, AnswersFromQueueAndRecordsEveryText) {
  ScriptedDialogs d;
  d.answers = {"yes", "cancel", "retry", "typed", "/tmp/a.plt"};
  set_dialogs(&d);
  EXPECT_TRUE(dialogs().yes_no("Sure?"));
  EXPECT_FALSE(dialogs().ok_cancel("Go on?"));
  EXPECT_TRUE(dialogs().retry_cancel("Again?"));
  EXPECT_EQ(dialogs().input("Copies", "Number of copies").value_or("none"), "typed");
  EXPECT_EQ(dialogs().open_file("Open", "", "*.plt"), "/tmp/a.plt");
  // Queue empty: the safe answer, never a block.
  EXPECT_FALSE(dialogs().yes_no("Again?"));
  EXPECT_FALSE(dialogs().input("Copies", "n").has_value());
  dialogs().message("Done");
  EXPECT_EQ(d.texts(), (QStringList{"Sure?", "Go on?", "Again?", "Number of copies", "", "Again?", "n", "Done"}));
  EXPECT_EQ(d.count("Again?"), 2);
}

TEST(EventPump, RunsQueuedWorkWhileWaiting) {
  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  EXPECT_TRUE(test::pump_until([&] { return fired; }, std::chrono::seconds(1)));
}

TEST(TempHome, EachTestHasItsOwnHome) {
  EXPECT_FALSE(test::temp_home().isEmpty());
  EXPECT_EQ(qgetenv("HOME"), test::temp_home().toLocal8Bit());
  EXPECT_TRUE(qgetenv("XDG_CONFIG_HOME").startsWith(test::temp_home().toLocal8Bit()));
}
