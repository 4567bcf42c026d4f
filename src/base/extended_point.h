#pragma once

namespace zel {

// One plot point with extended-precision coordinates.
class TExtendedPointClass {
 public:
  TExtendedPointClass() = default;
  TExtendedPointClass(long double x_, long double y_) : x(x_), y(y_) {}

  long double x = 0;
  long double y = 0;
};

}  // namespace zel
