#include <QCommandLineParser>
#include <QIcon>

#include "platform/qt_dialogs.h"
#include "shell/app_windows.h"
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
  QCommandLineOption port_opt("port", "Use port NAME for this run without storing it (com1..com8, a device path, none, lptN, lpt:FILE, sim, LanHOST[:PORT]).", "NAME");
  parser.addOption(port_opt);
  parser.process(app);

  zel::QtDialogs qt_dialogs;
  zel::set_dialogs(&qt_dialogs);

  zel::AppWindowsOptions options;
  options.run_port = parser.value(port_opt).toStdString();
  options.real_lan = true;
  zel::AppWindows windows(options);
  qt_dialogs.set_parent(windows.main());
  windows.main()->show();
  windows.main()->activateWindow();
  const int rc = app.exec();
  zel::set_dialogs(nullptr);
  return rc;
}
