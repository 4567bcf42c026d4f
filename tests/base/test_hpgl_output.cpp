// The three-point fit from tables of drawn and measured points: what it finds, what it leaves at
// 1 or 0, what it writes to its trace, and that degenerate input ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/hpgl_output.h"
#include "base/utils.h"

using zel::CalPoint;
using zel::CalPointSet;
using zel::THpglOutput;
using Real = long double;

namespace {

constexpr Real kDegree = std::numbers::pi_v<Real> / 180;

// The calibration square: ref at the origin, skew along X, stretch at the far corner.
CalPointSet square(Real x, Real y) {
  CalPointSet s;
  s.skew = CalPoint(x, 0);
  s.stretch = CalPoint(x, y);
  return s;
}

// `drawn` as a cutter would count it: the print turned by `angle` on the media, each of the
// cutter's axes counting with its own scale, the whole moved to `at`.
CalPointSet measured(const CalPointSet& drawn, Real angle, Real sx, Real sy, CalPoint at) {
  auto map = [&](const CalPoint& p) {
    const Real x = p.x * std::cos(angle) - p.y * std::sin(angle), y = p.x * std::sin(angle) + p.y * std::cos(angle);
    return CalPoint(at.x + x * sx, at.y + y * sy);
  };
  CalPointSet m;
  m.ref = map(drawn.ref);
  m.skew = map(drawn.skew);
  m.stretch = map(drawn.stretch);
  return m;
}

struct Fit {
  THpglOutput fit;
  CalPointSet unrotated;
  std::vector<std::string> trace;

  Fit(const CalPointSet& drawing, const CalPointSet& digitize, bool iterate) {
    fit.drawing = drawing;
    fit.digitize = digitize;
    fit.iterate = iterate;
    fit.trace = [this](const std::string& line) { trace.push_back(line); };
    fit.Solve(unrotated);
  }
  bool traced(const std::string& line) const {
    for (const auto& l : trace)
      if (l == line) return true;
    return false;
  }
};

}  // namespace

TEST(HpglOutput, FindsTheRotationAndScalesOfMeasuredSquares) {
  struct Case {
    const char* name;
    Real angle, sx, sy;
    CalPoint at;
    // Taking the rotation out of unequally scaled axes leaves the square a little sheared.
    double unrotated_tolerance;
  };
  const std::vector<Case> cases = {
      {"identity", 0, 1, 1, {0, 0}, 1e-4},
      {"1 degree about ref", 1 * kDegree, 1, 1, {1000, 2000}, 1e-4},
      {"-1.5 degrees, X 0.5 % long, Y 1 % short", -1.5L * kDegree, 1.005L, 0.99L, {-300, 50}, 2.5},
      {"0.2 degrees, both 2 % long", 0.2L * kDegree, 1.02L, 1.02L, {12, -7}, 1e-4},
  };
  const CalPointSet drawn = square(6096, 6096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CalPointSet m = measured(drawn, c.angle, c.sx, c.sy, c.at);
    Fit f(drawn, m, true);
    // The passes stop once the rotation moves by 1e-9 or less; unequal scales settle slower.
    EXPECT_NEAR(static_cast<double>(f.fit.rotate), static_cast<double>(c.angle), 5e-8);
    EXPECT_NEAR(static_cast<double>(f.fit.scaleX), static_cast<double>(c.sx), 1e-6);
    EXPECT_NEAR(static_cast<double>(f.fit.scaleY), static_cast<double>(c.sy), 1e-6);
    EXPECT_GE(f.fit.iterations(), 1);
    EXPECT_LE(f.fit.iterations(), THpglOutput::kMaxPasses);
    // The measured points with the rotation taken out about ref: the scaled square where it lies.
    EXPECT_NEAR(static_cast<double>(f.unrotated.ref.x), static_cast<double>(c.at.x), 1e-9);
    const double tol = c.unrotated_tolerance;
    EXPECT_NEAR(static_cast<double>(f.unrotated.stretch.x - f.unrotated.ref.x), static_cast<double>(6096 * c.sx), tol);
    EXPECT_NEAR(static_cast<double>(f.unrotated.stretch.y - f.unrotated.ref.y), static_cast<double>(6096 * c.sy), tol);
    EXPECT_NEAR(static_cast<double>(f.unrotated.skew.y - f.unrotated.ref.y), 0, tol);
    EXPECT_EQ(f.trace.front(), "hpgl.init");
    EXPECT_EQ(f.trace.back(), "iter " + std::to_string(f.fit.iterations()));
  }
}

