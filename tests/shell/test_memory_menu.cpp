// The six file and memory items of "&Action" on the real main window against the simulated
// cutter: the dialogs they ask, the transmit progress window with its caption and time left,
// closing it to stop, the messages shown, and the bytes the cutter received.
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QTimer>

#include "panels/eerom_file.h"
#include "panels/settings_files.h"
#include "shell/progress.h"
#include "sim/cutter_model.h"
#include "sim/pty_server.h"
#include "temp_home.h"
#include "test_main_form_fixture.h"

using namespace std::chrono_literals;

namespace {

// Builds a cutter command in the form the model records raw: the escape byte, a dot, then the
// rest. For example, esc("wjoyslew;48") gives ESC . wjoyslew;48.
std::string esc(const std::string& rest) { return std::string(1, '\x1b') + "." + rest; }

// Scripted dialogs that also keep where each file dialog started.
struct FileDialogs : zel::ScriptedDialogs {
  // Each open or save dialog's starting folder or path is kept in call order before the scripted
  // answer is returned.
  QStringList started_at;
  QString open_file(const QString& caption, const QString& folder, const QString& filter) override {
    started_at << folder;
    return ScriptedDialogs::open_file(caption, folder, filter);
  }
  QString save_file(const QString& caption, const QString& path, const QString& filter) override {
    started_at << path;
    return ScriptedDialogs::save_file(caption, path, filter);
  }
};

// What the progress window showed while an item ran: its captions, whether it was up, the
// time-left lines; `when` may act on it (close it) as the operator would.
struct ProgressWatch {
  QTimer timer;
  QStringList captions, time_left;
  bool was_visible = false;
  std::function<void(zel::TProgressFrm&)> when;
  explicit ProgressWatch(zel::TProgressFrm* w) {
    // Interval 0 fires on each pass of the event loop, which the menu items keep running while
    // they work.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [this, w] {
      if (!w->isVisible()) return;
      was_visible = true;
      // A caption is added only when it differs from the last one, so repeated ticks give one
      // entry per caption change.
      if (captions.isEmpty() || captions.back() != w->windowTitle()) captions << w->windowTitle();
      if (w->TimeLeftLabel->isVisible()) time_left << w->TimeLeftLabel->text();
      // when runs on every visible tick, so any one-off action inside it needs its own guard.
      if (when) when(*w);
    });
    timer.start();
  }
};

class MemoryMenuTest : public zel::test::MainWindowTest {
 protected:
  void SetUp() override {
    // This SetUp replaces the base one, so the recording FileDialogs are installed instead of the
    // base dialogs; the base TearDown still clears them.
    set_dialogs(&files);
    server.start();
    zel::AppWindowsOptions options;
    // The main window's run port is the simulator's pty slave, so every item talks to the model.
    options.run_port = server.slave_path();
    start(options);
    progress = qobject_cast<zel::TProgressFrm*>(windows->window("TProgressFrm"));
    ASSERT_NE(progress, nullptr);
    previous_folder = QDir::currentPath();
    // Relative files such as eerom.dat land in the temporary home; TearDown restores the working
    // folder before the base tears down the windows.
    QDir::setCurrent(zel::test::temp_home());
  }
  void TearDown() override {
    QDir::setCurrent(previous_folder);
    MainWindowTest::TearDown();
  }
  void click(const char* member) {
    QAction* a = main().item(member);
    ASSERT_NE(a, nullptr) << member;
    a->trigger();
  }
  std::vector<std::string> received_since(uint64_t mark) const {
    std::vector<std::string> out;
    for (const auto& r : model->received_since(mark)) out.push_back(r.raw);
    return out;
  }
  static std::string home(const std::string& name) { return (zel::test::temp_home() + "/").toStdString() + name; }

  FileDialogs files;
  // The model is declared before the server, which is built from it, because members are
  // initialised in declaration order.
  std::shared_ptr<zel::sim::CutterModel> model = std::make_shared<zel::sim::CutterModel>();
  zel::sim::PtyServer server{model};
  zel::TProgressFrm* progress = nullptr;
  QString previous_folder;
};

}  // namespace

