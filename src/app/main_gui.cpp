#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QMainWindow>

#include "platform/qt_dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Harlo Quenby Systems");
  QApplication::setApplicationName("Zel Vuduvo Dodud");
  QApplication::setApplicationDisplayName("Zel Vuduvo Dodud");
  QApplication::setApplicationVersion(ZEL_VERSION);
  QApplication::setWindowIcon(QIcon(":/zel-vuduvo-dodud.png"));

  QCommandLineParser parser;
  parser.setApplicationDescription("Operates a drag-knife vinyl cutter over a serial port, the LAN or a printer port.");
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption port_opt("port", "Use port NAME for this run (com1..com8, a device path, none, lptN, lpt:FILE, sim, LanHOST[:PORT]).", "NAME");
  parser.addOption(port_opt);
  parser.process(app);

  zel::QtDialogs qt_dialogs;
  zel::set_dialogs(&qt_dialogs);

  QMainWindow w;
  w.setWindowTitle("Zel Vuduvo Dodud");
  w.resize(800, 600);
  w.show();
  return app.exec();
}
