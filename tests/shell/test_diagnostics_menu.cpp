// The "&Diagnostics" and "Label Interconnect" items of the real main window against the simulated
// cutter on a pseudo-terminal (or a bare one that records every byte): the commands the cutter
// received, the time-outs, the texts shown, and the sensor loop ending when its window closes.
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "base/utils.h"
#include "panels/diagnostics_commands.h"
#include "panels/sensor_tests.h"
#include "panels/spare.h"
#include "pty_fixture.h"
#include "shell/diagnostics_menu.h"
#include "sim/cutter_model.h"
#include "sim/pty_server.h"
#include "temp_home.h"
#include "test_main_form_fixture.h"

namespace zel::test {
namespace {

using namespace std::chrono_literals;

// Every command the cutter model records in these checks starts with ESC and a dot; for example,
// esc("vrev2get") gives "\x1b.vrev2get".
std::string esc(const std::string& rest) { return "\x1b." + rest; }

// A failed ASSERT here returns only from this helper; the calling test records the failure and
// goes on.
void click_item(TMainFrm& main, const char* member) {
  QAction* a = main.item(member);
  ASSERT_NE(a, nullptr) << member;
  a->trigger();
}

class DiagnosticsMenu : public MainWindowTest {
 protected:
  // The server starts before start() so that its slave path exists when the main window is pointed
  // at it.
  void SetUp() override {
    MainWindowTest::SetUp();
    server.start();
    AppWindowsOptions options;
    options.run_port = server.slave_path();
    start(options);
  }

