// The line sensor test, memory dump and spare output windows on the offscreen platform against
// the simulated cutter on a pseudo-terminal (or a cutter that streams exactly what a case
// needs), with scripted operator answers.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include "base/option.h"
#include "link/block_transfer.h"
#include "panels/diagnostics_commands.h"
#include "panels/main_menu.h"
#include "panels/memory_dump.h"
#include "panels/sensor_tests.h"
#include "panels/spare.h"
#include "platform/dialogs.h"
#include "pty_fixture.h"
#include "temp_home.h"
#include "sim_cutter.h"
#include "helpers.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::esc;

// The operator's answers, and what the program offered in its input and file boxes.
struct RecordingDialogs : ScriptedDialogs {
  QStringList offered;
  std::optional<QString> input(const QString& caption, const QString& prompt, const QString& initial) override {
    offered << initial;
    return ScriptedDialogs::input(caption, prompt, initial);
  }
  QString save_file(const QString& caption, const QString& path, const QString& filter) override {
    offered << path;
    return ScriptedDialogs::save_file(caption, path, filter);
  }
  QStringList messages() const {
    QStringList out;
    for (const auto& s : shown)
      if (s.kind == Kind::Message || s.kind == Kind::Error || s.kind == Kind::Warning) out << s.text;
    return out;
  }
};

struct RecordingProgress : BlockProgress {
  std::vector<std::string> events;
  double last = -1;
  void set_progress(double fraction) override { last = fraction; }
  void set_caption(const std::string& caption) override { events.push_back("caption " + caption); }
  void show() override { events.push_back("show"); }
  void hide() override { events.push_back("hide"); }
};

class SensorWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    set_dialogs(&dialogs);
    cutter.model->set_variable("position", "0,0");
    TPortOut* link = ensure_link();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->is_open());
    // The sweep's closing move gets no answer: its wait is the time-out.
    link->set_timeout(1s);
  }
  void TearDown() override { set_dialogs(nullptr); }

  static QStringList lines(const QPlainTextEdit* memo) { return memo->toPlainText().split('\n'); }
  static std::string file_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<missing>");
  }

  test::LinkedSimCutter cutter;
  RecordingDialogs dialogs;
};

// ----- Line Sensor Test ----------------------------------------------------------------------------

