// The servo tools as the programs offer them: zelctl's motor-plot, collect-motor and gains
// against the simulated cutter, and the desktop program's menu items wired to their windows.
#include <gtest/gtest.h>

#include <QLineSeries>
#include <QProcess>
#include <QScatterSeries>
#include <QTemporaryDir>
#include <csignal>

#include "helpers.h"
#include "panels/joystick_frm.h"
#include "panels/motorpos_frm.h"
#include "panels/tuning_frm.h"
#include "sim/cutter_model.h"
#include "sim/pty_server.h"
#include "temp_home.h"
#include "zelctl_run.h"
#include "../shell/test_main_form_fixture.h"

namespace {

using Outcome = zel::test::ZelctlOutcome;
using zel::test::zelctl;

// Owns the simulated cutter model and a pseudo-terminal server that shares it. Members are built
// in declaration order, so the model exists before the server receives it. The server is started
// in the constructor, so the port can be used at once.
struct Cutter {
  std::shared_ptr<zel::sim::CutterModel> model = std::make_shared<zel::sim::CutterModel>();
  zel::sim::PtyServer server;
  // Paced: an unpaced pseudo-terminal loses part of an 18 kB burst its reader is slow to take.
  explicit Cutter(int baud = 230400) : server(model, [baud] {
    zel::sim::SerialOptions o;
    o.baud = baud;
    return o;
  }()) {
    server.start();
  }
  // Gives the "-p PATH" arguments that point a zelctl run at this cutter.
  QStringList port() const { return {"-p", QString::fromStdString(server.slave_path())}; }
  // Returns the raw text of each command the model received after `mark`. Callers take the mark
  // from received_count() just before the run they want to inspect.
  std::vector<std::string> since(uint64_t mark) const {
    std::vector<std::string> out;
    for (const auto& r : model->received_since(mark)) out.push_back(r.raw);
    return out;
  }
};


// Joins the values with commas and no spaces, e.g. {3, 4, 5} gives "3,4,5"; an empty vector gives
// "".
std::string joined(const std::vector<long>& v) {
  std::string s;
  for (long x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
  return s;
}

}  // namespace

TEST(ZelctlServo, GainsReadAndSet) {
  Cutter c;
  Outcome o = zelctl(c.port() + QStringList{"gains", "x"});
  EXPECT_EQ(o.code, 0) << o.err;
  // Axis x reads the model's gains and periods at index 6, and the output must match them line for
  // line.
  EXPECT_EQ(o.out, "gains " + joined(c.model->gains(6)) + "\nperiods " + joined(c.model->periods(6)) + "\n");

  QStringList values;
  // The expected command is "S 6 7 " followed by each of the 50 values and a space: "S 6 7 100 101
  // … 149 ". Its first number matches the gains(7) checked for axis y below.
  std::string expected = "S 6 7 ";
  for (int i = 0; i < 50; ++i) {
    values << QString::number(100 + i);
    expected += std::to_string(100 + i) + " ";
  }
  uint64_t mark = c.model->received_count();
  o = zelctl(c.port() + QStringList{"gains", "y", "SET"} + values);
  EXPECT_EQ(o.code, 0) << o.err;
  const auto got = c.since(mark);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], expected);
  // Setting the gains sends a second command right after the values.
  EXPECT_EQ(got[1], "S 9 7 ");
  // The 50th value, 100 + 49 = 149, is the last gain stored.
  EXPECT_EQ(c.model->gains(7)[49], 149);

  // The bad value sits at index 2, which is the gain number the error message names.
  values[2] = "q";
  mark = c.model->received_count();
  o = zelctl(c.port() + QStringList{"gains", "y", "SET"} + values);
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("Gain 2 value 'q' is invalid"), std::string::npos) << o.err;
  // An unknown axis and a short list of values are both refused with code 2.
  EXPECT_EQ(zelctl(c.port() + QStringList{"gains", "w"}).code, 2);
  EXPECT_EQ(zelctl(c.port() + QStringList{"gains", "x", "SET", "1", "2"}).code, 2);
  // None of the three refused calls may have sent anything to the cutter.
  EXPECT_TRUE(c.since(mark).empty());
}

TEST(ZelctlServo, MotorPlotWritesTheExport) {
  Cutter c;
  QTemporaryDir dir;
  const QString file = dir.filePath("plotdata.xls");
  const Outcome o = zelctl(c.port() + QStringList{"motor-plot", file});
  EXPECT_EQ(o.code, 0) << o.err;
  // The progress report on stderr ends with the point total of 1024.
  EXPECT_NE(o.err.find(" out of 1024 points"), std::string::npos) << o.err;
  const std::string text = zel::test::read_text_file(file.toStdString());
  // The export starts with this exact CRLF-terminated header and first row. More than 4000 lines
  // must follow.
  const std::string head = "\r\nExtended Points not sorted\r\nxr\tyr\txs\tys\r\n18000.00\t12000.00\t17997.00\t11998.00\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 4000);
}

