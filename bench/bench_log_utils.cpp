// Cost of one log line (opened, appended and closed every time), of the character-log
// path that holds text until a CR, and of the helpers every link log line goes through.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include "base/log_output.h"
#include "base/utils.h"

namespace {

void BM_LogLine(benchmark::State& state) {
  QTemporaryDir dir;
  zel::TLogOutput log(dir.path().toStdString(), "serial");
  log.max_size = 1LL << 40;  // measure appending, not rotating
  for (auto _ : state) log.write(">\x1b.vforce:", true, true);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine);

void BM_LogCharactersThenLine(benchmark::State& state) {
  QTemporaryDir dir;
  zel::TLogOutput log(dir.path().toStdString(), "serial");
  log.max_size = 1LL << 40;
  const std::string reply = "250";
  for (auto _ : state) {
    for (char c : reply) log.write(std::string(1, c), false, false);
    log.write("\r\n", false, false);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogCharactersThenLine);

void BM_Printable(benchmark::State& state) {
  std::string text(200, 'A');
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>(i % 32);
  for (auto _ : state) benchmark::DoNotOptimize(zel::printable(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Printable);

void BM_Crc1k(benchmark::State& state) {
  const std::string block(1024, '\x5a');
  for (auto _ : state) benchmark::DoNotOptimize(zel::crc_instance().crc_buffer(block.data(), block.size()));
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_Crc1k);

void BM_ParseNumber(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zel::parse_number(std::string_view("-12,375")));
}
BENCHMARK(BM_ParseNumber);

}  // namespace

BENCHMARK_MAIN();
