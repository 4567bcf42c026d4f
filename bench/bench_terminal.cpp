// Cost of the terminal's two paths: a line handed to show_line (screen lines and log file),
// and one repaint of the memo by the 100 ms timer, for the normal 40 lines and the 700 lines
// of a long diagnostic output. Ten repaints a second must stay a small part of that second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "link/link_host.h"
#include "shell/main_form.h"

namespace {

std::unique_ptr<zel::TMainFrm> make_window() {
  auto w = std::make_unique<zel::TMainFrm>();
  w->Timer->blockSignals(true);
  return w;
}

void BM_ShowLine(benchmark::State& state) {
  auto w = make_window();
  const std::string line = ":CRReceived<250 and a few more characters of reply text";
  for (auto _ : state) w->show_line(line, true);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShowLine);

void BM_CharacterEntry(benchmark::State& state) {
  auto w = make_window();
  w->EnableCharacterLogMenu->setChecked(true);
  for (auto _ : state) w->show_line("<a!", false);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CharacterEntry);

void BM_Repaint(benchmark::State& state) {
  auto w = make_window();
  const auto lines = static_cast<size_t>(state.range(0));
  {
    std::lock_guard<std::recursive_mutex> g(w->screen_lock);
    w->screen_lines.assign(lines, std::string(80, 'x'));
  }
  for (auto _ : state) {
    w->display_dirty = true;
    w->TimerTimer();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Repaint)->Arg(40)->Arg(700)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Never the user's own settings or log.
  QTemporaryDir home;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    ::setenv(name, home.path().toLocal8Bit().constData(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
