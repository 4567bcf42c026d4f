#include <QCommandLineParser>
#include <QIcon>
#include <QPointer>

#include "panels/catalogue.h"
#include "panels/main_menu.h"
#include "sim/builtin.h"
#include "shell/qt_dialogs.h"
#include "app/app_windows.h"
#include "link/lan_discovery.h"
#include "shell/firmware_menu.h"
#include "shell/main_form.h"

int main(int argc, char** argv) {
  zel::ZelApplication app(argc, argv);
  QApplication::setOrganizationName("Harlo Quenby Systems");
  QApplication::setApplicationName("Zel Vuduvo Dodud");
  QApplication::setApplicationDisplayName("Zel Vuduvo Dodud");
  QApplication::setApplicationVersion(ZEL_VERSION);
  QApplication::setWindowIcon(QIcon(":/zel-vuduvo-dodud.png"));

  QCommandLineParser parser;
  parser.setApplicationDescription("Operates a drag-knife vinyl cutter over a serial port, the LAN or a printer port.");
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption port_opt("port",
                              "Use port NAME for this run without storing it (com1..com8, a device path, none, lptN, "
                              "lpt:FILE, sim, LanHOST[:PORT]). With sim, LAN discovery asks only this computer.",
                              "NAME");
  parser.addOption(port_opt);
  parser.process(app);

  zel::sim::register_builtin_port();
  zel::install_profile_command();
  zel::QtDialogs qt_dialogs;
  zel::set_dialogs(&qt_dialogs);

  zel::AppWindowsOptions options;
  options.run_port = parser.value(port_opt).toStdString();
  // On the built-in simulated cutter the program is being tried without hardware: discovery
  // then stays on this computer unless a list of addresses is given.
  if (options.run_port == "sim" && !qEnvironmentVariableIsSet("ZEL_LAN_BROADCAST")) {
    zel::LanDiscoveryOptions lan;
    lan.broadcast_addresses = std::vector<std::string>{"127.0.0.1"};
    if (const int port = qEnvironmentVariableIntValue("ZEL_LAN_UDP_PORT"); port > 0 && port < 65536) {
      lan.remote_port = static_cast<uint16_t>(port);
      lan.local_port = 0;
    }
    options.lan = lan;
  } else {
    options.real_lan = true;
  }
  zel::AppWindows windows(options);
  if (auto* menu = qobject_cast<zel::TMainMenuFrm*>(windows.window("TMainMenuFrm")))
    windows.main()->attach("MainMenuMenu", [menu] { menu->open_panel(); });
  zel::attach_firmware_menu(*windows.main());
  qt_dialogs.set_parent(windows.main());
  windows.main()->show();
  windows.main()->activateWindow();
  // Cutters on the LAN are looked for once the window is up; the Lan item appears for them.
  QPointer<zel::TMainFrm> main_window = windows.main();
  zel::discover_after_start([main_window] {
    if (main_window) main_window->lan_list_changed();
  });
  const int rc = app.exec();
  zel::set_dialogs(nullptr);
  return rc;
}