TEST_F(SensorWindows, SweepMovesBackHalfTheLengthAndReadsAtEveryStep) {
  // back and forward are the expected relative moves, readings is the count of reflectance reads,
  // and half is the label of the last reading. For length 0.4 and step 1, the sweep goes back 203
  // units and takes 406 readings labelled -202 to 203. In the second case, direction 3 puts the
  // moves on the y axis: back by +5, then -2 per step.
  struct Case {
    const char* length;
    const char* step;
    int direction;
    const char* intensity;
    std::string back, forward;
    long readings, half;
  } cases[] = {
      {"0.4", "1", 0, "512", "pr-203,0wa;", "pr1,0wa;", 406, 203},
      {"0.01", "2", 3, "300", "pr0,5wa;", "pr0,-2wa;", 10, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Each case starts from 0,0, so the expected back move and the final absolute return to 0,0 do
    // not depend on the case before it.
    cutter.model->set_variable("position", "0,0");
    TLineTestForm f;
    f.show();
    f.MoveLengthEB->setText(c.length);
    f.StepSizeEB->setText(c.step);
    f.DirectionRG->set_item_index(c.direction);
    f.IntensityEB->setText(c.intensity);
    // Setting IntensityEB starts the typed-intensity timer (see the intensity test). Stopping it
    // keeps an extra reading from landing in the middle of the sweep.
    f.Timer->stop();
    // cutter.since(mark) returns only the commands received after this point.
    const uint64_t mark = cutter.mark();
    f.StartB->click();

    // The expected sequence is the back move, one jog command, a read followed by a forward step
    // for each reading, and then the absolute return. For the first case that is 2 + 2*406 + 1 =
    // 815 commands.
    std::vector<std::string> want = {c.back, esc("wjog;1")};
    for (long i = 0; i < c.readings; ++i) {
      want.push_back(esc(std::string("winterline;") + c.intensity));
      want.push_back(c.forward);
    }
    want.push_back("pa0,0;");
    EXPECT_EQ(cutter.since(mark), want);

    const QStringList shown = lines(f.Memo);
    // There is one header line plus one line per reading. The first reading is labelled 1 - half
    // and the last is labelled half.
    ASSERT_EQ(shown.size(), c.readings + 1);
    EXPECT_EQ(shown[0], QString("Distance\tReflectance i=") + c.intensity);
    EXPECT_TRUE(shown[1].startsWith(QString::number(1 - c.half) + "\t"));
    EXPECT_TRUE(shown.last().startsWith(QString::number(c.half) + "\t"));
    // The closing pa0,0 puts the simulated head back at the origin, whatever the sweep length.
    EXPECT_EQ(cutter.model->position(), (std::pair<long, long>{0, 0}));
    EXPECT_FALSE(f.running());
    EXPECT_TRUE(f.StartB->isEnabled());
  }
}

// With the default settings, this sweep crosses the printed line the simulated cutter holds, so
// readings near the middle are lower than those at the ends.
TEST_F(SensorWindows, SweepAcrossThePrintedLineReadsItDark) {
  TLineTestForm f;
  f.show();
  f.StartB->click();
  const QStringList shown = lines(f.Memo);
  // 407 lines are the header plus 406 readings, matching the status text below.
  ASSERT_EQ(shown.size(), 407);
  // Reading i is taken at x = i - 204 (back 203, then one unit per step) and labelled i - 203.
  EXPECT_EQ(shown[1], "-202\t884");
  EXPECT_EQ(shown[204], "1\t177");
  EXPECT_EQ(shown[406], "203\t884");
  EXPECT_EQ(f.StatusLabel->text(), "406 of 406 readings, Time left: 0:00");

  // The screenshot goes to a fixed path. It is removed first so that an image left by an earlier
  // run cannot satisfy the isNull check.
  const QString path = "/tmp/zel-line-test.png";
  QFile::remove(path);
  f.resize(560, 460);
  f.Memo->moveCursor(QTextCursor::Start);
  // Moving the cursor 195 lines down scrolls the memo towards the middle readings before the grab.
  for (int i = 0; i < 195; ++i) f.Memo->moveCursor(QTextCursor::Down);
  f.grab().save(path);
  EXPECT_FALSE(QImage(path).isNull());
}

// Run once pressing Stop and once hiding the window, expecting the same outcome for both.
TEST_F(SensorWindows, StopOrClosingEndsTheSweepBeforeTheNextReading) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "stopped");
    TLineTestForm f;
    f.show();
    // The operator acts once ten readings are on the screen.
    QObject::connect(f.Memo, &QPlainTextEdit::blockCountChanged, &f, [&f, close](int blocks) {
      if (blocks != 11) return;
      if (close) f.hide();
      else f.StopB->click();
    });
    const uint64_t mark = cutter.mark();
    f.StartB->click();
    const std::vector<std::string> got = cutter.since(mark);
    // Expected: 2 opening commands, 10 reads each with its step, and then the return. The sweep
    // stops before the eleventh read but still goes home.
    ASSERT_EQ(got.size(), 2u + 20u + 1u);
    EXPECT_EQ(std::count(got.begin(), got.end(), esc("winterline;512")), 10);
    EXPECT_EQ(got.back(), "pa0,0;");
    // stop_flag ends up set whether the sweep was stopped by the button or by hiding the form.
    EXPECT_TRUE(f.stop_flag);
  }
}