  void click(const char* member) { click_item(main(), member); }
  // mark and since work as a pair: mark takes the model's received count, and since lists the raw
  // commands after it, so each check sees only what one click sent.
  uint64_t mark() const { return model->received_count(); }
  std::vector<std::string> since(uint64_t m) const {
    std::vector<std::string> out;
    for (const auto& r : model->received_since(m)) out.push_back(r.raw);
    return out;
  }
  // Only Message and Error dialogs count as shown texts; YesNo confirmations are left out.
  QStringList messages() const {
    QStringList out;
    for (const auto& s : dialogs.shown)
      if (s.kind == Dialogs::Kind::Message || s.kind == Dialogs::Kind::Error) out << s.text;
    return out;
  }
  bool screen_has(const std::string& text) {
    // The window guards its screen lines with screen_lock, so the scan holds that lock.
    std::lock_guard g(main().screen_lock);
    for (const auto& l : main().screen_lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  // The server is declared after the model it shares, so the model is constructed first.
  std::shared_ptr<sim::CutterModel> model = std::make_shared<sim::CutterModel>();
  sim::PtyServer server{model};
};

TEST_F(DiagnosticsMenu, EachDiagnosticStartsOnTheCutterWithItsTimeOutAndTheTerminal) {
  for (const DiagnosticItem& d : diagnostic_items()) {
    SCOPED_TRACE(d.member);
    QAction* item = main().item(d.member);
    ASSERT_NE(item, nullptr);
    // The item's text carries the number padded to two digits; for example, 8 appears as "08".
    EXPECT_TRUE(item->text().contains(QString::number(d.number).rightJustified(2, '0'))) << item->text().toStdString();
    // Diagnostics that warn first ask a yes/no question; "yes" lets them go on to the cutter.
    if (d.warns) dialogs.answers = {"yes"};
    main().ChartMenuClick();
    // Each pass begins with terminal mode off, so the checks below show that the click itself
    // turned it on.
    main().set_terminal_mode(false);
    const uint64_t m = mark();
    click(d.member);
    // Sent without waiting for a reply: the cutter takes it a moment later.
    EXPECT_TRUE(pump_until([&] { return !since(m).empty(); }));
    EXPECT_EQ(since(m), std::vector<std::string>{esc("cdiag_run;" + std::to_string(d.number))});
    ASSERT_NE(main().link(), nullptr);
    // The link's time-out becomes the item's own time-out, as converted by time_text_ms.
    EXPECT_EQ(main().link()->timeout(), time_text_ms(d.timeout));
    EXPECT_TRUE(main().terminal_mode);
    EXPECT_TRUE(main().link()->terminal_mode());
    EXPECT_TRUE(main().TerminalMenu->isChecked());
  }
  EXPECT_EQ(main().item("LineSensor211")->objectName(), "LineSensor211");
  EXPECT_EQ(diagnostic_items().size(), 18u);
  // The cutter's own text arrives on the terminal.
  EXPECT_TRUE(pump_until([&] { return screen_has("Diagnostic 64 complete"); }));
  const std::string log = log_text();
  for (const DiagnosticItem& d : diagnostic_items()) EXPECT_NE(log.find(d.log_line), std::string::npos) << d.log_line;
}

TEST_F(DiagnosticsMenu, DefaultCalibrationRunsOnlyWhenConfirmed) {
  // The model starts with x = 68000; confirming the default calibration replaces it, as checked at
  // the end.
  model->set_calibration(68000, 44000);
  dialogs.answers = {"no"};
  uint64_t m = mark();
  click("DefaultCalibration08Menu");
  // This gives any stray send 100 ms to reach the model before the test asserts that nothing was
  // sent.
  pump_events_for(100ms);
  EXPECT_TRUE(since(m).empty());
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::YesNo);
  EXPECT_EQ(dialogs.shown[0].text, default_calibration_warning);
  EXPECT_EQ(main().link(), nullptr);  // nothing else happened, not even opening the port
  EXPECT_NE(log_text().find("Default Calibration Menu Click"), std::string::npos);

  dialogs.answers = {"yes"};
  m = mark();
  click("DefaultCalibration08Menu");
  EXPECT_TRUE(pump_until([&] { return !since(m).empty(); }));
  EXPECT_EQ(since(m), std::vector<std::string>{esc("cdiag_run;8")});
  // After the default calibration runs, the model's x constant is 34 × 8000 = 272000.
  EXPECT_TRUE(pump_until([&] { return model->calibration_x() == 34u * 8000u; }));
}

TEST_F(DiagnosticsMenu, DirectCommandsExchangeAndShowTheReply) {
  // Each case gives the command sent, the messages shown, and whether terminal mode is on
  // afterwards; only DynamicInterconnectPresent1 leaves it off.
  struct Case {
    const char* member;
    std::string sent;
    QStringList shown;
    bool terminal;
  } cases[] = {
      {"ResetServiceLoopSensor", esc("winterresetsensor"), {}, true},
      {"SupplyMotorOn", esc("wintersupply;1"), {}, true},
      {"SupplyMotorOff", esc("wintersupply;0"), {}, true},
      {"TakeupMotorOn", esc("wintertakeup;1"), {}, true},
      {"TakeupMotorOff", esc("wintertakeup;0"), {}, true},
      {"SetRev2high1", esc("wrev2set;1"), {"High rev2 = 1"}, true},
      {"GetBoardRev1", esc("vrev2get"), {"Board Rev = 1"}, true},
      {"SetRev2low1", esc("wrev2set;0"), {"Low rev2 = 0"}, true},
      {"DynamicInterconnectPresent1", esc("vdynampresent"), {"1"}, false},
      {"PWMAmplifierStatus1", esc("vampstatus"), {"20"}, true},
  };
  // These variables give the two read commands their replies, "1" and "20".
  model->set_variable("dynampresent", "1");
  model->set_variable("ampstatus", "20");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    dialogs.shown.clear();
    main().set_terminal_mode(false);
    const uint64_t m = mark();
    click(c.member);
    // There is no pumping here: the click returns after the exchange, so the command is already
    // recorded.
    EXPECT_EQ(since(m), std::vector<std::string>{c.sent});
    EXPECT_EQ(messages(), c.shown);
    EXPECT_EQ(main().terminal_mode, c.terminal);
  }
  const std::string log = log_text();
  for (const DirectCommandItem& c : direct_command_items()) EXPECT_NE(log.find(c.log_line), std::string::npos) << c.log_line;
}

TEST_F(DiagnosticsMenu, FoOutputClearsTheTerminalAndKeepsItsLongText) {
  click("OpenMenu");
  // An old line is put on the screen first; the FO output must clear it.
  main().show_line("an old line", false);
  const uint64_t m = mark();
  click("FOOutputDebug1");
  // "FO 59:" on the screen shows that the long reply has been displayed.
  EXPECT_TRUE(pump_until([&] { return screen_has("FO 59:"); }));
  EXPECT_EQ(since(m), std::vector<std::string>{esc("vfooutput;1")});
  std::lock_guard g(main().screen_lock);
  EXPECT_GT(main().screen_lines.size(), 60u);  // more than the terminal's usual 40 lines
  EXPECT_FALSE(screen_has("an old line"));
  EXPECT_TRUE(main().terminal_mode);
}

TEST_F(DiagnosticsMenu, ReadCalibrationConstantsShowsEncoderCounts) {
  model->set_calibration(68000, 44000);
  const uint64_t m = mark();
  click("ReadCalibrationConstantsMenu");
  // The reply is shown as one message holding both constants and the encoder counts, with a CR LF
  // between them.
  EXPECT_EQ(messages(), QStringList{"Calibration Constants x=68000 y=44000\r\nEncoder Counts/inch  x = 2000 y=2000"});
  std::vector<std::string> reads;
  // There are four reads from each base address, at a, a+2, a+4 and a+6, with the address sent in
  // decimal.
  for (uint32_t a : {0x6000001Cu, 0x60000004u})
    for (uint32_t k = 0; k < 4; ++k) reads.push_back(esc("cd;0;" + std::to_string(a + 2 * k)));
  EXPECT_EQ(since(m), reads);
  EXPECT_NE(log_text().find("Read Calibration Constants Menu Click"), std::string::npos);
}

// Every byte the program writes, on a line where nobody answers.
class DiagnosticsOnABareLine : public MainWindowTest {
 protected:
  // No simulated cutter is used here: the responder answers nothing, so line.received() holds
  // every byte the program wrote.
  void SetUp() override {
    MainWindowTest::SetUp();
    AppWindowsOptions options;
    options.run_port = pty.path();
    start(options);
  }
  void click(const char* member) { click_item(main(), member); }
  Pty pty;
  PtyResponder line{pty, [](const std::string&) { return std::string(); }};
};

TEST_F(DiagnosticsOnABareLine, CalibrationSquareDrawsTheSizeAsked) {
  // In the expected bytes, 10 inches is 10160 and 5 inches is 5080 (1016 per inch), 25 cm is 10000
  // (400 per cm), and the last pen-up move is X plus 127.
  struct Case {
    const char* what;
    bool metric;
    QStringList answers;
    std::string sent;
  } cases[] = {
      {"10 by 5 inches", false, {"10", "5"},
       "BJ5;\r\n\r\nPUPA0,0PRPD10160,0 0,5080 -10160,0PA0,0;\r\nPRPU10287,0;\r\nPG0;\r\n\r\n\r"},
      {"25 by 25 cm", true, {"25", "25"},
       "BJ5;\r\n\r\nPUPA0,0PRPD10000,0 0,10000 -10000,0PA0,0;\r\nPRPU10127,0;\r\nPG0;\r\n\r\n\r"},
      {"X not a number", false, {"ten", "5"}, ""},
      {"Y too small", false, {"10", "0,01"}, ""},
      {"cancelled", false, {"\x18"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The units setting chooses inches or cm for both the prompts and the scale.
    program_settings().units = c.metric ? 1 : 0;
    const std::string before = line.received();
    dialogs.shown.clear();
    // The answers are taken one per prompt, X first and then Y.
    dialogs.answers = {c.answers.begin(), c.answers.end()};
    click("CalibrationSquareOutput1");
    if (!c.sent.empty()) {
      // When bytes are expected, the test waits until at least that many have arrived beyond the
      // earlier total.
      EXPECT_TRUE(pump_until([&] { return line.received().size() >= before.size() + c.sent.size(); }));
    } else {
      // When nothing should be sent, the test pumps 50 ms so that a wrong write would still show
      // up.
      pump_events_for(50ms);
    }
    EXPECT_EQ(line.received().substr(before.size()), c.sent);
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown[0].caption, "Calibration Square Size");
    EXPECT_EQ(dialogs.shown[0].text, QString("X (media movement) size in ") + (c.metric ? "cm" : "inches"));
    // The Y prompt is checked only in the cases where it was shown.
    if (dialogs.shown.size() > 1) {
      EXPECT_EQ(dialogs.shown[1].text, QString("Y (knife movement) size in ") + (c.metric ? "cm" : "inches"));
    }
    // Terminal mode is on in every case, even when nothing was sent.
    EXPECT_TRUE(main().terminal_mode);
  }
}

TEST_F(DiagnosticsOnABareLine, ConstantsFromACutterThatDoesNotAnswerAreNotShownAsZeros) {
  click("OpenMenu");
  // A short time-out makes the unanswered reads fail quickly; the result must be one error dialog.
  main().link()->set_timeout(50ms);
  click("ReadCalibrationConstantsMenu");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Error);
  EXPECT_EQ(dialogs.shown[0].text, "An error occurred reading the calibration constants from the cutter.");
}

// ----- Read All Sensors Continuously -------------------------------------------------------------

TEST_F(DiagnosticsMenu, SensorLoopFillsTheWindowUntilCloseAndStop) {
  model->set_sensor_time(3000ms);
  // The sensor window exists before the item is clicked and shows its starting label texts.
  auto* form = qobject_cast<TZelSensorForm*>(windows->window("TZelSensorForm"));
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Zel Sensor Diagnostic.  Updates continuously until close");
  EXPECT_EQ(form->Label6->text(), "Bottom takeup sensor (TAKEUP ON)  0");

  const uint64_t m = mark();
  uint64_t at_close = 0;
  QStringList shown;
  QTimer operator_hand;
  // This timer plays the operator while the click blocks. After 20 commands it saves the eight
  // labels and a screenshot, notes the count, and closes the window once, guarded by at_close.
  QObject::connect(&operator_hand, &QTimer::timeout, [&] {
    if (at_close || !form->isVisible() || model->received_count() - m < 20) return;
    for (size_t i = 0; i < 8; ++i) shown << form->label(i)->text();
    const QString path = "/tmp/zel-sensor.png";
    QFile::remove(path);
    form->grab().save(path);
    at_close = model->received_count();
    form->Button1->click();
  });
  operator_hand.start(5);
  // The click returns only after the loop ends, which is after Button1 closes the window.
  click("ReadLoopSensors");
  operator_hand.stop();

  ASSERT_NE(at_close, 0u);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(shown, (QStringList{"Top sensor 1", "Middle sensor 1", "Bottom sensor 1", "Top takeup sensor (LOOP) 0",
                                "Middle takeup sensor (FILL) 0", "Bottom takeup sensor (TAKEUP ON) 1",
                                "Line Sensor 177", "Reed Switch 1"}));
  // The eight reads in order, pass after pass, and none once the window was closed.
  const std::vector<std::string> got = since(m);
  ASSERT_GE(got.size(), 20u);
  // The reads cycle through the eight sensor variables; for example, command 9 reads
  // sensor_items()[1].
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], esc(std::string("v") + sensor_items()[i % 8].variable)) << i;
  // The read under way when the window closed may reach the cutter after the click; no
  // other may follow it.
  EXPECT_LE(model->received_count(), at_close + 1);
  EXPECT_TRUE(main().terminal_mode);
  EXPECT_NE(log_text().find("read loop Sensors Click"), std::string::npos);
  EXPECT_FALSE(QImage("/tmp/zel-sensor.png").isNull());
}

