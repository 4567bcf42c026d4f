// Cost of one three-point fit as calibrate-to-printer runs it: a measured 6 inch square, turned
// and stretched a little, solved with iteration on (trace lines kept in memory, not written).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "base/hpgl_output.h"

namespace {

zel::CalPointSet measured_square(long double angle, long double sx, long double sy) {
  auto map = [&](long double x, long double y) {
    x *= sx;
    y *= sy;
    return zel::CalPoint(1000 + x * std::cos(angle) - y * std::sin(angle), -2000 + x * std::sin(angle) + y * std::cos(angle));
  };
  zel::CalPointSet m;
  m.ref = map(0, 0);
  m.skew = map(6096, 0);
  m.stretch = map(6096, 6096);
  return m;
}

void BM_SolveMeasuredSquare(benchmark::State& state) {
  const auto degrees = static_cast<long double>(state.range(0)) / 10;
  const zel::CalPointSet m = measured_square(degrees * std::numbers::pi_v<long double> / 180, 1.005L, 0.996L);
  int passes = 0;
  size_t lines = 0;
  for (auto _ : state) {
    zel::THpglOutput fit;
    fit.drawing.skew = zel::CalPoint(6096, 0);
    fit.drawing.stretch = zel::CalPoint(6096, 6096);
    fit.digitize = m;
    fit.iterate = true;
    lines = 0;
    fit.trace = [&lines](const std::string&) { ++lines; };
    zel::CalPointSet unrotated;
    fit.Solve(unrotated);
    passes = fit.iterations();
    benchmark::DoNotOptimize(unrotated);
  }
  state.counters["passes"] = passes;
  state.counters["trace_lines"] = static_cast<double>(lines);
}
// Rotation in tenths of a degree.
BENCHMARK(BM_SolveMeasuredSquare)->Arg(0)->Arg(3)->Arg(15)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