TEST_F(SensorWindows, IntensitySweepAndTypedIntensity) {
  // Reflectance depends on position, so the expected values below use line_reflectance at x = 500.
  cutter.model->set_variable("position", "500,0");
  TLineTestForm f;
  f.show();
  f.Timer->stop();
  const uint64_t mark = cutter.mark();
  f.SweepIntensityButton->click();
  const std::vector<std::string> got = cutter.since(mark);
  // The intensity sweep sends reads only, with no moves: 81 of them, at intensities 0, 4, … up to
  // 320.
  ASSERT_EQ(got.size(), 81u);
  const QStringList shown = lines(f.Memo);
  // One header line plus 81 readings.
  ASSERT_EQ(shown.size(), 82);
  EXPECT_EQ(shown[0], "intensity\tReflectance");
  for (int i = 0; i <= 80; ++i) {
    EXPECT_EQ(got[static_cast<size_t>(i)], esc("winterline;" + std::to_string(4 * i)));
    EXPECT_EQ(shown[i + 1], QString("%1\t%2").arg(4 * i).arg(sim::CutterModel::line_reflectance(4 * i, 500)));
  }

  // Typing restarts the two-second timer; when it fires, one reading at the typed intensity.
  f.IntensityEB->setText("300");
  EXPECT_TRUE(f.Timer->isActive());
  EXPECT_EQ(f.Timer->interval(), 2000);
  const uint64_t typed = cutter.mark();
  // TimerTimer is called directly instead of waiting two seconds. Handling it stops the timer and
  // takes exactly one reading.
  f.TimerTimer();
  EXPECT_FALSE(f.Timer->isActive());
  EXPECT_EQ(cutter.since(typed), std::vector<std::string>{esc("winterline;300")});
  EXPECT_EQ(lines(f.Memo).last(), "reflectivity for 300 is 807");
}

// ----- Memory dump -----------------------------------------------------------------------------------

TEST_F(SensorWindows, MemoryDumpShowsWhatItReadAndWritesTheStream) {
  TMemoryForm f;
  RecordingProgress progress;
  int terminal_off = 0;
  // The progress sink and the terminal-mode hook are injected so the test can count what the dump
  // does with them.
  f.progress = &progress;
  f.terminal_mode_off = [&] { ++terminal_off; };
  f.show();
  const QString path = test::temp_home() + "/dump.xls";
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older dump, longer than the new one\r\n1\t2\r\n3\t4\r\n5\t6\r\n7\t8\r\n9\t10\r\n");
  }
  // The address is typed in mixed case. The form rewrites it as eight upper-case hex digits and
  // sends it in decimal: 0x1A2B is 6699. The word count of 5 is turned into 8 before sending.
  f.StartAddress->setText("1A2b");
  f.NumberOfWords->setText("5");
  dialogs.answers = {path};
  const uint64_t mark = cutter.mark();
  f.StartButton->click();

  EXPECT_EQ(f.StartAddress->text(), "00001A2B");
  EXPECT_EQ(f.NumberOfWords->text(), "8");
  EXPECT_EQ(cutter.since(mark), std::vector<std::string>{esc("cdump_mem;6699;8")});
  EXPECT_EQ(dialogs.offered, QStringList{QString::fromStdString(default_dump_file())});
  EXPECT_EQ(dialogs.messages(), QStringList{"dump complete"});
  EXPECT_EQ(terminal_off, 1);
  EXPECT_EQ(progress.events, (std::vector<std::string>{"caption Receiving Memory data from Engraver", "show", "hide"}));
  EXPECT_EQ(progress.last, 1.0);
  EXPECT_EQ(f.StatusLabel->text(), "8 of 8 words, Time left: 0:00");

  // What the cutter streams for the same command, two words a line.
  sim::CutterModel reference;
  // The reference model is fed the same command. Its 36 bytes are two records of 18, and each
  // record is passed to dump_record_lines at its own offset.
  const std::string stream = reference.feed_joined(dump_command(0x1A2B, 8) + "\r");
  ASSERT_EQ(stream.size(), 36u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
  EXPECT_EQ(file_text(path), dump_record_lines(bytes) + dump_record_lines(bytes + 18));
}