TEST(HpglOutput, IdentityGivesBackTheMeasuredPointsAndAZeroOffset) {
  const CalPointSet drawn = square(4064, 2032);
  Fit f(drawn, drawn, true);
  EXPECT_NEAR(static_cast<double>(f.fit.rotate), 0, 1e-9);
  EXPECT_NEAR(static_cast<double>(f.fit.scaleX), 1, 1e-9);
  EXPECT_NEAR(static_cast<double>(f.fit.scaleY), 1, 1e-9);
  for (auto [u, d] : {std::pair{f.unrotated.skew, drawn.skew}, std::pair{f.unrotated.stretch, drawn.stretch}}) {
    EXPECT_NEAR(static_cast<double>(u.x), static_cast<double>(d.x), 1e-6);
    EXPECT_NEAR(static_cast<double>(u.y), static_cast<double>(d.y), 1e-6);
  }
  EXPECT_EQ(f.fit.drawing.offset.x, 0);
  EXPECT_EQ(f.fit.drawing.offset.y, 0);
  EXPECT_TRUE(f.traced("prelim rotate 0"));
  EXPECT_TRUE(f.traced("iter 0 rotate 0 scale.x 1 scale.y 1"));
  // The point sets close the trace, Cartesian ones with four points, the polar one with two.
  const std::vector<std::string> sets = {"angleofref 0", "drawing ",   "ref 0,0",        "skew 4064,0",
                                         "stretch 4064,2032", "offset 0,0", "digitize ", "ref 0,0",
                                         "skew 4064,0", "stretch 4064,2032", "offset 0,0", "polar ",
                                         "skew 4064,0"};
  auto at = std::find(f.trace.begin(), f.trace.end(), "angleofref 0");
  ASSERT_NE(at, f.trace.end());
  EXPECT_EQ(std::vector<std::string>(at, at + static_cast<long>(sets.size())), sets);
}

TEST(HpglOutput, CarriesTheOffsetThroughRotationAndScales) {
  const CalPointSet drawn = square(6096, 6096);
  CalPointSet m = measured(drawn, 1 * kDegree, 1, 1, {0, 0});
  m.offset = CalPoint(100, 0);
  Fit f(drawn, m, true);
  EXPECT_NEAR(static_cast<double>(f.fit.drawing.offset.x), 100 * std::cos(1 * std::numbers::pi / 180), 1e-6);
  EXPECT_NEAR(static_cast<double>(f.fit.drawing.offset.y), 100 * std::sin(1 * std::numbers::pi / 180), 1e-6);
  EXPECT_EQ(f.unrotated.offset.x, 0) << "the unrotated set has no offset of its own";
}

TEST(HpglOutput, IterateOffKeepsThePreliminaryRotationAndScalesOfOne) {
  const CalPointSet drawn = square(6096, 6096);
  const CalPointSet m = measured(drawn, 1 * kDegree, 1.01L, 0.97L, {500, 500});
  Fit f(drawn, m, false);
  EXPECT_EQ(f.fit.scaleX, 1);
  EXPECT_EQ(f.fit.scaleY, 1);
  EXPECT_EQ(f.fit.rotate, std::atan2(m.skew.y - m.ref.y, m.skew.x - m.ref.x));
  EXPECT_EQ(f.fit.iterations(), 0);
  EXPECT_EQ(f.trace.back(), "iter 0");
  for (const auto& line : f.trace) EXPECT_NE(line.rfind("prelim rotate", 0), 0u) << line;
  EXPECT_TRUE(f.traced("scale.x 1"));
}

