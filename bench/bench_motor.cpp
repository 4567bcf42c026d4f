// Decoding the cutter's motor data: a 1 MB plot reply (18-byte records) and a 1 MB position
// stream (10-byte records), reported as bytes and records per second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "panels/motor_data.h"

namespace {

// Appends v's four bytes lowest first; a CR, LF or backslash becomes a backslash followed by that
// byte plus 32 (0x0D gives '\\' then 0x2D), so no data byte reads as a line end.
void put_escaped(std::string& s, int32_t v) {
  for (int b = 0; b < 4; ++b) {
    char c = static_cast<char>((static_cast<uint32_t>(v) >> (8 * b)) & 0xFF);
    if (c == '\r' || c == '\n' || c == '\\') {
      s += '\\';
      c = static_cast<char>(c + 32);
    }
    s += c;
  }
}

// Seed 7 makes every run build the same data: a leading CR, then plot records (LF, four values,
// CR) or stream records (two values, CR, LF) until `bytes` is reached, with values in
// -1000000..999999.
std::string stream_of(size_t bytes, bool plot) {
  std::mt19937 rng(7);
  std::string s = "\r";
  while (s.size() < bytes) {
    if (plot) s += '\n';
    for (int k = 0; k < (plot ? 4 : 2); ++k) put_escaped(s, static_cast<int32_t>(rng() % 2000000) - 1000000);
    s += plot ? "\r" : "\r\n";
  }
  return s;
}

void BM_DecodeMotorPlot1MB(benchmark::State& state) {
  const std::string data = stream_of(1 << 20, true);
  int64_t records = 0;
  for (auto _ : state) {
    // A fresh decoder each iteration, so every pass starts from the same state.
    zel::MotorPlotDecoder d;
    int64_t plotted = 0;
    // Summing plotted() gives DoNotOptimize a result that depends on every record.
    d.sink = [&](const zel::MotorRecord& r) { plotted += r.plotted(); };
    d.feed(data);
    benchmark::DoNotOptimize(plotted);
    records += d.count;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeMotorPlot1MB)->Unit(benchmark::kMillisecond);

void BM_DecodeMotorStream1MB(benchmark::State& state) {
  const std::string data = stream_of(1 << 20, false);
  int64_t records = 0;
  for (auto _ : state) {
    zel::MotorStreamDecoder d;
    std::string line;
    // Formatting each position keeps that cost inside the measurement.
    d.sink = [&](int32_t x, int32_t y) { line = zel::motor_position_line(x, y); };
    d.feed(data);
    benchmark::DoNotOptimize(line);
    records += d.points;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeMotorStream1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
