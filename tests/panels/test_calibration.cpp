// Axis calibration: the rules from tables, then the calibration window in both modes on the
// offscreen platform against the simulated cutter on a pseudo-terminal, asserting what the
// cutter received and what the operator was shown.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <numbers>

#include "helpers.h"
#include "panels/cal_to_print.h"
#include "panels/calibrate_frm.h"
#include "panels/calibration.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "sim_cutter.h"

using zel::TCalibrateFrm;
using zel::test::esc;
using SimCutter = zel::test::LinkedSimCutter;
using Commands = std::vector<std::string>;

namespace {

// The four memory reads of each calibration constant, X first.
Commands constant_reads() {
  Commands c;
  for (uint32_t base : {zel::calibration_x_address, zel::calibration_y_address})
    for (uint32_t k = 0; k < 4; ++k) c.push_back(esc("cd;0;" + std::to_string(base + 2 * k)));
  return c;
}

Commands plus(Commands a, const Commands& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Scripted answers, and a hook that runs when a message is shown (the operator jogging).
struct OperatorDialogs : zel::ScriptedDialogs {
  std::function<void(const QString&)> on_message;
  void message(const QString& text, const QString& caption, Kind kind) override {
    ScriptedDialogs::message(text, caption, kind);
    if (on_message) on_message(text);
  }
  int shown_kind(Kind kind) const {
    int n = 0;
    for (const auto& s : shown) n += s.kind == kind;
    return n;
  }
};

// What the cutter received after `mark`, once it holds at least `count` commands: the last ones
// are sent without a reply, so the simulated cutter may still be reading them
// (or, given `last`, until the last one is that).
Commands received(const SimCutter& cutter, uint64_t mark, size_t count, const std::string& last = {}) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  auto done = [&] {
    const Commands got = cutter.since(mark);
    return got.size() >= count && (last.empty() || (!got.empty() && got.back() == last));
  };
  while (!done() && std::chrono::steady_clock::now() < end) zel::pump_events_for(std::chrono::milliseconds(10));
  return cutter.since(mark);
}

struct Window {
  SimCutter cutter;
  OperatorDialogs dialogs;
  TCalibrateFrm frm;
  Window() { zel::set_dialogs(&dialogs); }
};

}  // namespace

TEST(Calibration, AxisNumbersAreMadeWholeByOneSharedPowerOfTen) {
  struct Case {
    double drawn, measured;
    double sent_drawn, sent_measured, percent;
  };
  const std::vector<Case> cases = {
      {19.5, 19.25, 1950, 1925, (19.25 - 19.5) / 19.5 * 100},
      {6096, 6127, 6096, 6127, (6127.0 - 6096) / 6096 * 100},
      {0, 7, 1, 1, 0},      // nothing drawn: the axis is left as it is
      {0.1, 7, 1, 1, 0},    // 0.1 or less counts as nothing
      {-5, 7, 1, 1, 0},
      {0.11, 0.12, 11, 12, (0.12 - 0.11) / 0.11 * 100},
      {10, 10.005, 10, 10.005, 0.05},  // 0.005 from whole is whole enough
      {2.5, 3, 25, 30, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.drawn << " / " << c.measured);
    const zel::AxisCalibration a = zel::axis_calibration(c.drawn, c.measured);
    EXPECT_NEAR(a.drawn, c.sent_drawn, 1e-9);
    EXPECT_NEAR(a.measured, c.sent_measured, 1e-9);
    EXPECT_NEAR(a.percent, c.percent, 1e-9);
  }
  EXPECT_EQ(zel::calibrate_command(1950, 1925, 1, 1), esc("ccalibrate;1950;1925;1;1:"));
  EXPECT_EQ(zel::calibration_question(-1.282, 0).toStdString(), "-1.28 % change in x and 0.00 % change in y.  Continue?");
}

TEST(Calibration, UnitsAndSizesTheDigitizeBoxesAccept) {
  EXPECT_EQ(zel::unit_factor("inch"), 1016.0);
  EXPECT_EQ(zel::unit_factor("mm"), 40.0);
  for (const char* refused : {"Inch", "MM", " inch", "cm", ""}) EXPECT_FALSE(zel::unit_factor(refused)) << refused;
  EXPECT_EQ(zel::square_size("1"), 1.0);
  EXPECT_EQ(zel::square_size("6,5"), 6.5);
  for (const char* refused : {"0.99", "0", "-6", "six"}) EXPECT_FALSE(zel::square_size(refused)) << refused;
}