TEST_F(DiagnosticsMenu, SensorLoopAfterADiagnosticWaitsSecondsNotMinutes) {
  click("ConfidenceTest02Menu");
  // The confidence test leaves a ten-minute time-out on the link, which the loop must not use.
  ASSERT_EQ(main().link()->timeout(), 10min);
  model->set_sensor_time(3000ms);
  // With the top sensor silent, each pass waits out the time-out on that read.
  model->set_silent("intertop", true);
  auto* form = qobject_cast<TZelSensorForm*>(windows->window("TZelSensorForm"));
  std::chrono::milliseconds during{0};
  QTimer operator_hand;
  QObject::connect(&operator_hand, &QTimer::timeout, [&] {
    // The silent top sensor has had its time-out once it shows its bare text.
    if (form->Label1->text() != "Top sensor " || !form->isVisible()) return;
    during = main().link()->timeout();
    form->Button1->click();
  });
  operator_hand.start(5);
  click("ReadLoopSensors");
  operator_hand.stop();
  // While the loop runs, the link uses the loop's own time-out; the earlier one is restored
  // afterwards.
  EXPECT_EQ(during, sensor_loop_timeout);
  EXPECT_EQ(form->Label1->text(), "Top sensor ");  // no answer: the bare text
  EXPECT_EQ(main().link()->timeout(), 10min);     // the diagnostic's time-out back
}

