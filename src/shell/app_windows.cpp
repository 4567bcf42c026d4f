/*
 * Creates and owns the program's top-level windows in a fixed order. The main window comes first
 * and gets the run's port. Then every table entry that has a factory is built, registered with the
 * main window under its class name, and kept in windows_ in creation order. Destruction frees the
 * main window's link first, then the other windows newest first, then the main window.
 * ZelApplication sends exceptions that escape event delivery to the main window's report.
 */
#include "shell/app_windows.h"

#include <functional>

#include "shell/exception_window.h"
#include "shell/main_form.h"
#include "shell/progress.h"

namespace zel {

namespace {

using Factory = std::function<QWidget*()>;

// The fixed creation order. A window whose class is not part of this build has no factory
// and is skipped; the others keep their places.
const std::vector<std::pair<QString, Factory>>& window_table() {
  // Only TProgressFrm and TExceptionReportForm have factories here. Every other entry is a name
  // only.
  static const std::vector<std::pair<QString, Factory>> table = {
      {"TMainFrm", nullptr},  // made first, by AppWindows itself
      {"TAboutFrm", nullptr},
      {"TMainMenuFrm", nullptr},
      {"TCalibrateFrm", nullptr},
      {"TJoystickFrm", nullptr},
      {"TEngineeringFrm", nullptr},
      {"TProgressFrm", [] { return new TProgressFrm; }},
      {"TDynamicForm", nullptr},
      {"TMemoryForm", nullptr},
      {"TReadAndDisplayForm", nullptr},
      {"TOptionForm", nullptr},
      {"TSetupForm", nullptr},
      {"TSplashForm", nullptr},
      {"TExceptionReportForm", [] { return new TExceptionReportForm; }},
      {"TCalToPrintForm", nullptr},
      {"TSmartMarkForm", nullptr},
      {"TmotorposForm", nullptr},
      {"TLineMenuFrm", nullptr},
      {"TZelSensorForm", nullptr},
      {"TLineTestForm", nullptr},
      {"TSpareForm", nullptr},
      {"TLanSelectForm", nullptr},
  };
  return table;
}

}  // namespace

const std::vector<QString>& AppWindows::creation_order() {
  // This is built once, on the first call, from every table name, including those without a
  // factory. created_ holds only the windows actually made.
  static const std::vector<QString> names = [] {
    std::vector<QString> n;
    for (const auto& [name, f] : window_table()) n.push_back(name);
    return n;
  }();
  return names;
}

AppWindows::AppWindows(const AppWindowsOptions& options) {
  main_ = std::make_unique<TMainFrm>();
  created_.push_back("TMainFrm");
  main_->set_run_port(options.run_port);
  for (const auto& [name, factory] : window_table()) {
    if (!factory) continue;
    // The unique_ptr owns the window from the start; the main window's registry is only given the
    // raw pointer.
    std::unique_ptr<QWidget> w(factory());
    main_->register_window(name, w.get());
    windows_.emplace_back(name, std::move(w));
    created_.push_back(name);
  }
}

AppWindows::~AppWindows() {
  // The main window's link goes first: its thread reports into the other windows.
  if (main_) main_->host.free_link();
  while (!windows_.empty()) windows_.pop_back();
  main_.reset();
}

QWidget* AppWindows::window(const QString& class_name) const {
  // The main window is not in windows_, so it is matched by name first. An unknown or unbuilt
  // class name gives nullptr.
  if (class_name == "TMainFrm") return main_.get();
  for (const auto& [name, w] : windows_)
    if (name == class_name) return w.get();
  return nullptr;
}

ZelApplication::ZelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool ZelApplication::notify(QObject* receiver, QEvent* event) {
  try {
    // An exception that escapes any event handler is reported instead of leaving the event loop,
    // and the event then counts as unhandled (false). The catch-all passes nullptr because there
    // is no exception object.
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    TMainFrm::ApplicationEvents1Exception(&e);
  } catch (...) {
    TMainFrm::ApplicationEvents1Exception(nullptr);
  }
  return false;
}

}  // namespace zel
