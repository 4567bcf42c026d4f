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
#include "helpers.h"

namespace zel::test {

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
