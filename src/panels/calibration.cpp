/*
 * Holds the dialog-free steps of axis calibration. These are the model table and the current
 * factors read from the cutter, the conversion of drawn and measured values into whole numbers and
 * a percentage, the confirm-then-send sequence, and the unit and size rules and three-corner fit
 * used in digitize mode. send_calibration asks first and touches the link only after a Yes.
 * fit_printed_square maps an ideal square onto the digitized corners through the same solver the
 * drawing output uses.
 */
#include "panels/calibration.h"

#include <cmath>
#include <numbers>

#include "base/hpgl_output.h"
#include "base/units.h"
#include "base/utils.h"
#include "panels/tool_link.h"
#include "platform/dialogs.h"

namespace zel {

const std::vector<ModelCal>& model_cal_table() {
  // Rows of our own for the family's model codes (cutting width in inches; "S" the safety-cover
  // models, "R" the roll-fed ones). Models built on the same drive share their base values.
  static const std::vector<ModelCal> table = {
      {"ZC15", 8000, 8000},   {"ZC15S", 8000, 8000},   {"ZC24", 8000, 8000},   {"ZC24S", 8000, 8000},
      {"ZC24R", 8000, 7936},  {"ZC30", 8000, 7936},    {"ZC30S", 8000, 7936},  {"ZC30R", 8000, 7936},
      {"ZC36", 10240, 7936},  {"ZC36S", 10240, 7936},  {"ZC36R", 10240, 7936}, {"ZC42", 10240, 10160},
      {"ZC42S", 10240, 10160}, {"ZC48", 10240, 10160}, {"ZC48S", 10240, 10160}, {"ZC48R", 10240, 10160},
      {"ZC54", 12700, 10160}, {"ZC54S", 12700, 10160}, {"ZC60", 12700, 10160}, {"ZC60S", 12700, 10160},
      {"ZC60R", 12700, 12288}, {"ZC64", 12700, 12288}, {"ZC64S", 12700, 12288}, {"ZC72", 16256, 12288},
      {"ZC72S", 16256, 12288}, {"ZC72R", 16256, 12288}, {"ZL12", 3688, 5080},  {"ZL12S", 3688, 5080},
      {"ZL15", 4064, 5080},   {"ZL15S", 4064, 5080},   {"ZP48", 18288, 16256}, {"ZP54", 18288, 16256},
      {"ZP60", 21666, 18288}, {"ZP64", 21666, 18288},  {"ZP72", 21666, 21666},
  };
  return table;
}

const ModelCal* find_model_cal(std::string_view model) {
  // This is a linear scan with exact, case-sensitive matching, so the first equal row wins.
  for (const ModelCal& row : model_cal_table())
    if (model == row.model) return &row;
  return nullptr;
}

std::string current_calibration_text(std::string_view model, uint32_t x_constant, uint32_t y_constant) {
  const ModelCal* row = find_model_cal(model);
  if (!row) return "no info *" + std::string(model) + "*";
  // For a constant of 272000 on a base of 8000, 272000 / 34 / 8000 gives "1.000".
  const double cx = static_cast<double>(x_constant) / 34.0 / row->x_base;
  const double cy = static_cast<double>(y_constant) / 22.0 / row->y_base;
  return format_fixed(3, cx) + ", " + format_fixed(3, cy);
}

std::string read_current_calibration(const TVariableAccess& access) {
  const std::string model = access.read_wire("model");
  // An unknown model skips both constant reads and yields "no info *model*".
  if (!find_model_cal(model)) return current_calibration_text(model, 0, 0);
  const uint32_t x = access.read_calibration_constant(calibration_x_address);
  const uint32_t y = access.read_calibration_constant(calibration_y_address);
  return current_calibration_text(model, x, y);
}

AxisCalibration axis_calibration(double drawn, double measured) {
  AxisCalibration a;
  if (drawn <= 0.1) return a;
  a.drawn = drawn;
  a.measured = measured;
  // For 19.5 and 19.25 the percentage is -0.25 / 19.5 × 100 ≈ -1.28.
  a.percent = (measured - drawn) / drawn * 100;
  // The 1e-7 nudge makes values such as 1924.9999999 count as whole, and a gap within 0.01 passes.
  auto not_whole = [](double v) { return std::fabs(v - std::trunc(v + 1e-7)) > 0.01; };
  // Every double from 2^53 up is whole, so this ends (after at most about 330 steps).
  while (not_whole(a.drawn) || not_whole(a.measured)) {
    a.drawn *= 10;
    a.measured *= 10;
  }
  return a;
}

QString calibration_question(double x_percent, double y_percent) {
  return QString::fromStdString(format_fixed(2, x_percent) + " % change in x and " + format_fixed(2, y_percent) +
                                " % change in y.  Continue?");
}

CalibrateOutcome send_calibration(const TVariableAccess& access, Dialogs& dialogs, double x_drawn, double x_measured,
                                  double y_drawn, double y_measured, const CalibrateRun& run) {
  const AxisCalibration x = axis_calibration(x_drawn, x_measured);
  const AxisCalibration y = axis_calibration(y_drawn, y_measured);
  // The question comes before anything else, so declining leaves the link untouched.
  if (!dialogs.yes_no(calibration_question(x.percent, y.percent))) return CalibrateOutcome::declined;
  if (run.terminal_mode_on) run.terminal_mode_on();
  if (!tool_link_ready(access)) return CalibrateOutcome::no_link;
  set_reply_timeout(access, std::chrono::seconds(5));
  // The cutter's answer is not awaited: it rewrites its constants and is then reset.
  send_text(access, calibrate_command(x.drawn, x.measured, y.drawn, y.measured));
  // The reset follows only after run.settle (1 s by default), giving the cutter time to store its
  // constants.
  pause_until(Deadline(run.settle));
  send_text(access, reset_command);
  return CalibrateOutcome::sent;
}

std::optional<double> unit_factor(const QString& answer) {
  if (answer == "inch") return device_units_per_inch;
  // Millimetres use a tenth of the per-centimetre units.
  if (answer == "mm") return device_units_per_cm / 10;
  return std::nullopt;
}

std::optional<double> square_size(const QString& answer) {
  const double size = parse_number(answer);
  if (size >= 1) return size;
  return std::nullopt;
}

SquareFit fit_printed_square(long x, long y, WirePoint lower_right, WirePoint upper_right, WirePoint upper_left) {
  THpglOutput fit;
  fit.drawing.ref = CalPoint(0, 0);
  // The ideal square is given as ref (0,0), skew (x,0) and stretch (x,y), matched in that order to
  // the lower-right, upper-right and upper-left corners.
  fit.drawing.skew = CalPoint(x, 0);
  fit.drawing.stretch = CalPoint(x, y);
  fit.digitize.ref = CalPoint(lower_right.x, lower_right.y);
  fit.digitize.skew = CalPoint(upper_right.x, upper_right.y);
  fit.digitize.stretch = CalPoint(upper_left.x, upper_left.y);
  fit.digitize.offset = CalPoint(0, 0);
  fit.iterate = true;
  CalPointSet u;
  fit.Solve(u);
  // Whole counts; a fit that produced no number at all gives 0 rather than an undefined value.
  auto whole = [](long double v) {
    v = std::trunc(std::fabs(v));
    return std::isfinite(v) && v < 1e18L ? static_cast<long>(v) : 0L;
  };
  SquareFit r;
  // The differences are taken as absolute values and truncated. A non-finite or huge difference
  // gives 0.
  r.x_drawn = whole(u.stretch.x - u.ref.x);
  r.y_drawn = whole(u.stretch.y - u.ref.y);
  // The solver's rotate is in radians and is converted here to degrees; a non-finite result
  // becomes 0.
  r.rotation_degrees = fit.rotate * 180 / std::numbers::pi_v<long double>;
  if (!std::isfinite(r.rotation_degrees)) r.rotation_degrees = 0;
  return r;
}

}  // namespace zel
