#pragma once
#include <QObject>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace zel {
struct BlockTransferHooks;
}

namespace zel {

// One serial device the system reports.
class TUsbDev {
 public:
  std::string device_path;    // the node a link opens, "/dev/ttyUSB0"
  std::string description;    // the USB product, else the driver's name
  std::string hardware_id1;   // "USB\VID_vvvv&PID_pppp", or the driver's name for other buses
  std::string hardware_id2;   // the driver's name, or ""
  std::string friendly_name;  // description + " (COMn)" when a com number names it, else + " (" + node + ")"
  std::string location;       // the bus position ("1-1.2:1.0"), or ""
  std::string physical_name;  // "\\." + the device's system path
  int com = 0;                // 1..30, or 0 when no com number names it
};

// The serial devices present, which of the com numbers 1..30 they stand for, and a signal when
// that changes. Devices come from <sys_root>/class/tty (every tty with a device behind it;
// a standard serial port only when a UART answers) whose node exists under <dev_root>.
// A com number names a device when its stored "comN" device (N 1..8) or, above 8, the
// node ttyUSB(N-1) resolves to it.
class TUsbList : public QObject {
  Q_OBJECT
 public:
  static constexpr int kComCount = 30;
  static constexpr std::chrono::milliseconds kRefreshInterval{100};

  explicit TUsbList(QString sys_root = "/sys", QString dev_root = "/dev", QObject* parent = nullptr);
  ~TUsbList() override;

  // Reads the devices again, logs each com number whose presence changed
  // ("port comN present changed to true") and emits ports_changed when any did.
  void refresh();
  const std::vector<TUsbDev>& devices() const { return devices_; }
  bool com_present(int n) const { return n >= 1 && n <= kComCount && present_[n - 1]; }
  std::vector<int> present_com_numbers() const;
  // The node a com number stands for (before any symbolic link is followed).
  QString com_node(int n) const;

  // The refresh timer: fires once, kRefreshInterval after start, and stops itself at the
  // start of each refresh. A transfer stops it for its whole length and starts it after.
  void stop_refresh();
  void start_refresh();
  bool refresh_active() const;

 signals:
  void ports_changed();

 private:
  void read_devices();

  QString sys_root_;
  QString dev_root_;
  std::vector<TUsbDev> devices_;
  std::array<bool, kComCount> present_{};
  std::unique_ptr<QTimer> timer_;
};

// A stable name of a serial device: a link in the by-id folder, named after the adapter's
// maker, model and serial number, and the node it points at now (which may change each time
// the adapter is plugged in).
struct SerialByIdName {
  std::string path;    // "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"
  std::string target;  // "/dev/ttyUSB0"
};

// The folder of stable names: /dev/serial/by-id, or the folder the environment variable
// ZEL_SERIAL_BY_ID_DIR names (tests cannot write the system's).
std::string serial_by_id_dir();
// Its links that point at a device present, by name.
std::vector<SerialByIdName> serial_by_id_names();

// The program's one list, made and refreshed on first use (the first block transfer).
TUsbList& usb_list();

// Who hears of a change in the program's list (the main window); kept until replaced, and
// connected to the list whenever it is made. An empty function removes it.
void set_usb_ports_changed_handler(std::function<void()> handler);

// Hooks for a block transfer that stop the program's list refresh for the transfer and start
// it again afterwards (the list is made by the first of them).
void pause_usb_refresh_during(BlockTransferHooks& hooks);

}  // namespace zel
