#pragma once
// Axis calibration (diagnostic 07) without its window: the model table and the current factors,
// the percentages and the whole numbers sent, the question and the command, the unit and size
// rules of the digitize mode and its fit of the measured square. The calibration window and
// zelctl's "calibrate" both run these.
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panels/catalogue.h"

namespace zel {

class Dialogs;

// A model's base values: the factory calibration constants divided by 34 (X) and 22 (Y) read
// as these for a cutter that draws true.
struct ModelCal {
  const char* model;
  int x_base;
  int y_base;
};
const std::vector<ModelCal>& model_cal_table();
// The first row whose model code equals `model` exactly; nullptr when none does.
const ModelCal* find_model_cal(std::string_view model);

// What "Current Calibration" shows: "cx, cy" with 3 decimals, or "no info *" + model + "*".
std::string current_calibration_text(std::string_view model, uint32_t x_constant, uint32_t y_constant);
// The same from the cutter: its model and, for a known model, its two constants.
std::string read_current_calibration(const TVariableAccess& access);

// One axis as sent: a drawn value of 0.1 or less sends 1 and 1 and shows 0 %; the two numbers
// are then multiplied by ten together until both are whole (19.5 and 19.25 send 1950 and 1925).
struct AxisCalibration {
  double drawn = 1;
  double measured = 1;
  double percent = 0;
};
AxisCalibration axis_calibration(double drawn, double measured);

// x-percentage + " % change in x and " + y-percentage + " % change in y.  Continue?"
QString calibration_question(double x_percent, double y_percent);

// From the four numbers on: the question, and on Yes the calibrate command, a second's pause
// and the reset. `terminal_mode_on` runs before the link is used (the desktop program shows the
// cutter's answer in its terminal).
enum class CalibrateOutcome { sent, declined, no_link };
struct CalibrateRun {
  std::function<void()> terminal_mode_on;
  std::chrono::milliseconds settle{1000};  // between the command and the reset
};
CalibrateOutcome send_calibration(const TVariableAccess& access, Dialogs& dialogs, double x_drawn, double x_measured,
                                  double y_drawn, double y_measured, const CalibrateRun& run = {});

// ----- digitize mode --------------------------------------------------------------------------------
// Plotter units per unit for the answer of the Units box: exactly "inch" or "mm", else nothing.
std::optional<double> unit_factor(const QString& answer);
// A printed-square size that the size box accepts (at least 1).
std::optional<double> square_size(const QString& answer);

// The fit of the measured corners of an X by Y square (plotter units): lower right, upper right
// and upper left, in position counts.
struct SquareFit {
  long x_drawn = 0;  // counts between the corners with the rotation taken out
  long y_drawn = 0;
  long double rotation_degrees = 0;
};
SquareFit fit_printed_square(long x, long y, WirePoint lower_right, WirePoint upper_right, WirePoint upper_left);

}  // namespace zel
