/*
 * Converts between the cutter's device units and lengths shown in inches or centimetres. The
 * factor for each unit comes from device_units_per. The current unit is read from the program
 * settings. Text-to-device conversions round halves to the even neighbour.
 */
#include "base/units.h"

#include <cmath>
#include <limits>

#include "base/option.h"
#include "base/utils.h"

namespace zel {

namespace {

// Halves go to the even neighbour (the default rounding mode of the FPU).
double round_half_even(double x) { return std::nearbyint(x); }

}  // namespace

// The settings are read on every call, so a change of units applies at once.
bool metric_units() { return program_settings().metric(); }

double device_units_per(bool metric) { return metric ? device_units_per_cm : device_units_per_inch; }

const char* length_unit_label(bool metric) { return metric ? "cm" : "Inches"; }

const char* length_unit_name(bool metric) { return metric ? "cm" : "inch"; }

double device_to_units(long v, bool metric) { return static_cast<double>(v) / device_units_per(metric); }

long units_to_device(std::string_view text, bool metric) {
  // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
  const double v = round_half_even(parse_number(text) * device_units_per(metric));
  // Products beyond the range of long saturate to its limits instead of overflowing the cast.
  if (v >= static_cast<double>(std::numeric_limits<long>::max())) return std::numeric_limits<long>::max();
  if (v <= static_cast<double>(std::numeric_limits<long>::min())) return std::numeric_limits<long>::min();
  return static_cast<long>(v);
}

std::string device_text(long v, int decimals, bool metric) {
  return format_fixed(decimals, device_to_units(v, metric));
}

std::string scaled_device_text(std::string_view text, bool metric, int decimals, double scale) {
  // The scale applies to the parsed number before it is divided by the device factor.
  return format_fixed(decimals, scale * parse_number(text) / device_units_per(metric));
}

std::string display_to_device_text(std::string_view text, bool metric, double scale) {
  // This is the inverse of scaled_device_text. It divides by the scale, converts to device units
  // and rounds to a whole device unit without clamping.
  return format_fixed(0, round_half_even(parse_number(text) / scale * device_units_per(metric)));
}

}  // namespace zel
