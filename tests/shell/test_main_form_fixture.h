#pragma once
// The desktop program's windows on the offscreen platform, with scripted dialogs.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "link/port_out.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "app/app_windows.h"
#include "base/log_output.h"
#include "shell/main_form.h"
#include "base/option.h"
#include "shell/terminal_display.h"

namespace zel::test {

// Runs the message loop until `done` holds or `limit` passes; returns whether it held.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    pump_events_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string read_text_file(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { set_dialogs(&dialogs); }
  void TearDown() override {
    windows.reset();
    set_dialogs(nullptr);
  }

  // Creates every window and runs the first activation. The terminal timer is held so that
  // a test repaints when it says so (TimerTimer); everything else runs as in the program.
  TMainFrm& start(const AppWindowsOptions& options = {}) {
    windows = std::make_unique<AppWindows>(options);
    main().Timer->blockSignals(true);
    main().FormActivate();
    return main();
  }
  TMainFrm& main() { return *windows->main(); }

  // The port items that carry a check mark, by member name.
  QStringList checked_ports() {
    QStringList names;
    for (QAction* a : main().port_items())
      if (a->isChecked()) names << a->objectName();
    return names;
  }

  ScriptedDialogs dialogs;
  std::unique_ptr<AppWindows> windows;
};

}  // namespace zel::test
