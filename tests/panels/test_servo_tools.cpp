// The servo tools against the simulated cutter on a pseudo-terminal: the bytes each sends, what
// each shows, and the files the plot and the collection write.
#include <gtest/gtest.h>

#include <QApplication>
#include <QChart>
#include <QFileInfo>
#include <QChartView>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTemporaryDir>
#include <QToolButton>
#include <QValueAxis>
#include <fstream>
#include <sstream>

#include "panels/joystick_frm.h"
#include "panels/motorpos_frm.h"
#include "panels/servo_chart.h"
#include "panels/tuning_frm.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "sim_cutter.h"
#include "helpers.h"

namespace zel {
namespace {

using test::esc;
using SimCutter = test::LinkedSimCutter;
using Commands = std::vector<std::string>;

// What the cutter received after `mark`, once the last command is `last` (or 3 s passed).
Commands received_until(const SimCutter& cutter, uint64_t mark, const std::string& last) {
  // received_until polls every 10 ms until the newest command equals last, or for 3 s at most. It
  // then returns whatever arrived, so a timeout shows up as a mismatch in the caller's comparison
  // instead of a hang.
  const Deadline limit(std::chrono::seconds(3));
  while (!limit.expired()) {
    const Commands got = cutter.since(mark);
    if (!got.empty() && got.back() == last) break;
    pump_events_for(std::chrono::milliseconds(10));
  }
  return cutter.since(mark);
}

// Tools installs scripted dialogs and non-metric units for the forms built after it, and removes
// the dialogs when it is destroyed.
struct Tools {
  SimCutter cutter;
  ScriptedDialogs dialogs;
  Tools() {
    set_dialogs(&dialogs);
    test::set_metric(false);
  }
  ~Tools() { set_dialogs(nullptr); }
};

// A chart shaped as the main window's: four line series, two point series, two value axes.
struct Chart {
  // chart is declared before view so that view{chart} is built with the pointer already set.
  // QChartView takes ownership of the chart.
  QChart* chart = new QChart;
  QChartView view{chart};
  ServoChart c;
  Chart() {
    auto* ax = new QValueAxis;
    auto* ay = new QValueAxis;
    chart->addAxis(ax, Qt::AlignBottom);
    chart->addAxis(ay, Qt::AlignLeft);
    // The loop binds by reference, so each slot in c.lines gets its new series.
    for (auto*& s : c.lines) s = new QLineSeries;
    c.reference = new QScatterSeries;
    c.motor = new QScatterSeries;
    // All six series are put in one QXYSeries list so that each is added to the chart and attached
    // to both axes the same way.
    for (QXYSeries* s : {static_cast<QXYSeries*>(c.lines[0]), static_cast<QXYSeries*>(c.lines[1]),
                         static_cast<QXYSeries*>(c.lines[2]), static_cast<QXYSeries*>(c.lines[3]),
                         static_cast<QXYSeries*>(c.reference), static_cast<QXYSeries*>(c.motor)}) {
      chart->addSeries(s);
      s->attachAxis(ax);
      s->attachAxis(ay);
    }
    c.view = &view;
    c.chart = chart;
  }
};

TEST(Joystick, SpeedAndDistanceChecksGuardEveryMove) {
  Tools t;
  TJoystickFrm joy;
  // Checked means jog mode; the slew test below clears it.
  joy.JogSlewCheckBox->setChecked(true);  // jog
  ASSERT_TRUE(joy.CheckJoystickSettings());  // first check reads both values
  // These values come from the simulated cutter on the first check. The distance of 10 device
  // units is shown as 0.010.
  EXPECT_EQ(joy.SlewSpeed->text(), "48");
  EXPECT_EQ(joy.JogDistance->text(), "0.010");  // 10 device units

  uint64_t mark = t.cutter.mark();
  // 97 fails the speed check and 96 passes it. Each refused move shows its message and sends
  // nothing, which the empty since(mark) confirms.
  joy.SlewSpeed->setText("97");
  joy.move_click(JogAxis::x, 1);
  EXPECT_EQ(t.dialogs.texts().back(), "Joystick Slew Speed is invalid");
  joy.SlewSpeed->setText("96");
  joy.JogDistance->setText("0.0004");  // rounds to 0 device units
  joy.move_click(JogAxis::x, 1);
  EXPECT_EQ(t.dialogs.texts().back(), "Jog Distance is invalid");
  EXPECT_TRUE(t.cutter.since(mark).empty());

  joy.JogDistance->setText("0.25");
  const auto before = t.cutter.model->position();
  joy.move_click(JogAxis::x, 1);
  // Because speed and distance have both changed since the last check, both are sent before the
  // move. The distance 0.25 goes out as 254 units, is echoed back as "0.250", and moves the head
  // 254 units in x.
  EXPECT_EQ(received_until(t.cutter, mark, esc("wjogx;1")),
            (Commands{esc("wjoyslew;96"), esc("wjog;254"), esc("wjogx;1")}));
  EXPECT_EQ(t.cutter.model->position().first, before.first + 254);
  EXPECT_EQ(joy.JogDistance->text(), "0.250");

  // Nothing changed: only the move goes out. The arrow key moves as its button does.
  mark = t.cutter.mark();
  // The Down key produces the same command as a negative x jog click.
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(&joy, &down);
  EXPECT_EQ(received_until(t.cutter, mark, esc("wjogx;-1")), (Commands{esc("wjogx;-1")}));
}

TEST(Joystick, SlewRunsWhileHeldAndOneStopServesBothDirections) {
  Tools t;
  TJoystickFrm joy;
  joy.JogSlewCheckBox->setChecked(false);  // slew
  ASSERT_TRUE(joy.CheckJoystickSettings());
  const uint64_t mark = t.cutter.mark();
  const auto before = t.cutter.model->position();
  // pressed() and released() are emitted directly, standing in for a mouse press and release.
  joy.RightButton->pressed();
  EXPECT_TRUE(joy.held());
  // Events are pumped in 20 ms slices for 300 ms so the slew actually runs while the button is
  // held.
  for (Deadline held(std::chrono::milliseconds(300)); !held.expired();) pump_events_for(held.slice(std::chrono::milliseconds(20)));
  joy.RightButton->released();
  EXPECT_FALSE(joy.held());
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QKeyEvent up_release(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
  QApplication::sendEvent(&joy, &up);
  QApplication::sendEvent(&joy, &up_release);
  EXPECT_EQ(received_until(t.cutter, mark, esc("wjoyy;0")).size(), 4u);
  // The Right button slews y at -48 and the Left key at +48. Each release sends the same wjoyy;0.
  EXPECT_EQ(t.cutter.since(mark), (Commands{esc("wjoyy;-48"), esc("wjoyy;0"), esc("wjoyy;48"), esc("wjoyy;0")}));
  EXPECT_LT(t.cutter.model->position().second, before.second);  // slewed towards -Y while held
}

TEST(Tuning, GainsReadSentAndRefused) {
  Tools t;
  TEngineeringFrm tuning;
  // Selecting the y axis loads gains and periods for axis 7, which the checks below compare with
  // the model.
  tuning.select_axis(engineering_axis_y);
  EXPECT_EQ(tuning.axis->text(), "y axis");
  const auto gains = t.cutter.model->gains(7);
  const auto periods = t.cutter.model->periods(7);
  EXPECT_EQ(tuning.gains[0]->text().toLong(), gains[0]);
  EXPECT_EQ(tuning.gains[49]->text().toLong(), gains[49]);
  EXPECT_EQ(tuning.periods[18]->text().toLong(), periods[18]);

  uint64_t mark = t.cutter.mark();
  // An invalid gain is refused with its index and text before anything is sent.
  tuning.gains[3]->setText("x1");
  tuning.SendGains();
  EXPECT_EQ(t.dialogs.texts().back(), "Gain 3 value 'x1' is invalid");
  EXPECT_TRUE(t.cutter.since(mark).empty());

  tuning.gains[3]->setText("1234");
  tuning.SendGains();
  // The expected command is "S 6 7 " followed by each gain value and a space. The form sends two
  // commands, and the wait ends at the second one.
  std::string expected = "S 6 7 ";
  for (const auto& v : tuning.gain_values()) expected += v + " ";
  const Commands got = received_until(t.cutter, mark, "S 9 7 ");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], expected);
  EXPECT_EQ(t.cutter.model->gains(7)[3], 1234);
  EXPECT_EQ(tuning.gains[3]->text(), "1234");
}

TEST(Tuning, TestMoveCapturePlotsFourSeries) {
  Tools t;
  Chart chart;
  TEngineeringFrm tuning;
  tuning.chart = &chart.c;
  // The padded velocity " 30 " goes out as 30.
  tuning.vel->setText(" 30 ");
  const uint64_t mark = t.cutter.mark();
  tuning.run_test("xshoot");
  EXPECT_EQ(t.cutter.since(mark), (Commands{"S 0 4 30 "}));
  EXPECT_EQ(tuning.behind->text(), "test 0 accel 4 vel 30");
  // Each of the four line series holds 120 samples, and the x range in the scale text matches that
  // count.
  for (auto* s : chart.c.lines) EXPECT_EQ(s->count(), 120);
  EXPECT_TRUE(tuning.scale->text().startsWith("x (0, 120) y (0, "));
  EXPECT_EQ(chart.chart->title(), tuning.scale->text() + "\r\n" + tuning.behind->text());
  auto* ay = qobject_cast<QValueAxis*>(chart.chart->axes(Qt::Vertical).first());
  EXPECT_GE(ay->max(), 1200.0);  // fitted to the samples (40 * velocity)
  // The test-move capture leaves the reference point series hidden.
  EXPECT_FALSE(chart.c.reference->isVisible());

  // A cutter that says nothing: no begin.
  tuning.first_line_wait = tuning.next_line_wait = std::chrono::milliseconds(100);
  tuning.idle_limit = std::chrono::milliseconds(300);
  EXPECT_FALSE(tuning.capture());
  EXPECT_EQ(t.dialogs.texts().back(), "No begin seen.  Try again");
}

// A simulated cutter whose line runs at a set pace: an unpaced pseudo-terminal that is sent 18 kB
// at once while its reader is busy loses part of it, which no real line would do.
struct PacedCutter {
  // The model is shared with the server, so since() reads what the server received. The baud
  // setting sets the pace of the line.
  std::shared_ptr<sim::CutterModel> model = std::make_shared<sim::CutterModel>();
  sim::PtyServer server{model, [] {
    sim::SerialOptions o;
    o.baud = 230400;
    return o;
  }()};
  TLinkHost host;
  ScriptedDialogs dialogs;
  PacedCutter() {
    server.start();
    host.port_name = server.slave_path();
    set_dialogs(&dialogs);
  }
  ~PacedCutter() {
    // The link is freed while the server is still alive, and only then are the dialogs removed.
    host.free_link();
    set_dialogs(nullptr);
  }
  std::vector<std::string> since(uint64_t mark) const {
    std::vector<std::string> out;
    for (const auto& r : model->received_since(mark)) out.push_back(r.raw);
    return out;
  }
};

TEST(MotorPlot, FourBlocksFetchedDecodedAndExported) {
  PacedCutter t;
  Chart chart;
  std::vector<std::string> lines;
  chart.c.show_line = [&](const std::string& s, bool) { lines.push_back(s); };
  // received_count() serves as the mark here because PacedCutter has no mark() of its own.
  const uint64_t mark = t.model->received_count();
  int count = 0;
  TVariableAccess access;
  const auto records = motor_position_plot(chart.c, access, &count);
  // Each of the four blocks is fetched with its own command.
  EXPECT_EQ(t.since(mark), (Commands{"ec32760;", "ec32761;", "ec32762;", "ec32763;"}));
  // Escaped bytes make a block longer than the reply limit: its last records are cut off.
  EXPECT_GT(count, 4000);
  ASSERT_EQ(lines.size(), 4u);
  // Each block reports its own line, and each of the four lines ends with " out of 1024 points".
  for (const auto& l : lines) EXPECT_TRUE(l.starts_with("found 10") && l.ends_with(" out of 1024 points")) << l;
  EXPECT_EQ(chart.c.reference->count(), static_cast<int>(records.size()));
  EXPECT_GT(records.size(), 4000u);
  EXPECT_EQ(chart.chart->title(), "Requested motor position vs actual motor position");

  std::ostringstream out;
  PlotSeries ref, mot;
  for (const auto& r : records) {
    ref.push_back({double(r.requested_x), double(r.requested_y)});
    mot.push_back({double(r.actual_x), double(r.actual_y)});
  }
  // The export starts with a blank line, a heading and column names. After that, each row holds
  // requested x, requested y, actual x and actual y with two decimals.
  write_plot_export(out, line_points(chart.c), ref, mot);
  const std::string first_row = std::to_string(records[0].requested_x) + ".00\t" +
                                std::to_string(records[0].requested_y) + ".00\t" +
                                std::to_string(records[0].actual_x) + ".00\t" +
                                std::to_string(records[0].actual_y) + ".00\r\n";
  const std::string head = "\r\nExtended Points not sorted\r\nxr\tyr\txs\tys\r\n" + first_row;
  EXPECT_EQ(out.str().substr(0, head.size()), head);

  // The temporary directory and the PNG in it are removed when dir goes out of scope.
  QTemporaryDir dir;
  const QString png = dir.filePath("plot.png");
  chart.view.resize(400, 300);
  EXPECT_TRUE(save_chart_png(&chart.view, png));
  EXPECT_GT(QFileInfo(png).size(), 0);
}

TEST(MotorCollection, StreamWrittenUntilStopped) {
  Tools t;
  TmotorposForm form;
  // Stop before any start is refused with a message.
  form.StopSaveClick();
  EXPECT_EQ(t.dialogs.texts().back(), "collection not started");

  QTemporaryDir dir;
  const std::string path = dir.filePath("motorpos.xls").toStdString();
  // Feeding an absolute move first makes the first streamed row 1500,-2500.
  t.cutter.model->feed("pa1500,-2500;");
  const uint64_t mark = t.cutter.mark();
  t.dialogs.answers.push_back(QString::fromStdString(path));
  form.StartClick();
  ASSERT_TRUE(form.collecting());
  // A second Start while collecting is refused.
  form.StartClick();
  EXPECT_EQ(t.dialogs.texts().back(), "collection in progress");
  const Deadline limit(std::chrono::seconds(5));
  while (form.points < 10 && !limit.expired()) pump_events_for(std::chrono::milliseconds(20));
  form.StopSaveClick();
  EXPECT_EQ(t.dialogs.texts().back(), "collection complete.  Open file with exec and scatter plot");
  // The stop command is written, not answered: wait until the cutter has taken it in.
  EXPECT_TRUE(zel::test::pump_until([&] { return t.cutter.since(mark).size() >= 2; }));
  EXPECT_FALSE(t.cutter.model->motor_stream_on());
  // Only the start and stop commands reach the cutter.
  EXPECT_EQ(t.cutter.since(mark), (Commands{"ec32770", "ec32771"}));

  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(form.points.load(), 10);
  EXPECT_EQ(file.substr(0, 7), "xs\tys\r\n");
  EXPECT_EQ(file.substr(7, 12), "1500\t-2500\r\n");
  // One newline per point plus one for the header line.
  EXPECT_EQ(static_cast<long>(std::count(file.begin(), file.end(), '\n')), form.points.load() + 1);
  EXPECT_EQ(form.OutOfSync->text().toStdString(), form.counters_text());
}

}  // namespace
}  // namespace zel
