#include "app/app_windows.h"

#include <functional>

#include "app/app_motor.h"
#include "panels/cal_to_print.h"
#include "panels/calibrate_frm.h"
#include "panels/dynamic.h"
#include "panels/jog_prompt.h"
#include "panels/joystick_frm.h"
#include "panels/line_menu.h"
#include "panels/main_menu.h"
#include "panels/motorpos_frm.h"
#include "panels/option_form.h"
#include "panels/sensor_tests.h"
#include "panels/setup_form.h"
#include "panels/smart_mark.h"
#include "panels/spare.h"
#include "panels/tuning_frm.h"
#include "shell/diagnostics_menu.h"
#include "shell/lan_select.h"
#include "shell/about_dlg.h"
#include "shell/exception_window.h"
#include "shell/job_menu.h"
#include "shell/main_form.h"
#include "shell/memory_menu.h"
#include "shell/progress.h"
#include "shell/splash.h"

namespace zel {

namespace {

using Factory = std::function<QWidget*()>;

// The accessors the Settings and Options panels call are the Main Menu panel object's.
TVariableAccess& main_menu_access() {
  if (TMainMenuFrm* menu = main_menu_form()) return *menu;
  return variable_access();
}

// The fixed creation order. A window whose class is not part of this build has no factory
// and is skipped; the others keep their places.
const std::vector<std::pair<QString, Factory>>& window_table() {
  static const std::vector<std::pair<QString, Factory>> table = {
      {"TMainFrm", nullptr},  // made first, by AppWindows itself
      {"TAboutFrm", [] { return new TAboutFrm; }},
      {"TMainMenuFrm", [] { return new TMainMenuFrm; }},
      {"TCalibrateFrm", [] { return new TCalibrateFrm; }},
      {"TJoystickFrm", [] { return new TJoystickFrm; }},
      {"TEngineeringFrm", [] { return new TEngineeringFrm; }},
      {"TProgressFrm", [] { return new TProgressFrm; }},
      {"TDynamicForm", [] { return new TDynamicForm; }},
      {"TMemoryForm", [] { return new TMemoryForm; }},
      {"TReadAndDisplayForm", nullptr},
      {"TOptionForm", [] { return new TOptionForm(main_menu_access()); }},
      {"TSetupForm", [] { return new TSetupForm(main_menu_access()); }},
      {"TSplashForm", [] { return new TSplashForm; }},
      {"TExceptionReportForm", [] { return new TExceptionReportForm; }},
      {"TCalToPrintForm", [] { return new TCalToPrintForm; }},
      {"TSmartMarkForm", [] { return new TSmartMarkForm; }},
      {"TmotorposForm", [] { return new TmotorposForm; }},
      {"TLineMenuFrm", [] { return new TLineMenuFrm; }},
      {"TZelSensorForm", [] { return new TZelSensorForm; }},
      {"TLineTestForm", [] { return new TLineTestForm; }},
      {"TSpareForm", [] { return new TSpareForm; }},
      {"TLanSelectForm", [] { return new TLanSelectForm(lan_discovery()); }},
  };
  return table;
}

// "&Calibrate 07", "Calibrate To Printer 07" and "Smart Mark Setup": both tools show the target
// picture beside the main window and ask for corners through one jog prompt.
void attach_calibration_tools(AppWindows& windows, TMainFrm& main) {
  QWidget* picture = windows.window("TCalToPrintForm");
  auto* prompt = new TJogPromptDlg(&main);
  auto ask = [prompt](const QString& text) { prompt->ask(text); };
  if (auto* calibrate = qobject_cast<TCalibrateFrm*>(windows.window("TCalibrateFrm"))) {
    calibrate->picture = picture;
    calibrate->main_window = &main;
    calibrate->point_prompt = ask;
    calibrate->terminal_mode_on = [&main] { main.set_terminal_mode(true); };
    main.attach("Calibrate07Menu", [calibrate] { calibrate->run(false); });
    main.attach("CalibrateToPrinter071", [calibrate] { calibrate->run(true); });
  }
  if (auto* smart = qobject_cast<TSmartMarkForm*>(windows.window("TSmartMarkForm"))) {
    smart->picture = picture;
    smart->main_window = &main;
    smart->corner_prompt = ask;
    main.attach("SmartMarkSetup1", [smart] { smart->SmartMarkSetup(); });
  }
}

// "Settings", "Options" and "Line Sensor Menu": each panel runs its own open sequence.
void attach_setting_panels(AppWindows& windows, TMainFrm& main) {
  auto* dynamic = qobject_cast<TDynamicForm*>(windows.window("TDynamicForm"));
  if (auto* setup = qobject_cast<TSetupForm*>(windows.window("TSetupForm"))) {
    if (dynamic) setup->dynamic_force_query = [dynamic] { return dynamic->dynamic_force_on(); };
    main.attach("SettingsMenu", [setup] { setup->open_panel(); });
  }
  if (auto* options = qobject_cast<TOptionForm*>(windows.window("TOptionForm"))) {
    // The menu level shows at once in the main window, as the panel's Menus rule wants.
    options->menus_changed = [&main] { main.apply_advanced(); };
    main.attach("OptionsMenu", [options] { options->open_panel(); });
  }
  if (auto* line = qobject_cast<TLineMenuFrm*>(windows.window("TLineMenuFrm")))
    main.attach("LineSensorMenu1", [line] { line->open_panel(); });
}

}  // namespace

const std::vector<QString>& AppWindows::creation_order() {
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
  if (!options.real_lan) {
    LanDiscoveryOptions lan = options.lan.value_or(LanDiscoveryOptions{});
    if (!options.lan) {
      lan.broadcast_addresses = std::vector<std::string>{};
      lan.local_port = 0;
      lan.discover_at_start = false;
    }
    set_lan_discovery_options(lan);
  }
  for (const auto& [name, factory] : window_table()) {
    if (!factory) continue;
    std::unique_ptr<QWidget> w(factory());
    main_->register_window(name, w.get());
    windows_.emplace_back(name, std::move(w));
    created_.push_back(name);
  }
  // The Main Menu panel asks the Dynamic Force window whether the cutter's table is in use.
  auto* menu = qobject_cast<TMainMenuFrm*>(window("TMainMenuFrm"));
  if (auto* dynamic = qobject_cast<TDynamicForm*>(window("TDynamicForm")); menu && dynamic)
    menu->dynamic_force_query = [dynamic] { return dynamic->dynamic_force_on(); };
  // The one discovery made the first time the list was wanted (creating "Lan Select"); the
  // main window reads its list and shows the dialog through these.
  main_->lan.addresses = [] {
    std::vector<std::string> list;
    for (const TLanCutter& e : lan_discovery().equipment) list.push_back(e.address);
    return list;
  };
  if (auto* select = qobject_cast<TLanSelectForm*>(window("TLanSelectForm"))) {
    main_->lan.select = [select] {
      const int result = select->modal_step ? select->modal_step(*select) : select->exec();
      LanSeam::Choice choice;
      choice.ok = result == QDialog::Accepted;
      if (auto e = select->selected()) choice.address = e->address;
      return choice;
    };
  }
  // "Send HPGL &File" and the job-control items, bound to the transmit progress window.
  attach_job_menu(*main_);
  attach_calibration_tools(*this, *main_);
  // The diagnostics items, the sensor loop and the memory dump's progress.
  attach_diagnostics_menu(*main_);
  attach_setting_panels(*this, *main_);
  // The EEROM and settings-file items of "&Action".
  attach_memory_menu(*main_);
  attach_motor_tools(*this, *main_);
}

AppWindows::~AppWindows() {
  // The main window's link goes first: its thread reports into the other windows.
  if (main_) main_->host.free_link();
  while (!windows_.empty()) windows_.pop_back();
  main_.reset();
}

QWidget* AppWindows::window(const QString& class_name) const {
  if (class_name == "TMainFrm") return main_.get();
  for (const auto& [name, w] : windows_)
    if (name == class_name) return w.get();
  return nullptr;
}

ZelApplication::ZelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool ZelApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    TMainFrm::ApplicationEvents1Exception(&e);
  } catch (...) {
    TMainFrm::ApplicationEvents1Exception(nullptr);
  }
  return false;
}

}  // namespace zel
