/*
 * Fits the rotation and two axis scales that carry the drawn reference points onto the measured
 * ones. Solve makes a first guess from the ref-to-skew angle and the stretch offsets. With iterate
 * on, it refines rotate, scaleX and scaleY in turn by bisection on MatchError, until a pass barely
 * moves them or the pass limit is hit. ToPolar and FromPolar convert between point sets and
 * radius/angle form, and drawn_polar_ holds the drawing in that form during the search. Every step
 * is reported through log.
 */
#include "base/hpgl_output.h"

#include <cmath>
#include <numbers>

#include "base/log_output.h"
#include "base/utils.h"

namespace zel {

namespace {

using Real = long double;

constexpr Real kPi = std::numbers::pi_v<Real>;
// The rotation search spans the current angle plus or minus this; the scale search spans the
// current scale divided and multiplied by kScaleRange, e.g. 1 gives 0.8333 to 1.2.
constexpr Real kRotateHalfRange = 0.034906585039886591538L;  // 2 degrees
constexpr Real kRotateProbe = 0.001L;
constexpr Real kScaleProbe = 0.0001L;
constexpr Real kScaleRange = 1.2L;
// Bisection stops at this width: the 0.0698-radian rotation interval needs about 30 halvings.
constexpr Real kWidth = 1e-10L;
// A pass ends the refinement once it moves rotate by no more than this and each scale by no more
// than kScaleSettled.
constexpr Real kRotateSettled = 1e-9L;
constexpr Real kScaleSettled = 1e-5L;

// The trace shows numbers as the general float text; 17 digits of a double say all it can.
std::string text(Real x) { return format_general(static_cast<double>(x)); }

Real length(Real dx, Real dy) { return std::sqrt(dx * dx + dy * dy); }

}  // namespace

// Each displacement from ref is divided by its axis scale before its radius and angle are taken;
// offset is left at its default.
CalPointSet THpglOutput::ToPolar(const CalPointSet& source, Real scale_x, Real scale_y) {
  CalPointSet p;
  p.spare = source.spare;
  p.ref = source.ref;
  auto polar = [&](const CalPoint& q) {
    const Real dx = (q.x - source.ref.x) / scale_x;
    const Real dy = (q.y - source.ref.y) / scale_y;
    return CalPoint(length(dx, dy), std::atan2(dy, dx));
  };
  p.skew = polar(source.skew);
  p.stretch = polar(source.stretch);
  return p;
}

// Adds rotation to each angle, scales each axis and adds ref back, giving absolute coordinates
// again.
CalPointSet THpglOutput::FromPolar(const CalPointSet& polar, Real rotation, Real scale_x, Real scale_y) {
  CalPointSet c;
  c.spare = polar.spare;
  c.ref = polar.ref;
  auto cartesian = [&](const CalPoint& q) {
    return CalPoint(polar.ref.x + scale_x * q.x * std::cos(q.y + rotation),
                    polar.ref.y + scale_y * q.x * std::sin(q.y + rotation));
  };
  c.skew = cartesian(polar.skew);
  c.stretch = cartesian(polar.stretch);
  return c;
}

// Sums the misses of skew and stretch; it reads drawn_polar_, which only Solve fills.
Real THpglOutput::MatchError(Real rotation, Real scale_x, Real scale_y) const {
  const CalPointSet t = FromPolar(drawn_polar_, rotation, scale_x, scale_y);
  const CalPointSet& d = digitize;
  return length((d.skew.x - d.ref.x) - t.skew.x, (d.skew.y - d.ref.y) - t.skew.y) +
         length((d.stretch.x - d.ref.x) - t.stretch.x, (d.stretch.y - d.ref.y) - t.stretch.y);
}

// Each step compares the error just below and just above the midpoint (mid ± step) and keeps the
// half on the lower side. It returns 0 when the interval starts no wider than kWidth.
Real THpglOutput::bisect(Searched what, Real low, Real high, Real step) const {
  auto error_at = [&](Real v) {
    switch (what) {
      case Searched::rotation:
        return MatchError(v, scaleX, scaleY);
      case Searched::scale_x:
        return MatchError(rotate, v, scaleY);
      case Searched::scale_y:
        break;
    }
    return MatchError(rotate, scaleX, v);
  };
  Real mid = 0;
  while (high - low > kWidth) {
    const Real next = (low + high) / 2;
    // Beyond about 1e9 no number lies between two neighbours 1e-10 apart: stop rather than
    // halve the same interval for ever.
    if (!(next > low && next < high)) break;
    mid = next;
    if (error_at(mid - step) < error_at(mid + step))
      high = mid;
    else
      low = mid;
  }
  return mid;
}

// The two values not searched are read from the members, so each search uses the latest result of
// the ones before it.
void THpglOutput::SearchRotate() {
  rotate = bisect(Searched::rotation, rotate - kRotateHalfRange, rotate + kRotateHalfRange, kRotateProbe);
}

void THpglOutput::SearchScaleX() {
  scaleX = bisect(Searched::scale_x, scaleX / kScaleRange, scaleX * kScaleRange, kScaleProbe);
}

void THpglOutput::SearchScaleY() {
  scaleY = bisect(Searched::scale_y, scaleY / kScaleRange, scaleY * kScaleRange, kScaleProbe);
}

void THpglOutput::log(const std::string& line) const {
  if (trace)
    trace(line);
  else
    log_output().write(line, true, true);
}

// Polar sets skip ref and offset, which ToPolar copies or leaves unset.
void THpglOutput::log_set(const char* header, const CalPointSet& set, bool polar) const {
  log(header);
  auto point = [this](const char* name, const CalPoint& p) { log(std::string(name) + text(p.x) + "," + text(p.y)); };
  if (!polar) point("ref ", set.ref);
  point("skew ", set.skew);
  point("stretch ", set.stretch);
  if (!polar) point("offset ", set.offset);
}

void THpglOutput::Solve(CalPointSet& unrotated) {
  log("hpgl.init");
  // The rotation is the measured ref-to-skew angle minus this drawn one, e.g. measured 0.01
  // against drawn 0 gives rotate 0.01.
  const Real angle_of_ref = std::atan2(drawing.skew.y - drawing.ref.y, drawing.skew.x - drawing.ref.x);
  CalPointSet p = ToPolar(digitize, 1, 1);
  rotate = p.skew.y - angle_of_ref;
  CalPointSet u = FromPolar(p, -rotate, 1, 1);
  count_ = 0;

  if (!iterate) {
    scaleX = 1;
    scaleY = 1;
  } else {
    log("prelim rotate " + text(rotate));
    const Real drawn_x = drawing.stretch.x - drawing.ref.x;
    const Real drawn_y = drawing.stretch.y - drawing.ref.y;
    // A drawn offset of 10 units or less is too small to divide by, so that axis keeps scale 1.
    scaleX = std::fabs(drawn_x) <= 10 ? 1 : (u.stretch.x - digitize.ref.x) / drawn_x;
    scaleY = std::fabs(drawn_y) <= 10 ? 1 : (u.stretch.y - digitize.ref.y) / drawn_y;
    p = ToPolar(digitize, scaleX, scaleY);
    rotate = p.skew.y - angle_of_ref;
    log("iter 0 rotate " + text(rotate) + " scale.x " + text(scaleX) + " scale.y " + text(scaleY));
    drawn_polar_ = ToPolar(drawing, 1, 1);

    // Seeded so the first settle check always fails.
    Real prev_rotate = rotate + 1, prev_x = 2, prev_y = 2;
    for (;;) {
      if (std::fabs(prev_rotate - rotate) <= kRotateSettled && std::fabs(prev_x - scaleX) <= kScaleSettled &&
          std::fabs(prev_y - scaleY) <= kScaleSettled)
        break;
      // After kMaxPasses passes the next increment breaks, so iterations() reads 501 when the fit
      // never settled.
      if (++count_ > kMaxPasses) break;
      prev_rotate = rotate;
      prev_x = scaleX;
      prev_y = scaleY;
      SearchRotate();
      SearchScaleX();
      SearchScaleY();
      // This line logs rotate in degrees; every other line logs radians.
      log("iter " + std::to_string(count_) + " rotate " + text(rotate * 180 / kPi) + " scale.x " + text(scaleX) +
          " scale.y " + text(scaleY));
    }
    u = FromPolar(ToPolar(digitize, 1, 1), -rotate, 1, 1);
  }

  const Real r = length(digitize.offset.x, digitize.offset.y);
  const Real a = std::atan2(digitize.offset.y, digitize.offset.x) + rotate;
  // The measured offset is turned by rotate, and each axis is then multiplied by its scale.
  drawing.offset = CalPoint(std::cos(a) * scaleX * r, std::sin(a) * scaleY * r);
  unrotated = u;

  log("angleofref " + text(angle_of_ref));
  log_set("drawing ", drawing, false);
  log_set("digitize ", digitize, false);
  log_set("polar ", ToPolar(digitize, 1, 1), true);
  log_set("unrotated ", u, false);
  log("rotate " + text(rotate));
  log("scale.x " + text(scaleX));
  log("scale.y " + text(scaleY));
  log("iter " + std::to_string(count_));
}

}  // namespace zel