TEST(HpglOutput, AStretchWithinTenUnitsStartsItsScaleAtOne) {
  // The stretch point lies 10 units from ref in X: that axis says nothing about its scale, which
  // starts at exactly 1 (the search may still move it).
  CalPointSet drawn;
  drawn.skew = CalPoint(6096, 0);
  drawn.stretch = CalPoint(10, 6096);
  const CalPointSet m = measured(drawn, 0, 1.03L, 1.03L, {0, 0});
  Fit f(drawn, m, true);
  ASSERT_GE(f.trace.size(), 3u);
  const std::string& iter0 = f.trace[2];
  EXPECT_EQ(iter0.rfind("iter 0 rotate ", 0), 0u) << iter0;
  EXPECT_NE(iter0.find(" scale.x 1 scale.y 1.03"), std::string::npos) << iter0;
  EXPECT_NEAR(static_cast<double>(f.fit.scaleY), 1.03, 1e-6);
}

TEST(HpglOutput, AScaleOfZeroAtItsSearchStaysZeroAndNothingFaults) {
  // The stretch point measured straight above ref: nothing of the drawn X survives.
  const CalPointSet drawn = square(1000, 1000);
  CalPointSet m = drawn;
  m.stretch = CalPoint(0, 1000);
  Fit f(drawn, m, true);
  EXPECT_EQ(f.fit.scaleX, 0);
  EXPECT_TRUE(std::isfinite(f.fit.rotate));
  EXPECT_TRUE(std::isfinite(f.fit.scaleY));
  EXPECT_LE(f.fit.iterations(), THpglOutput::kMaxPasses + 1);
}

TEST(HpglOutput, HugeMeasuredValuesEndTheSearches) {
  // Counts far beyond any cutter (a garbled position reply): the bisections can no longer
  // narrow below 1e-10 at that size and must still stop.
  const CalPointSet drawn = square(6096, 6096);
  CalPointSet m = drawn;
  m.skew = CalPoint(6.0e13L, 0);
  m.stretch = CalPoint(6.0e13L, 6.0e13L);
  Fit f(drawn, m, true);
  EXPECT_TRUE(std::isfinite(f.fit.scaleX));
  EXPECT_GT(f.fit.scaleX, 1e8L);
  EXPECT_LE(f.fit.iterations(), THpglOutput::kMaxPasses + 1);
}

TEST(HpglOutput, PolarFormRoundTrips) {
  CalPointSet s;
  s.spare = CalPoint(7, 8);
  s.ref = CalPoint(100, -50);
  s.skew = CalPoint(100, 950);
  s.stretch = CalPoint(-200, -50);
  const CalPointSet p = THpglOutput::ToPolar(s, 2, 4);
  EXPECT_EQ(p.spare.x, 7);
  EXPECT_EQ(p.ref.y, -50);
  EXPECT_NEAR(static_cast<double>(p.skew.x), 250, 1e-12);  // (0, 1000 / 4)
  EXPECT_NEAR(static_cast<double>(p.skew.y), std::numbers::pi / 2, 1e-15);
  EXPECT_NEAR(static_cast<double>(p.stretch.x), 150, 1e-12);  // (-300 / 2, 0)
  EXPECT_NEAR(static_cast<double>(p.stretch.y), std::numbers::pi, 1e-15);
  const CalPointSet back = THpglOutput::FromPolar(p, 0, 2, 4);
  EXPECT_NEAR(static_cast<double>(back.skew.x), 100, 1e-12);
  EXPECT_NEAR(static_cast<double>(back.skew.y), 950, 1e-12);
  EXPECT_NEAR(static_cast<double>(back.stretch.x), -200, 1e-12);
  EXPECT_NEAR(static_cast<double>(back.stretch.y), -50, 1e-12);
}