TEST(ZelctlServo, CollectMotorUntilInterrupted) {
  // Built with a baud of 0, unlike the default 230400 of the other servo tests.
  Cutter c(0);
  // Puts the model at a known position, so the first row of the collected file can be predicted as
  // "-700\t900".
  c.model->feed("pa-700,900;");
  QTemporaryDir dir;
  const QString file = dir.filePath("motorpos.xls");
  const uint64_t mark = c.model->received_count();
  QProcess p;
  p.start(zel::test::program_path("zelctl"), c.port() + QStringList{"collect-motor", file});
  ASSERT_TRUE(p.waitForStarted(5000));
  // Waits until zelctl has turned the motor stream on, so the interrupt lands while samples are
  // flowing.
  EXPECT_TRUE(zel::test::pump_until([&] { return c.model->motor_stream_on(); }));
  // The predicate is never true. This just pumps events for 600 ms so several samples are
  // collected.
  zel::test::pump_until([] { return false; }, std::chrono::milliseconds(600));
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(10000));
  // Unlike the job command's 130, an interrupt is the normal way to end collection, so the exit
  // code is 0.
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_FALSE(c.model->motor_stream_on());
  // Exactly two commands are sent: one to start the stream and one that, by the check above,
  // leaves it off.
  EXPECT_EQ(c.since(mark), (std::vector<std::string>{"ec32770", "ec32771"}));
  const std::string text = zel::test::read_text_file(file.toStdString());
  const std::string head = "xs\tys\r\n-700\t900\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 5);
}

namespace {

class ServoMenus : public zel::test::MainWindowTest {
 protected:
  // gtest builds the fixture before calling SetUp, so the Cutter member `c` is already serving
  // when its slave path is given to the program.
  void SetUp() override {
    MainWindowTest::SetUp();
    zel::AppWindowsOptions options;
    options.run_port = c.server.slave_path();
    start(options);
  }
  Cutter c;
};

}  // namespace

TEST_F(ServoMenus, ItemsOpenTheirWindowsAndFillTheChart) {
  main().MotorPositionPlotMenu->trigger();
  EXPECT_GT(main().Series5->count(), 4000);
  // Each plotted point has a matching reference point.
  EXPECT_EQ(main().reference_points.size(), static_cast<size_t>(main().Series5->count()));
  EXPECT_TRUE(main().ChartMenu->isChecked());
  zel::test::keep_picture(main(), "motor-plot");

  QTemporaryDir dir;
  // Queued as the answer the export item's file prompt receives, so the export is written into the
  // temporary directory.
  dialogs.answers.push_back(dir.filePath("plot.xls"));
  main().WritePlotDatatoExcelMenu->trigger();
  const std::string text = zel::test::read_text_file(dir.filePath("plot.xls").toStdString());
  EXPECT_NE(text.find("Extended Points not sorted"), std::string::npos);
  // A non-empty picture of the plot is written next to the export, under the same name.
  EXPECT_TRUE(QFileInfo(dir.filePath("plot.png")).size() > 0);

  main().JoyStickMenu->trigger();
  auto* joy = qobject_cast<zel::TJoystickFrm*>(windows->window("TJoystickFrm"));
  ASSERT_TRUE(joy);
  EXPECT_TRUE(joy->isVisible());
  // The cutter's joystick variable reads "toff" while the window is open and "ton" once it is
  // hidden.
  EXPECT_EQ(c.model->variable("joystick"), "toff");
  zel::test::keep_picture(*joy, "joystick");
  joy->hide();
  EXPECT_EQ(c.model->variable("joystick"), "ton");

  main().TuningMenu->trigger();
  auto* tuning = qobject_cast<zel::TEngineeringFrm*>(windows->window("TEngineeringFrm"));
  ASSERT_TRUE(tuning && tuning->isVisible());
  tuning->action("yshoot")->trigger();
  // The "yshoot" action fills Series1 with 120 points and hides the motor plot's Series5.
  EXPECT_EQ(main().Series1->count(), 120);
  zel::test::keep_picture(main(), "tuning-chart");
  zel::test::keep_picture(*tuning, "tuning");
  EXPECT_FALSE(main().Series5->isVisible());

  main().CollectMotorPosition1->trigger();
  EXPECT_TRUE(windows->window("TmotorposForm")->isVisible());
}