TEST_F(MemoryMenuTest, SaveAndLoadSettingsWithTheProgressWindow) {
  // The answer has no extension, yet the file is written as shop.ini.
  files.answers = {QString::fromStdString(home("shop"))};
  {
    ProgressWatch watch(progress);
    click("SaveSettingsfromCuttertoFile1");
    EXPECT_TRUE(watch.was_visible);
    EXPECT_EQ(watch.captions, QStringList{"Save Settings Progress"});
  }
  EXPECT_FALSE(progress->isVisible());
  EXPECT_EQ(progress->windowTitle(), "Transmit Progress") << "the job's caption is back";
  // The save dialog starts at the settings directory joined with *.ini.
  EXPECT_EQ(files.started_at, QStringList{zel::program_settings().directory + "*.ini"});
  const std::string saved = zel::test::read_text_file(home("shop.ini"));
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(saved.rfind("[Common]\r\njoyslew=48\r\n", 0), 0u) << saved.substr(0, 40);
  ASSERT_EQ(files.shown.size(), 1u) << "the save dialog, and no message";
  EXPECT_EQ(files.shown[0].kind, zel::Dialogs::Kind::SaveFile);

  model->set_variable("force", "1");  // changed on the cutter; the file brings back what was saved
  files.answers = {QString::fromStdString(home("shop.ini"))};
  // Only commands received after this mark count for the load.
  const uint64_t mark = model->received_count();
  {
    ProgressWatch watch(progress);
    click("LoadSettingsfromFiletoCutter1");
    EXPECT_EQ(watch.captions, QStringList{"Load Settings Progress"});
  }
  const auto got = received_since(mark);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), esc("wjoyslew;48"));
  EXPECT_EQ(got.back(), esc("wsetting;6"));
  EXPECT_EQ(model->variable("force"), "500") << "stored setting 6's force, loaded last";
  EXPECT_FALSE(progress->isVisible());
}

TEST_F(MemoryMenuTest, ACancelledFileDialogHidesTheProgressAndSendsNothing) {
  const uint64_t mark = model->received_count();
  for (const char* item : {"SaveSettingsfromCuttertoFile1", "LoadSettingsfromFiletoCutter1", "SaveCalibration1",
                           "RestoreCalibration1"}) {
    // With an empty answer list, each file dialog comes back cancelled.
    files.answers.clear();
    click(item);
    EXPECT_FALSE(progress->isVisible()) << item;
  }
  // One dialog was shown per item, and none of them led to a command.
  EXPECT_EQ(files.shown.size(), 4u);
  EXPECT_TRUE(received_since(mark).empty());
}