// There is no cutter here, only a port path under the temporary home that does not exist.
TEST_F(MainWindowTest, SensorLoopOnAPortThatWillNotOpenEndsByItself) {
  AppWindowsOptions options;
  options.run_port = temp_home().toStdString() + "/no-such-tty";
  start(options);
  auto* form = qobject_cast<TZelSensorForm*>(windows->window("TZelSensorForm"));
  bool closed_by_hand = false;
  // As a safety net, the window is hidden after 10 s; closed_by_hand staying false shows that the
  // loop ended by itself.
  QTimer::singleShot(10000, form, [&] {
    closed_by_hand = true;
    form->hide();
  });
  click_item(main(), "ReadLoopSensors");
  EXPECT_FALSE(closed_by_hand);
  // The only dialog is the failure to open the port.
  EXPECT_EQ(dialogs.texts(), QStringList{"Unable to open " + QString::fromStdString(options.run_port)});
  EXPECT_EQ(form->Label1->text(), "Top sensor ");
}

TEST_F(DiagnosticsMenu, ToolWindowsOpenFromTheirItems) {
  for (const auto& [member, window, log] :
       std::vector<std::tuple<const char*, const char*, const char*>>{{"LineSensorTest1", "TLineTestForm", "Line Sensor Test Click"},
                                                                     {"SpareOut1", "TSpareForm", ""}}) {
    SCOPED_TRACE(member);
    QWidget* w = windows->window(window);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->isVisible());
    click(member);
    EXPECT_TRUE(w->isVisible());
    if (*log) {
      EXPECT_NE(log_text().find(log), std::string::npos);
    }
  }
  // The memory window is only checked to exist; no item here opens it.
  ASSERT_NE(windows->window("TMemoryForm"), nullptr);
  EXPECT_NE(main().link(), nullptr);  // the line test opened the port first
}

}  // namespace
}  // namespace zel::test
