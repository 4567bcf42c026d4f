// The calibration tools as the programs offer them: zelctl's "calibrate" against a cutter on a
// pseudo-terminal, and the three diagnostics menu items of the desktop program wired to their
// windows against the simulated cutter.
#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>
#include <QPushButton>
#include <QToolButton>

#include "panels/calibrate_frm.h"
#include "panels/cal_to_print.h"
#include "panels/jog_prompt.h"
#include "panels/smart_mark.h"
#include "helpers.h"
#include "pty_fixture.h"
#include "sim/cutter_model.h"
#include "sim/pty_server.h"
#include "temp_home.h"
#include "zelctl_run.h"
#include "../shell/test_main_form_fixture.h"

using namespace std::chrono_literals;
using zel::test::Pty;
using zel::test::PtyResponder;

namespace {

using Outcome = zel::test::ZelctlOutcome;
using zel::test::zelctl;


// Prefixes a command with ESC and a dot, the form in which the cutter receives these commands; the
// expectations below are built from it.
std::string esc(const std::string& rest) { return "\x1b." + rest; }

}  // namespace

// Each case gives zelctl's words, what stdin holds, the exit status, and the exact bytes the
// cutter must get. With "--yes" or a "y" answer the command goes out followed by esc("r:\r"); with
// "n" or an empty stdin (no answer at all) the status is 1 and nothing is sent. The first case
// expects 19.5 and 19.25 to go out as 1950 and 1925.
TEST(ZelctlCalibrate, SendsTheNumbersMadeWholeOnceConfirmed) {
  struct Case {
    QStringList words;
    QByteArray input;
    int code;
    std::string received;
  };
  const std::vector<Case> cases = {
      {{"calibrate", "19.5", "19.25", "0", "7", "--yes"}, {}, 0, esc("ccalibrate;1950;1925;1;1:\r") + esc("r:\r")},
      {{"calibrate", "6096", "6127", "6096", "6070,5"}, "y\n", 0,
       esc("ccalibrate;6096;6127;60960;60705:\r") + esc("r:\r")},
      {{"calibrate", "19.5", "19.25", "0", "7"}, "n\n", 1, ""},
      {{"calibrate", "19.5", "19.25", "0", "7"}, {}, 1, ""},  // nobody to answer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.join(' ').toStdString());
    Pty pty;
    PtyResponder cutter(pty, [](const std::string&) { return std::string(); });
    const Outcome o = zelctl(QStringList{"-p", QString::fromStdString(pty.path())} + c.words, c.input);
    EXPECT_EQ(o.code, c.code) << o.err;
    // Stopped before received() is read, so every byte zelctl wrote has been taken in.
    cutter.stop();
    EXPECT_EQ(cutter.received(), c.received);
    // Every case, refused ones included, must print the percentage-change text on stderr.
    EXPECT_NE(o.err.find("% change in x and"), std::string::npos) << o.err;
  }
}

// Too few numbers, a word that is not a number, and too many numbers: each must exit with status 2
// and send nothing.
TEST(ZelctlCalibrate, RefusesWordsThatAreNoNumbers) {
  for (const QStringList& words : {QStringList{"calibrate", "1", "2", "3"}, QStringList{"calibrate", "a", "2", "3", "4"},
                                   QStringList{"calibrate", "1", "2", "3", "4", "5"}}) {
    Pty pty;
    PtyResponder cutter(pty, [](const std::string&) { return std::string(); });
    const Outcome o = zelctl(QStringList{"-p", QString::fromStdString(pty.path())} + words);
    EXPECT_EQ(o.code, 2) << words.join(' ').toStdString();
    cutter.stop();
    EXPECT_EQ(cutter.received(), "");
  }
}