TEST_F(MemoryMenuTest, SaveEeromInTheWorkingFolderWithTimeLeftAndClosingTheWindowStopsIt) {
  {
    // An old eerom.dat is written first, so the check after the stop shows that a stopped save
    // leaves the file untouched.
    QFile old("eerom.dat");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
  {
    ProgressWatch watch(progress);
    bool second_click = false, disabled = false;
    watch.when = [&](zel::TProgressFrm& w) {
      if (!second_click) {
        // On the first visible tick, the other item's enabled state is recorded, and the item is
        // triggered anyway.
        disabled = !main().item("RestoreCalibration1")->isEnabled();
        // The operator picks another of these items meanwhile: it does not start.
        second_click = true;
        main().item("RestoreCalibration1")->trigger();
      }
      // Closing the window once more than a quarter of the cells are done is how the operator
      // stops the save.
      if (w.progress() > 0.25) w.close();
    };
    click("SaveEEROM1");
    EXPECT_EQ(watch.captions, QStringList{"Saving EEROM takes about 6 minutes."});
    EXPECT_TRUE(second_click);
    EXPECT_TRUE(disabled);
    ASSERT_FALSE(watch.time_left.isEmpty());
    EXPECT_TRUE(watch.time_left.back().startsWith("Time left: 0:")) << watch.time_left.back().toStdString();
  }
  EXPECT_EQ(zel::test::read_text_file(home("eerom.dat")), "old");
  EXPECT_LT(model->received_count(), 1000u) << "stopped after about a quarter of the cells";
  EXPECT_TRUE(files.shown.empty()) << "no file dialog of the second item, and no message for the operator's own stop";

  EXPECT_TRUE(main().item("RestoreCalibration1")->isEnabled());
  // A second, uninterrupted save writes the model's cells in eerom_text form.
  click("SaveEEROM1");
  std::vector<uint8_t> cells;
  for (int i = 0; i < zel::eerom_cells; ++i) cells.push_back(model->memory_cell(i));
  EXPECT_EQ(zel::test::read_text_file(home("eerom.dat")), zel::eerom_text(cells));
  EXPECT_FALSE(progress->TimeLeftLabel->isVisible());
  const std::string log = zel::test::read_text_file(zel::log_output().path());
  EXPECT_NE(log.find("Save EEROM Click"), std::string::npos);
}

TEST_F(MemoryMenuTest, RestoreEeromChecksTheFileFirstAndSaysWhenDone) {
  std::vector<uint8_t> cells(zel::eerom_cells);
  // Each cell gets i mod 251, so the values cycle from 0 to 250 across the cells.
  for (int i = 0; i < zel::eerom_cells; ++i) cells[i] = static_cast<uint8_t>(i % 251);
  auto write = [](const std::string& text) {
    QFile f("eerom.dat");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
  };
  const uint64_t mark = model->received_count();
  click("RestoreEEROM1");
  // Dropping the first four characters leaves a file that fails the format check.
  write(zel::eerom_text(cells).substr(4));
  click("RestoreEEROM1");
  EXPECT_EQ(files.texts(), (QStringList{"Cannot find eerom.dat to restore eerom values", "eerom.dat is not in correct format"}));
  EXPECT_TRUE(received_since(mark).empty());

  write(zel::eerom_text(cells));
  click("RestoreEEROM1");
  EXPECT_EQ(files.texts().back(), "eerom restored from eerom.dat\r\nPower off cutter and restore power");
  for (int i = 0; i < zel::eerom_cells; ++i) ASSERT_EQ(model->memory_cell(i), cells[i]) << i;
  const auto got = received_since(mark);
  // A good file gives 2048 commands, all sent after the two failures, which sent nothing.
  ASSERT_EQ(got.size(), 2048u);
  EXPECT_EQ(got[0], esc("cw;0;1610612736;0"));
  EXPECT_EQ(got[1], esc("cw;0;1610612738;1"));
  EXPECT_EQ(got[2047], esc("cw;0;1610616830;39"));
}

TEST_F(MemoryMenuTest, CalibrationSavedAndARestoreChangingItBy25PercentRefused) {
  model->set_calibration(300000, 200000);
  files.answers = {QString::fromStdString(home("cal.Ini"))};
  click("SaveCalibration1");
  EXPECT_EQ(zel::test::read_text_file(home("cal.Ini")).rfind("[common]\r\nxval=300000\r\nyval=200000\r\n", 0), 0u);

  QFile f(QString::fromStdString(home("far.ini")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The far file raises xval from 300000 to 375000, an increase of 25 percent, above the 20
  // percent named in the message.
  f.write("[common]\r\nxval=375000\r\nyval=200000\r\n[line sensor]\r\nsensor size=9\r\nsensor offset x=1\r\n"
          "sensor offset y=2\r\n");
  f.close();
  files.answers = {f.fileName()};
  const uint64_t mark = model->received_count();
  click("RestoreCalibration1");
  EXPECT_EQ(files.texts().back(), "calibration change > 20%");
  const auto got = received_since(mark);
  ASSERT_GE(got.size(), 3u);
  // The file's sensor lines are still sent, and first, while no calibrate command goes out and
  // calibration_x stays at 300000.
  EXPECT_EQ((std::vector<std::string>(got.begin(), got.begin() + 3)),
            (std::vector<std::string>{esc("wsensorsize;9;9"), esc("wscansensorxoffset;1"), esc("wscansensoryoffset;2")}));
  for (const auto& c : got) EXPECT_EQ(c.find("calibrate"), std::string::npos);
  EXPECT_EQ(model->calibration_x(), 300000u);
}