TEST(Calibration, CurrentCalibrationFromTheModelTable) {
  EXPECT_EQ(zel::model_cal_table().size(), 35u);
  for (const auto& row : zel::model_cal_table()) {
    EXPECT_GE(row.x_base, 3688);
    EXPECT_LE(row.y_base, 21666);
  }
  EXPECT_EQ(zel::current_calibration_text("ZC24", 34u * 8000u, 22u * 8000u), "1.000, 1.000");
  EXPECT_EQ(zel::current_calibration_text("ZC24", 34u * 8080u, 22u * 7960u), "1.010, 0.995");
  EXPECT_EQ(zel::current_calibration_text("zc24", 1, 1), "no info *zc24*");
}

TEST(Calibration, ManualModeSendsTheTypedNumbersMadeWholeAndResets) {
  struct Case {
    const char* answer;
    Commands tail;
  };
  const std::vector<Case> cases = {
      {"yes", {esc("ccalibrate;1950;1925;1;1"), esc("r")}},
      {"no", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Window w;
    w.cutter.model->set_calibration(34u * 8080u, 22u * 7960u);
    w.dialogs.answers = {c.answer};
    bool shrunk = false;
    w.frm.modal_step = [&](TCalibrateFrm& f) {
      shrunk = f.height() == f.manual_height() && f.manual_height() < f.designed_height();
      QTimer::singleShot(0, &f, [&f] {
        f.XDrawn->setText("19.5");
        f.XMeasured->setText("19.25");
        f.YDrawn->setText("0");
        f.YMeasured->setText("7");
        f.OKButton->click();
      });
      return f.exec();
    };
    const uint64_t mark = w.cutter.mark();
    w.frm.run(false);

    EXPECT_TRUE(shrunk);
    EXPECT_EQ(w.frm.curcal->text(), "1.010, 0.995");
    const Commands expected = plus(plus({esc("vmodel")}, constant_reads()), c.tail);
    EXPECT_EQ(received(w.cutter, mark, expected.size()), expected);
    EXPECT_EQ(w.dialogs.texts(), QStringList{"-1.28 % change in x and 0.00 % change in y.  Continue?"});
  }
}

TEST(Calibration, ManualModeCancelledOrUnknownModelSendsNothing) {
  Window w;
  w.cutter.model->set_variable("model", "XQ900");
  w.frm.modal_step = [](TCalibrateFrm& f) {
    QTimer::singleShot(0, &f, [&f] { f.CancelButton->click(); });
    return f.exec();
  };
  const uint64_t mark = w.cutter.mark();
  w.frm.run(false);
  EXPECT_EQ(w.frm.curcal->text(), "no info *XQ900*");
  EXPECT_EQ(w.cutter.since(mark), Commands{esc("vmodel")});
  EXPECT_TRUE(w.dialogs.shown.empty());
}

TEST(Calibration, DigitizeMeasuresThePrintedSquareFitsItAndSendsTheCounts) {
  Window w;
  zel::TCalToPrintForm picture;
  w.frm.picture = &picture;
  // "Inch" is refused, a size below 1 asked again; no preview; Yes to the percentages.
  w.dialogs.answers = {"Inch", "inch", "0.5", "6", "6", "no", "yes"};

  // The cutter's counts for the printed square, loaded 0.3 degrees askew, on a cutter whose X
  // counts run 0.5 % long and Y counts 0.4 % short.
  const double angle = 0.3 * std::numbers::pi / 180, sx = 1.005, sy = 0.996;
  const long x0 = 1000, y0 = -2000;
  auto corner = [&](double x, double y) {
    const double tx = x * std::cos(angle) - y * std::sin(angle), ty = x * std::sin(angle) + y * std::cos(angle);
    return std::to_string(std::lround(x0 + tx * sx)) + "," + std::to_string(std::lround(y0 + ty * sy));
  };
  const std::vector<std::string> corners = {corner(0, 0), corner(6096, 0), corner(6096, 6096)};
  size_t asked = 0;
  bool picture_shown = true;
  // Each corner is asked for once the cutter has the move before it (sent without a reply).
  const std::vector<std::string> moves = {"ap0pg0pd;", "pg0pr6096,0;", "pr0,6096;"};
  uint64_t mark = 0;
  w.dialogs.on_message = [&](const QString&) {
    picture_shown = picture_shown && picture.isVisible();
    if (asked >= corners.size()) return;
    const Commands got = received(w.cutter, mark, 0, moves[asked]);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back(), moves[asked]);
    // The operator jogs the carriage onto the corner.
    w.cutter.model->set_variable("position", corners[asked++]);
  };
  mark = w.cutter.mark();
  w.frm.run(true);

  ASSERT_EQ(asked, 3u);
  EXPECT_TRUE(picture_shown);
  EXPECT_FALSE(picture.isVisible());
  EXPECT_EQ(w.dialogs.shown_kind(zel::Dialogs::Kind::Input), 5);
  EXPECT_EQ(w.frm.Xentered->text(), "6");
  EXPECT_EQ(w.frm.XMeasured->text(), "6096");
  EXPECT_EQ(w.frm.YMeasured->text(), "6096");
  const long x_drawn = w.frm.XDrawn->text().toLong(), y_drawn = w.frm.YDrawn->text().toLong();
  // Whole counts of the square with the rotation taken out (unequal axis scales shear it a little).
  EXPECT_NEAR(x_drawn, 6096 * sx, 2.5);
  EXPECT_NEAR(y_drawn, 6096 * sy, 2.5);
  EXPECT_NEAR(w.frm.Rotation->text().toDouble(), 0.3, 0.01);
  EXPECT_EQ(w.frm.Rotation->text().section('.', 1).size(), 6);
  EXPECT_EQ(w.frm.height(), w.frm.designed_height());
  zel::test::keep_picture(w.frm, "calibration-digitize");
  zel::test::keep_picture(picture, "calibration-picture");

  const QStringList texts = w.dialogs.texts();
  EXPECT_TRUE(texts.contains("Load media with printed form and move joystick to lower right corner\r\nof printed "
                             "square and click ok (min x, min y)"));
  EXPECT_TRUE(texts.contains("Move joystick to upper left corner\r\nof printed square and click ok (max x, max y)"));
  EXPECT_TRUE(texts.contains("Preview calibration numbers?"));

  const Commands expected = plus(plus({esc("vmodel")}, constant_reads()),
                                 {esc("wmode;draw"), esc("wjog;1"), "ap0pg0pd;", esc("vposition"), "pg0pr6096,0;",
                                  esc("vposition"), "pr0,6096;", esc("vposition"), "pr-6096,-6096,-100,0;",
                                  esc("ccalibrate;" + std::to_string(x_drawn) + ";6096;" + std::to_string(y_drawn) +
                                      ";6096"),
                                  esc("r")});
  EXPECT_EQ(received(w.cutter, mark, expected.size()), expected);
}

TEST(Calibration, DigitizeInMillimetresWithAPreviewTheOperatorCancels) {
  Window w;
  w.dialogs.answers = {"mm", "150", "100.5", "yes"};
  bool previewed_full = false;
  w.frm.modal_step = [&](TCalibrateFrm& f) {
    previewed_full = f.height() == f.designed_height();
    return int(QDialog::Rejected);
  };
  const uint64_t mark = w.cutter.mark();
  w.frm.run(true);
  EXPECT_TRUE(previewed_full);
  EXPECT_EQ(w.frm.XMeasured->text(), "6000");
  EXPECT_EQ(w.frm.YEntered->text(), "100.5");
  EXPECT_EQ(w.frm.YMeasured->text(), "4020");
  // The simulated moves are exact: the fit finds the square as drawn, give or take the count
  // its truncation may lose.
  EXPECT_NEAR(w.frm.XDrawn->text().toLong(), 6000, 1);
  EXPECT_NEAR(w.frm.YDrawn->text().toLong(), 4020, 1);
  const Commands all = received(w.cutter, mark, 1 + constant_reads().size() + 9);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "pr-6000,-4020,-100,0;") << "nothing is sent after a cancelled preview";
}
