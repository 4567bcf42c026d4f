/*
 * Checks the transmit progress window the way operations use it: a stay-on-top window whose bar is
 * named ProgressBar and runs from 0 to 1000. set_progress turns a fraction into whole thousandths
 * and an optional time left into a label that hides when there is none. Queued events also run
 * inside set_progress.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "shell/progress.h"

namespace {

TEST(Progress, WindowAsOperationsFindIt) {
  zel::TProgressFrm frm;
  EXPECT_EQ(frm.windowTitle(), "Transmit Progress");
  EXPECT_TRUE(frm.windowFlags() & Qt::WindowStaysOnTopHint);
  auto* bar = frm.findChild<QProgressBar*>("ProgressBar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar, frm.ProgressBar);
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 1000);
}

TEST(Progress, SetProgressShowsThousandthsRoundedDown) {
  zel::TProgressFrm frm;
  frm.show();
  struct Case {
    double fraction;
    int value;
  };
  // Values are rounded down to thousandths and held within 0 to 1000. 1/7 is about 0.1428 and
  // gives 142; 2047/2048 and 0.9999 give 999; 1.5 gives 1000 and -0.2 gives 0. progress() still
  // returns each fraction as it was given.
  const Case cases[] = {
      {0.5, 500}, {0, 0}, {0.9999, 999}, {1, 1000}, {1.0 / 7, 142}, {2047.0 / 2048, 999}, {1.5, 1000}, {-0.2, 0},
  };
  for (const Case& c : cases) {
    frm.set_progress(c.fraction);
    EXPECT_EQ(frm.ProgressBar->value(), c.value) << c.fraction;
    EXPECT_DOUBLE_EQ(frm.progress(), c.fraction);
  }
}

TEST(Progress, TheTimeLeftGoesUnderTheBarOnlyWhileItIsKnown) {
  using namespace std::chrono_literals;
  zel::TProgressFrm frm;
  frm.show();
  // 75 s is shown as minutes and seconds, 1:15, while 2 h 1 s gains an hour field, 2:00:01. No
  // time left hides the label.
  frm.set_progress(0.25, 75s);
  EXPECT_EQ(frm.ProgressBar->value(), 250);
  EXPECT_TRUE(frm.TimeLeftLabel->isVisible());
  EXPECT_EQ(frm.TimeLeftLabel->text(), "Time left: 1:15");
  frm.set_progress(0.5, 2h + 1s);
  EXPECT_EQ(frm.TimeLeftLabel->text(), "Time left: 2:00:01");
  frm.set_progress(0, std::nullopt);
  EXPECT_FALSE(frm.TimeLeftLabel->isVisible());
}

TEST(Progress, SetProgressLetsPendingEventsRun) {
  zel::TProgressFrm frm;
  bool ran = false;
  // The test never returns to the event loop, so this zero-delay timer can only fire if
  // set_progress processes pending events itself.
  QTimer::singleShot(0, [&] { ran = true; });
  frm.set_progress(0.25);
  EXPECT_TRUE(ran) << "a queued event must run inside set_progress";
}

}  // namespace