namespace {

class CalibrationMenus : public zel::test::MainWindowTest {
 protected:
  // The server starts serving its pseudo-terminal before the windows are started on it.
  void SetUp() override {
    MainWindowTest::SetUp();
    zel::AppWindowsOptions options;
    options.run_port = server.slave_path();
    server.start();
    start(options);
  }
  // Raw text of each command the model received after the count `mark`.
  std::vector<std::string> since(uint64_t mark) const {
    std::vector<std::string> out;
    for (const auto& r : model->received_since(mark)) out.push_back(r.raw);
    return out;
  }
  template <class T>
  T* window(const char* name) {
    return qobject_cast<T*>(windows->window(name));
  }

  // Declared before `server` so it is built first, since the server is constructed from it.
  std::shared_ptr<zel::sim::CutterModel> model = std::make_shared<zel::sim::CutterModel>();
  zel::sim::PtyServer server{model};
};

}  // namespace

TEST_F(CalibrationMenus, EachItemRunsItsToolAgainstTheCutter) {
  auto* calibrate = window<zel::TCalibrateFrm>("TCalibrateFrm");
  auto* smart = window<zel::TSmartMarkForm>("TSmartMarkForm");
  auto* picture = window<zel::TCalToPrintForm>("TCalToPrintForm");
  auto* prompt = main().findChild<zel::TJogPromptDlg*>();
  ASSERT_TRUE(calibrate && smart && picture && prompt);
  for (const char* item : {"Calibrate07Menu", "CalibrateToPrinter071", "SmartMarkSetup1"})
    EXPECT_TRUE(main().has_handler(item)) << item;

  bool manual = false;
  // Replaces the modal run: it records whether the form opened without digitize mode and rejects
  // at once, so nothing waits on an operator.
  calibrate->modal_step = [&](zel::TCalibrateFrm& f) {
    manual = !f.digitizeMode;
    return int(QDialog::Rejected);
  };
  // The count is taken before each trigger so since(mark) holds only that item's commands.
  uint64_t mark = model->received_count();
  main().Calibrate07Menu->trigger();
  EXPECT_TRUE(manual);
  ASSERT_FALSE(since(mark).empty());
  EXPECT_EQ(since(mark).front(), esc("vmodel"));
  EXPECT_NE(zel::test::log_text().find("Calibrate 07 Menu Click"), std::string::npos);

  // Digitize: every corner is asked for through the jog prompt; the operator jogs once in +X.
  int prompts = 0;
  bool picture_beside = false;
  // Counts the prompts, checks the picture window sits directly left of the main window (main x
  // equals its right edge plus one), then jogs and accepts.
  prompt->modal_step = [&](zel::TJogPromptDlg& d) {
    ++prompts;
    picture_beside = picture->isVisible() && main().x() == picture->frameGeometry().right() + 1;
    d.UpButton->click();
    return int(QDialog::Accepted);
  };
  mark = model->received_count();
  main().CalibrateToPrinter071->trigger();  // default answers: inch, 6, 6, no preview, not confirmed
  EXPECT_EQ(prompts, 3);
  EXPECT_TRUE(picture_beside);
  EXPECT_FALSE(picture->isVisible());
  // The last move is sent without a reply: let the simulated cutter read it.
  zel::test::pump_until([&] { return !since(mark).empty() && since(mark).back() == "pr-6096,-6096,-100,0;"; });
  const auto digitized = since(mark);
  EXPECT_EQ(std::count(digitized.begin(), digitized.end(), esc("wjogx;1")), 3);
  ASSERT_FALSE(digitized.empty());
  EXPECT_EQ(digitized.back(), "pr-6096,-6096,-100,0;");

  // Cancels the smart mark form at once; the item must still read the sensor offset first and
  // write the sensor size last.
  smart->modal_step = [](zel::TSmartMarkForm& f) {
    f.CancelButton->click();
    return int(QDialog::Rejected);
  };
  mark = model->received_count();
  main().SmartMarkSetup1->trigger();
  ASSERT_FALSE(since(mark).empty());
  EXPECT_EQ(since(mark).front(), esc("vscansensorxoffset"));
  EXPECT_EQ(since(mark).back(), esc("wsensorsize;10;10"));
  EXPECT_EQ(main().x(), 0) << "the main window goes back to the left edge";
  EXPECT_FALSE(main().cancel_requested);
}