TEST_F(SensorWindows, MemoryDumpThatSendsNothing) {
  // A count that is not a number and a count of zero get the same message. An empty answer from
  // the file dialog stops the dump silently.
  struct Case {
    const char* what;
    const char* count;
    QStringList answers;
    QStringList messages;
  } cases[] = {
      {"count not a number", "ten", {}, {"Word Count must be a whole number from 1 to 2147483644"}},
      {"count zero", "0", {}, {"Word Count must be a whole number from 1 to 2147483644"}},
      {"file dialog cancelled", "8", {""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // dialogs is shared by every case, so its record is cleared each time so that messages() sees
    // only this case.
    dialogs.shown.clear();
    TMemoryForm f;
    f.show();
    f.StartAddress->setText("60000000");
    f.NumberOfWords->setText(c.count);
    // Each case gets its own scripted answers. Cases that fail the count check never ask for a
    // file.
    dialogs.answers = {c.answers.begin(), c.answers.end()};
    const uint64_t mark = cutter.mark();
    f.StartButton->click();
    EXPECT_TRUE(cutter.since(mark).empty());
    EXPECT_EQ(dialogs.messages(), c.messages);
  }
}

TEST_F(SensorWindows, MemoryDumpTimeOutKeepsTheRecordsThatCame) {
  // A cutter that stops streaming after one record of two.
  test::Pty pty;
  std::string one;
  // One record holds 16 data bytes, 1 to 16, followed by CR LF.
  for (int i = 0; i < 16; ++i) one += static_cast<char>(i + 1);
  one += "\r\n";
  // The responder answers only commands that start with ESC, then ".cdump_mem;", and gives them
  // one record; every other command gets an empty reply. So the second record of an 8-word dump
  // never comes.
  test::PtyResponder quiet_cutter(pty, [&one](const std::string& command) {
    return command.rfind("\x1b.cdump_mem;", 0) == 0 ? one : std::string();
  });
  // This test opens its own link on the bare pseudo-terminal instead of using the fixture's
  // simulated cutter.
  TLinkHost host;
  host.port_name = pty.path();
  ASSERT_TRUE(host.open_link()->is_open());

  TMemoryForm f;
  // silence_limit is shortened so the missing second record times out after 200 ms.
  f.silence_limit = 200ms;
  f.show();
  f.StartAddress->setText("0");
  f.NumberOfWords->setText("8");
  const QString path = test::temp_home() + "/short.xls";
  dialogs.answers = {path};
  f.StartButton->click();

  // The command the form puts on the wire ends in ":\r".
  EXPECT_EQ(quiet_cutter.received(), "\x1b.cdump_mem;0;8:\r");
  // Eight words were asked for and one record of four arrived, so 4 are left. The dump still
  // reports complete afterwards.
  EXPECT_EQ(dialogs.messages(), (QStringList{"timeout receiving characters.  Words left 4", "dump complete"}));
  // Each word is four bytes read low byte first. Bytes 01 02 03 04 give 0x04030201 = 67305985, and
  // bytes 05 06 07 08 give 134678021. Two words are written per line.
  EXPECT_EQ(file_text(path), "67305985\t134678021\r\n202050057\t269422093\r\n");
  EXPECT_TRUE(f.StartButton->isEnabled());
}

// ----- Spare Output Diagnostic --------------------------------------------------------------------

QStringList enabled_inputs(const TSpareForm& f) {
  // Names come out in spare_input_boxes order, which is why the expected lists in these tests
  // follow that order.
  QStringList names;
  for (const SpareBox& b : spare_input_boxes())
    if (f.box(b.name)->isEnabled()) names << b.name;
  return names;
}

QStringList checked_inputs(const TSpareForm& f) {
  QStringList names;
  for (const SpareBox& b : spare_input_boxes())
    if (f.box(b.name)->isChecked()) names << b.name;
  return names;
}

// OutputEB shows the output word in hex, and wspareout sends it in decimal: 8000 is 32768 and D800
// is 55296.
TEST_F(SensorWindows, SpareOutputsFollowTheBoxesAndRefuseBothInputMuxes) {
  TSpareForm f;
  f.show();
  EXPECT_EQ(f.windowTitle(), "Spare Output Diagnostic");
  EXPECT_EQ(f.OutputEB->text(), "8000");
  EXPECT_EQ(enabled_inputs(f), QStringList{"DynamPresentCB"});
  uint64_t mark = cutter.mark();
  f.DoIOButton->click();
  EXPECT_EQ(cutter.since(mark), std::vector<std::string>{esc("wspareout;32768")});
  EXPECT_EQ(f.InputEB->text(), "00");

  f.box("DynamicSelCB")->setChecked(true);
  f.box("InputMux1CB")->setChecked(true);
  EXPECT_TRUE(f.box("DynamicSmartCB")->isChecked());  // the same line under its other name
  EXPECT_EQ(enabled_inputs(f), (QStringList{"SupplyMiddleSensorCB", "SupplyBottomSensorCB", "Rev2StatusCB"}));
  // shown is cleared so the check below sees only the message caused by the second mux.
  dialogs.shown.clear();
  f.box("InputMux2CB")->setChecked(true);
  // Checking mux 2 while mux 1 is already on is refused. The message is shown, mux 2 is unchecked,
  // and bit 0x2000 stays clear while 0x1000 stays set.
  EXPECT_EQ(dialogs.messages(), QStringList{illegal_mux_text});
  EXPECT_FALSE(f.box("InputMux2CB")->isChecked());
  EXPECT_FALSE(f.box("DynamicLedCB")->isChecked());
  EXPECT_EQ(f.output_word() & 0x1000u, 0x1000u);
  EXPECT_EQ(f.output_word() & 0x2000u, 0u);
  EXPECT_EQ(f.OutputEB->text(), "D000");

  // Dynamic ID is Rev2WebAmp's other name; with it the mux 1 rule reaches the top sensor too.
  f.box("DynamicIDCB")->setChecked(true);
  EXPECT_TRUE(f.box("Rev2WebAmpCB")->isChecked());
  EXPECT_EQ(f.OutputEB->text(), "D800");
  EXPECT_EQ(enabled_inputs(f),
            (QStringList{"SupplyTopSensorCB", "SupplyMiddleSensorCB", "SupplyBottomSensorCB", "Rev2StatusCB"}));
  // The sensor time is made long enough that the supply loop reaches all three sensors. After
  // that, the input word reads back as hex 98.
  cutter.model->set_sensor_time(3000ms);  // the supply loop covers all three sensors
  mark = cutter.mark();
  f.DoIOButton->click();
  EXPECT_EQ(cutter.since(mark), std::vector<std::string>{esc("wspareout;55296")});
  EXPECT_EQ(f.InputEB->text(), "98");
  // The refused-mux message is not repeated by the later I/O cycle.
  EXPECT_EQ(dialogs.messages(), QStringList{illegal_mux_text});  // shown once
}

TEST_F(SensorWindows, SpareWithoutMuxAmpShowsTheAmplifierFlags) {
  TSpareForm f;
  f.show();
  EXPECT_FALSE(f.box("TakeUpMotorCB")->isEnabled());
  // DisableCB enables output boxes that are otherwise disabled, such as TakeUpMotorCB. It is
  // cleared again before the rest of the test.
  f.DisableCB->setChecked(true);
  EXPECT_TRUE(f.box("TakeUpMotorCB")->isEnabled());
  EXPECT_TRUE(f.box("DynamicLedCB")->isEnabled());
  f.DisableCB->setChecked(false);

  // Without MuxAmp, the enabled inputs switch to the four X/Y amplifier flags and the output word
  // drops to 0000.
  f.box("MuxAmpCB")->setChecked(false);
  EXPECT_EQ(enabled_inputs(f), (QStringList{"XOverTempCB", "XOverCurrentCB", "YOverTempCB", "YOverCurrentCB"}));
  EXPECT_EQ(f.OutputEB->text(), "0000");
  // ampstatus 20 reads back as InputEB "14", which is 20 in hex.
  cutter.model->set_variable("ampstatus", "20");
  const uint64_t mark = cutter.mark();
  f.DoIOButton->click();
  EXPECT_EQ(cutter.since(mark), std::vector<std::string>{esc("wspareout;0")});
  EXPECT_EQ(f.InputEB->text(), "14");
  // Every box of a set bit, enabled or not.
  EXPECT_EQ(checked_inputs(f), (QStringList{"SupplyTopSensorCB", "Rev2StatusCB", "TakeupFillSensorCB", "ReedSwitchCB",
                                            "XOverTempCB", "YOverCurrentCB", "DynamPresentCB"}));

  // No answer: no input word is made up, and the boxes clear.
  cutter.model->set_silent("spareout", true);
  f.DoIOButton->click();
  EXPECT_EQ(f.InputEB->text(), "");
  EXPECT_TRUE(checked_inputs(f).isEmpty());
}

}  // namespace
}  // namespace zel
