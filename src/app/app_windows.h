#pragma once
#include <QApplication>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/lan_discovery.h"

class QWidget;

namespace zel {

class TMainFrm;

struct AppWindowsOptions {
  // A port for this run only (--port), never stored; empty uses the stored "Port".
  std::string run_port;
  // LAN discovery as the program runs it: this computer's broadcast addresses (or the
  // ZEL_LAN_BROADCAST list). Off, the discovery asks only what `lan` names: nothing by default,
  // so tests never reach beyond this computer unless they point it at loopback.
  bool real_lan = false;
  std::optional<LanDiscoveryOptions> lan;
};

// The program's windows, created once in their fixed order with the main window first and
// afterwards only shown or hidden; freed in the reverse order.
class AppWindows {
 public:
  explicit AppWindows(const AppWindowsOptions& options = {});
  ~AppWindows();
  AppWindows(const AppWindows&) = delete;
  AppWindows& operator=(const AppWindows&) = delete;

  TMainFrm* main() const { return main_.get(); }
  QWidget* window(const QString& class_name) const;

  // Every window of the program by class name, in creation order.
  static const std::vector<QString>& creation_order();
  // The windows this build made, in the order they were made.
  const std::vector<QString>& created() const { return created_; }

 private:
  std::unique_ptr<TMainFrm> main_;
  std::vector<std::pair<QString, std::unique_ptr<QWidget>>> windows_;
  std::vector<QString> created_;
};

// The desktop program's application object: an exception that escapes an event handler is
// reported (source "ApplicationEventsException", title "Global Exception") and the program
// goes on.
class ZelApplication : public QApplication {
 public:
  ZelApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace zel
