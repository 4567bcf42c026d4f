#pragma once
// The Units setting (English: inches, Metric: cm) applied to lengths: the one conversion between
// the cutter's device units and what the operator reads and types. Every window and zelctl's
// display forms go through these, so a length reads the same wherever it is shown.
#include <string>
#include <string_view>

namespace zel {

inline constexpr double device_units_per_inch = 1016.0;
inline constexpr double device_units_per_cm = 400.0;

// The Units setting: Metric.
bool metric_units();

double device_units_per(bool metric);
// The unit as the windows label a length box: "Inches" or "cm".
const char* length_unit_label(bool metric);
// The unit as zelctl names it in its JSON output: "inch" or "cm".
const char* length_unit_name(bool metric);

double device_to_units(long v, bool metric);
// Typed text in the operator's unit to device units; halves go to the even neighbour.
long units_to_device(std::string_view text, bool metric);
std::string device_text(long v, int decimals, bool metric);
// A reply of `scale` device units per count, shown in the operator's unit with `decimals`.
std::string scaled_device_text(std::string_view text, bool metric, int decimals, double scale);
// Typed text in the operator's unit back to whole counts of `scale` device units.
std::string display_to_device_text(std::string_view text, bool metric, double scale);

}  // namespace zel
