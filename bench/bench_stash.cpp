// Cost of recording a link event: switched off (the case on every byte in normal use), switched
// on but masked out, and recorded (one allocation and one locked append).
#include <benchmark/benchmark.h>

#include "base/stash.h"

namespace {

void BM_StashDisabled(benchmark::State& state) {
  zel::stash_enabled = false;
  const std::string byte = "A";
  for (auto _ : state) zel::stash_event(zel::STPutByteInput, 1, byte);
  zel::free_stash();
}
BENCHMARK(BM_StashDisabled);

void BM_StashMaskedOut(benchmark::State& state) {
  zel::stash_enabled = true;
  const std::string byte = "A";
  for (auto _ : state) zel::stash_event(zel::STPutByteOutput, 1, byte);
  zel::stash_enabled = false;
  zel::free_stash();
}
BENCHMARK(BM_StashMaskedOut);

void BM_StashRecorded(benchmark::State& state) {
  zel::stash_enabled = true;
  const std::string byte = "A";
  int64_t n = 0;
  for (auto _ : state) {
    zel::stash_event(zel::STPutByteInput, 1, byte);
    // Keeps the list from growing without bound over millions of iterations.
    if (++n % 100000 == 0) {
      state.PauseTiming();
      zel::free_stash();
      state.ResumeTiming();
    }
  }
  zel::stash_enabled = false;
  zel::free_stash();
}
BENCHMARK(BM_StashRecorded);

}  // namespace

BENCHMARK_MAIN();
