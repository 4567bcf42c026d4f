#pragma once
// The three-point fit of calibrate-to-printer: the rotation and the two axis scales that carry
// drawn reference points (plotter units) onto the same points measured on the cutter (position
// counts). A pure computation in 80-bit extended precision; every step writes a trace line.
#include <functional>
#include <string>

#include "base/extended_point.h"

namespace zel {

using CalPoint = TExtendedPointClass;

// Five points in a fixed order. In a polar set (ToPolar) `skew` and `stretch` hold
// (x = radius, y = angle in radians) of their displacement from `ref`.
struct CalPointSet {
  CalPoint spare;    // carried along, never read
  CalPoint ref;      // origin of the fit
  CalPoint skew;     // the direction ref -> skew fixes the rotation
  CalPoint stretch;  // its offsets from ref fix the two scales
  CalPoint offset;   // a free vector carried through the fitted rotation and scales
};

class THpglOutput {
 public:
  CalPointSet drawing;   // plotter units
  CalPointSet digitize;  // cutter position counts
  long double scaleX = 0;
  long double scaleY = 0;
  long double rotate = 0;  // radians
  // true: estimate the scales and refine all three numbers; false: rotation only, scales 1.
  bool iterate = false;

  // Receives every trace line; unset, the lines go to the program log with a time stamp.
  std::function<void(const std::string&)> trace;

  static CalPointSet ToPolar(const CalPointSet& source, long double scale_x, long double scale_y);
  static CalPointSet FromPolar(const CalPointSet& polar, long double rotation, long double scale_x,
                               long double scale_y);
  // How far the drawn points, turned and scaled so, miss the measured ones. Valid inside Solve.
  long double MatchError(long double rotation, long double scale_x, long double scale_y) const;
  // The fit: sets rotate, scaleX, scaleY and drawing.offset; `unrotated` receives the measured
  // points with the rotation taken out about digitize.ref.
  void Solve(CalPointSet& unrotated);
  // Refinement passes of the last Solve (0 with iterate off).
  int iterations() const { return count_; }

  static constexpr int kMaxPasses = 500;

 private:
  enum class Searched { rotation, scale_x, scale_y };
  void SearchRotate();
  void SearchScaleX();
  void SearchScaleY();
  long double bisect(Searched what, long double low, long double high, long double step) const;
  void log(const std::string& line) const;
  void log_set(const char* header, const CalPointSet& set, bool polar) const;

  CalPointSet drawn_polar_;
  int count_ = 0;
};

}  // namespace zel
