/*
 * Implements the line sensor accessors as thin calls on a held variable access object. Single
 * values go straight through. A pair is handled as its x variable plus the y variable that the
 * catalogue names for it. `sensorsize` is one wire string that is split into two numbers when read
 * and built from two numbers when written.
 */
#include "panels/line_menu_access.h"

#include "link/port_out.h"
#include "base/utils.h"

namespace zel {

namespace {

// Falls back to one default-constructed spec when the catalogue lacks the name, so callers can
// take `y_name` or the limits without a null check.
const VariableSpec& known(std::string_view name) {
  static const VariableSpec none{};
  const VariableSpec* v = find_variable(name);
  return v ? *v : none;
}

}  // namespace

long TLineMenuAccess::read_value(std::string_view name) const { return access_.read_integer(name); }

void TLineMenuAccess::write_value(std::string_view name, long wire) { access_.write_integer(name, wire); }

WirePoint TLineMenuAccess::read_pair(std::string_view x_name) const {
  WirePoint p;
  p.x = access_.read_integer(x_name);
  TPortOut* link = access_.link();
  // Without an open link only x is read; y keeps whatever a default `WirePoint` holds.
  if (link && link->is_open()) p.y = access_.read_integer(known(x_name).y_name);
  return p;
}

void TLineMenuAccess::write_pair(std::string_view x_name, WirePoint wire) {
  access_.write_integer(x_name, wire.x);
  // The y variable is written after x, keeping the x-before-y order of every pair write.
  access_.write_integer(known(x_name).y_name, wire.y);
}

WirePoint TLineMenuAccess::read_sensor_size() const { return parse_comma_pair(access_.read_wire("sensorsize")); }

void TLineMenuAccess::write_sensor_size(WirePoint wire) {
  const VariableSpec& v = known("sensorsize");
  // Both sizes are kept within the limits of the single `sensorsize` spec before being sent as one
  // two-part value.
  access_.write_wire("sensorsize", std::to_string(limited(v, wire.x)), std::to_string(limited(v, wire.y)));
}

std::string TLineMenuAccess::shown_length(long wire, bool metric) { return device_text(wire, 3, metric); }

long TLineMenuAccess::typed_length(std::string_view text, bool metric) { return units_to_device(text, metric); }

TLineMenuAccess& line_menu_access() {
  static TLineMenuAccess access;
  return access;
}

}  // namespace zel
