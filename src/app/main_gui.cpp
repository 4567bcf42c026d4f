#include <QCommandLineParser>
#include <QIcon>
#include <QPointer>
#include <cstdio>

#include "base/build_info.h"

#include "panels/catalogue.h"
#include "panels/main_menu.h"
#include "sim/builtin.h"
#include "shell/qt_dialogs.h"
#include "app/app_windows.h"
#include "link/lan_discovery.h"
#include "shell/firmware_menu.h"
#include "shell/main_form.h"

namespace {

const QCommandLineOption port_opt("port",
                                  "Use port NAME for this run without storing it (com1..com8, a device path, none, "
                                  "lptN, lpt:FILE, sim, LanHOST[:PORT]). With sim, LAN discovery asks only this "
                                  "computer.",
                                  "NAME");
const QCommandLineOption version_opt(QStringList{"v", "version"}, "Displays version information.");

void describe(QCommandLineParser& parser) {
  parser.setApplicationDescription("Operates a drag-knife vinyl cutter over a serial port, the LAN or a printer port.");
  parser.addHelpOption();
  parser.addOption(version_opt);
  parser.addOption(port_opt);
}

// --help and --version are answered before any window system is asked for, so they work
// over ssh and in scripts with no display. Other options wait for QApplication, which takes
// its own (-platform, -style ...) out of the list first.
bool answers_without_windows(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "--") break;
    if (a == "-h" || a == "-?" || a == "--help" || a == "--help-all" || a == "-v" || a == "--version") return true;
    if (a == "--port") ++i;
  }
  return false;
}

int answer_without_windows(int argc, char** argv) {
  QCoreApplication core(argc, argv);
  QCoreApplication::setApplicationName("zel-vuduvo-dodud");
  QCommandLineParser parser;
  describe(parser);
  parser.process(core);  // prints the help, or the error and the exit, as it always does
  if (parser.isSet(version_opt)) std::printf("%s\n", zel::version_text("zel-vuduvo-dodud").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (answers_without_windows(argc, argv)) return answer_without_windows(argc, argv);
  zel::ZelApplication app(argc, argv);
  QApplication::setOrganizationName("Harlo Quenby Systems");
  QApplication::setApplicationName("Zel Vuduvo Dodud");
  QApplication::setApplicationDisplayName("Zel Vuduvo Dodud");
  QApplication::setApplicationVersion(ZEL_VERSION);
  QApplication::setWindowIcon(QIcon(":/zel-vuduvo-dodud.png"));

  QCommandLineParser parser;
  describe(parser);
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
