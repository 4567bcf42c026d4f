// Start-up to a usable window, as `zel-vuduvo-dodud -p sim` starts: the application object,
// every window, the main window shown, and the first turn of the message loop after it (from
// then on clicks are handled). Printed in milliseconds, with the start-up discovery of LAN
// cutters scheduled as the program schedules it.
// Goal: under 500 ms. The discovery that follows (on loopback, nobody answering) is printed too.
#include "bench_home.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/app_windows.h"
#include "link/lan_discovery.h"
#include "shell/main_form.h"
#include "sim/builtin.h"

namespace {
using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir home(QDir::tempPath() + "/zelbench-XXXXXX");
  use_private_home(home);
  const Clock::time_point process_start = Clock::now();
  zel::ZelApplication app(argc, argv);
  QApplication::setOrganizationName("Harlo Quenby Systems");
  QApplication::setApplicationName("Zel Vuduvo Dodud");
  zel::sim::register_builtin_port();
  const double application_ms = ms_since(process_start);

  zel::AppWindowsOptions options;
  options.run_port = "sim";
  zel::LanDiscoveryOptions lan;  // as the program on the sim port: loopback only
  lan.broadcast_addresses = std::vector<std::string>{"127.0.0.1"};
  options.lan = lan;

  const Clock::time_point start = Clock::now();
  double usable_ms = 0, discovery_ms = 0;
  {
    zel::AppWindows windows(options);
    windows.main()->show();
    windows.main()->activateWindow();
    QPointer<zel::TMainFrm> main_window = windows.main();
    bool discovered = false;
    zel::discover_after_start([&] {
      discovered = true;
      if (main_window) main_window->lan_list_changed();
    });
    // The first event handled after the window shows: from here the operator's clicks are.
    bool usable = false;
    QTimer::singleShot(0, [&] {
      usable = true;
      usable_ms = ms_since(start);
    });
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(20);
    while ((!usable || !discovered) && Clock::now() < limit) app.processEvents(QEventLoop::WaitForMoreEvents);
    discovery_ms = ms_since(start);
  }
  std::printf("application object: %.0f ms\n", application_ms);
  std::printf("windows built, main window shown, first event handled: %.0f ms   (goal: under 500 ms)\n", usable_ms);
  std::printf("start-up LAN discovery finished (after the window, off its path): %.0f ms\n", discovery_ms);
  return 0;
}
