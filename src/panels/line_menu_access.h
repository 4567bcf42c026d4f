#pragma once
// The line sensor variables' accessors, hosted by the Line Sensor Menu object. Reads return
// whole wire values (pairs as a point); writes take whole wire values, keep them inside the
// variable's limits and exchange, x before y.
#include <string_view>

#include "panels/catalogue.h"

namespace zel {

class TLineMenuAccess {
 public:
  explicit TLineMenuAccess(TPortOut* fixed_link = nullptr) : access_(fixed_link) {}
  virtual ~TLineMenuAccess() = default;

  long read_value(std::string_view name) const;
  void write_value(std::string_view name, long wire);

  // A pair kept as two variables, named by its x variable. The y variable is read only while a
  // link is open.
  WirePoint read_pair(std::string_view x_name) const;
  void write_pair(std::string_view x_name, WirePoint wire);

  // `sensorsize`: one variable holding both sizes.
  WirePoint read_sensor_size() const;
  void write_sensor_size(WirePoint wire);

  // `skewpoint` (items Off, On) and the scan directions (items "+X, +Y" ...).
  int read_index(std::string_view name) const { return access_.read_index(name); }
  void write_index(std::string_view name, int index) { access_.write_index(name, index); }

  // Line lengths shown in the display unit with 3 decimals, and typed text back to wire units.
  static std::string shown_length(long wire, bool metric);
  static long typed_length(std::string_view text, bool metric);

  TVariableAccess& access() { return access_; }

 private:
  TVariableAccess access_;
};

// The process's one host of these accessors until the Line Sensor Menu window exists.
TLineMenuAccess& line_menu_access();

}  // namespace zel
