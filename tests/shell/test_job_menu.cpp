// The job items of the real main window against the simulated cutter: the items run the job,
// their enabling follows it, and the transmit progress window shows it.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QFile>
#include <QProgressBar>
#include <QTimer>
#include <memory>

#include "link/port_out.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "app/app_windows.h"
#include "panels/job_sender.h"
#include "shell/main_form.h"
#include "shell/progress.h"
#include "sim/cutter_model.h"
#include "helpers.h"
#include "sim_cutter.h"
#include "temp_home.h"

using namespace std::chrono_literals;
using zel::test::pump_until;

namespace {

// Items holds the enabled state of the four job items; the defaulted == and the << operator let
// EXPECT_EQ compare and print them.
struct Items {
  bool send, pause, resume, cancel;
  bool operator==(const Items&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Items& i) {
  return o << "{send " << i.send << ", pause " << i.pause << ", continue " << i.resume << ", cancel " << i.cancel
           << "}";
}

Items items(const zel::TMainFrm& m) {
  return {m.SendFileMenu->isEnabled(), m.PauseMenu->isEnabled(), m.ContinueMenu->isEnabled(),
          m.CancelMenu->isEnabled()};
}

// The job text is cut to exactly size bytes, so the byte totals at the cutter can be checked
// exactly, for example 3 × 8000.
QString write_job(size_t size) {
  std::string s = "IN;SP1;";
  for (int i = 0; s.size() < size; ++i) s += "PU" + std::to_string(i % 1000) + ",0;PD" + std::to_string(i % 977) + ",40;\n";
  s.resize(size);
  const QString path = zel::test::temp_home() + "/job.plt";
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(s.data(), static_cast<qint64>(s.size()));
  return path;
}

// Desktop wires one main window to a simulated cutter at 115200 baud, with the dialogs installed
// first; the destructor undoes this in reverse order.
struct Desktop {
  zel::test::SimCutter cutter{115200};
  zel::ScriptedDialogs dialogs;
  std::unique_ptr<zel::AppWindows> windows;
  zel::TMainFrm* main = nullptr;
  zel::JobSender* sender = nullptr;
  zel::TProgressFrm* progress = nullptr;

  Desktop() {
    zel::set_dialogs(&dialogs);
    zel::AppWindowsOptions options;
    options.run_port = cutter.path();
    windows = std::make_unique<zel::AppWindows>(options);
    main = windows->main();
    // The sender is found by its object name among the main window's children.
    sender = main->findChild<zel::JobSender*>("JobSender");
    progress = qobject_cast<zel::TProgressFrm*>(windows->window("TProgressFrm"));
  }
  ~Desktop() {
    windows.reset();
    zel::set_dialogs(nullptr);
  }
};

}  // namespace

TEST(JobMenu, ItemsRunTheJobAndFollowIt) {
  Desktop d;
  ASSERT_NE(d.sender, nullptr);
  ASSERT_NE(d.progress, nullptr);
  EXPECT_EQ(items(*d.main), (Items{true, false, false, false}));
  d.main->set_terminal_mode(true);

  const QString path = write_job(8000);
  // The answers are the job file at the open prompt, and then 3 copies.
  d.dialogs.answers = {path, "3"};
  std::vector<Items> during;
  std::vector<QString> captions;
  std::vector<int> bars;
  std::vector<QString> time_left;
  bool shown = true;
  // copy_done fires once per copy, so each vector below gets one entry per copy, taken before the
  // pause or continue in that same call.
  QObject::connect(d.sender, &zel::JobSender::copy_done, [&](int copy, int) {
    during.push_back(items(*d.main));
    captions.push_back(d.progress->windowTitle());
    bars.push_back(d.progress->ProgressBar->value());
    time_left.push_back(d.progress->TimeLeftLabel->isVisible() ? d.progress->TimeLeftLabel->text() : QString());
    shown = shown && d.progress->isVisible();
    // A Pause from the menu in the middle of the job, Continue after the next copy.
    if (copy == 1) d.main->PauseMenu->trigger();
    if (copy == 2) d.main->ContinueMenu->trigger();
  });
  d.main->SendFileMenu->trigger();

  EXPECT_EQ(d.sender->copies_sent(), 3);
  EXPECT_EQ(during, (std::vector<Items>{{false, true, false, true}, {false, false, true, true}, {false, true, false, true}}));
  ASSERT_EQ(captions.size(), 3u);
  EXPECT_TRUE(captions[2].startsWith("Copy 3 complete.  Bytes per Second ")) << captions[2].toStdString();
  EXPECT_EQ(captions[2].toStdString(), zel::JobSender::copy_caption(3, d.sender->bytes_per_second()));
  // The bar runs to 1000: one copy of three is 333, two are 666, and three are 1000.
  EXPECT_EQ(bars, (std::vector<int>{333, 666, 1000}));
  // The time left at the pace of the copies so far, under the bar.
  ASSERT_EQ(time_left.size(), 3u);
  for (const QString& t : time_left) EXPECT_TRUE(t.startsWith("Time left: 0:")) << t.toStdString();
  // After the last copy no work is left, so the estimate reads 0:00.
  EXPECT_EQ(time_left[2], "Time left: 0:00");
  EXPECT_TRUE(shown);

  EXPECT_EQ(items(*d.main), (Items{true, false, false, false}));
  EXPECT_FALSE(d.progress->isVisible());
  EXPECT_FALSE(d.progress->TimeLeftLabel->isVisible()) << "the next operation starts without an old estimate";
  EXPECT_EQ(d.progress->windowTitle(), "Transmit Progress");
  // Terminal mode, turned on before the job, is off once it ends.
  EXPECT_FALSE(d.main->TerminalModeMenu->isChecked());
  EXPECT_FALSE(d.main->link()->terminal_mode());
  // The cutter takes the bytes asynchronously, so the test waits for all 24000 before checking the
  // exact total.
  ASSERT_TRUE(pump_until([&] { return d.cutter.model->job_bytes() >= 3 * 8000u; }));
  EXPECT_EQ(d.cutter.model->job_bytes(), 3 * 8000u);
}

TEST(JobMenu, CancelFromTheMenuStopsTheJobAndTheWindowLetsTheRequestGo) {
  Desktop d;
  ASSERT_NE(d.sender, nullptr);
  d.sender->settle_time = 1000ms;
  // There are three answers: the file, 5 copies, and "yes" for a later question.
  d.dialogs.answers = {write_job(6000), "5", "yes"};
  QObject::connect(d.sender, &zel::JobSender::copy_done, [&](int copy, int) {
    // The zero-delay single shot moves the Cancel out of the copy_done handler and onto the event
    // loop.
    if (copy == 1) QTimer::singleShot(0, [&] { d.main->CancelMenu->trigger(); });
  });
  d.main->SendFileMenu->trigger();

  EXPECT_EQ(d.sender->copies_sent(), 1);
  // The cutter saw only these three commands after the first copy, and no further copy went out.
  EXPECT_EQ(d.cutter.commands(), (std::vector<std::string>{"\x1b.wstate;pause", "\x1b.r", "\x1b.wstate;ready"}));
  EXPECT_EQ(items(*d.main), (Items{true, false, false, false}));
  // The main window's timer clears the request after its hold.
  EXPECT_TRUE(d.main->cancel_requested);
  EXPECT_TRUE(pump_until([&] { return !d.main->cancel_requested; }));
}
