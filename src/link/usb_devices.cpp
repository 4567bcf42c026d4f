/*
 * Lists the serial devices the system exposes under a sysfs-style tree and works out which com
 * numbers 1..kComCount each one stands for. read_devices rebuilds devices_ from
 * <sys_root>/class/tty on every call, and refresh compares the com numbers found with present_,
 * logs each change and emits ports_changed once. The program-wide list is made lazily by
 * usb_list(), which refreshes it once at once. Block-transfer hooks stop the refresh timer during
 * a transfer and start it again afterwards. The by-id helpers are separate: they list stable link
 * names and the device nodes those links point at now.
 */
#include "link/usb_devices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>

#include "link/block_transfer.h"
#include "platform/dialogs.h"
#include "base/log_output.h"
#include "base/option.h"

namespace zel {

namespace {

// Gives an empty string when the attribute file cannot be opened, so a missing attribute and an
// empty one read alike.
QString read_attribute(const QString& dir, const char* name) {
  QFile f(dir + "/" + name);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).trimmed();
}

// The nearest folder at or above `dir` (but below `root`) that holds the attribute `name`.
QString find_upwards(QString dir, const QString& root, const char* name) {
  // Climbs one parent at a time and stops before reaching `root` itself. A `dir` outside `root`
  // gives an empty result at once.
  while (dir.size() > root.size() && dir.startsWith(root)) {
    if (QFileInfo::exists(dir + "/" + name)) return dir;
    dir = QFileInfo(dir).path();
  }
  return {};
}

// The same node, however it is named: symbolic links followed where they exist.
QString resolved(const QString& path) {
  // canonicalFilePath is empty when the path does not exist, so a missing node still gets a
  // cleaned form that can be compared.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

}  // namespace

TUsbList::TUsbList(QString sys_root, QString dev_root, QObject* parent)
    : QObject(parent), sys_root_(std::move(sys_root)), dev_root_(std::move(dev_root)), timer_(std::make_unique<QTimer>()) {
  // The timer is not single-shot, but refresh stops it first thing, so each start_refresh gives
  // exactly one refresh.
  timer_->setInterval(static_cast<int>(kRefreshInterval.count()));
  connect(timer_.get(), &QTimer::timeout, this, &TUsbList::refresh);
}

TUsbList::~TUsbList() = default;

void TUsbList::stop_refresh() { timer_->stop(); }
void TUsbList::start_refresh() { timer_->start(); }
bool TUsbList::refresh_active() const { return timer_->isActive(); }

QString TUsbList::com_node(int n) const {
  // Numbers up to Toption::com_port_count use the device stored in the settings. Numbers above
  // that, up to kComCount, map to ttyUSB(n-1), so 12 gives <dev_root>/ttyUSB11.
  if (n >= 1 && n <= Toption::com_port_count) return program_settings().com_device(n);
  if (n >= 1 && n <= kComCount) return dev_root_ + QStringLiteral("/ttyUSB%1").arg(n - 1);
  return {};
}

std::vector<int> TUsbList::present_com_numbers() const {
  std::vector<int> n;
  for (int i = 1; i <= kComCount; ++i)
    if (present_[i - 1]) n.push_back(i);
  return n;
}

void TUsbList::read_devices() {
  devices_.clear();
  const QString class_dir = sys_root_ + "/class/tty";
  QDir dir(class_dir);
  if (!dir.exists()) {
    dialogs().message("usbenumerate:unable to enumerate usb " + class_dir + " cannot be read");
    return;
  }
  // The roots are resolved too, because device_dir below is canonical and find_upwards compares by
  // string prefix.
  const QString sys_canonical = resolved(sys_root_);

  // The node each com number stands for, resolved once.
  std::array<QString, kComCount> com_targets;
  // Each com node is resolved once here instead of once per tty. An empty entry never matches,
  // because every target below is a non-empty path.
  for (int n = 1; n <= kComCount; ++n) {
    const QString node = com_node(n);
    if (!node.isEmpty()) com_targets[n - 1] = resolved(node);
  }

  QStringList names = dir.entryList(QDir::Dirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& name : names) {
    const QString tty = class_dir + "/" + name;
    const QFileInfo device_link(tty + "/device");
    if (!device_link.exists()) continue;  // virtual terminals, pseudo-terminals
    // The standard serial driver lists every possible port; only those with a UART are real.
    if (QFileInfo::exists(tty + "/type") && read_attribute(tty, "type") == "0") continue;
    const QString node = dev_root_ + "/" + name;
    if (!QFileInfo::exists(node)) continue;

    TUsbDev d;
    d.device_path = node.toStdString();
    const QString device_dir = resolved(tty + "/device");
    const QString driver = QFileInfo(resolved(device_dir + "/driver")).fileName();
    const QString usb_dir = find_upwards(device_dir, sys_canonical, "idVendor");
    QString description;
    if (!usb_dir.isEmpty()) {
      description = read_attribute(usb_dir, "product");
      d.hardware_id1 = ("USB\\VID_" + read_attribute(usb_dir, "idVendor").toUpper() + "&PID_" +
                        read_attribute(usb_dir, "idProduct").toUpper())
                           .toStdString();
      d.hardware_id2 = driver.toStdString();
      // The interface (e.g. "1-1.2:1.0") when the tty hangs below one, else the device.
      QString place = device_dir;
      while (QFileInfo(place).path() != usb_dir && place.size() > usb_dir.size()) place = QFileInfo(place).path();
      d.location = QFileInfo(place).fileName().toStdString();
    } else {
      d.hardware_id1 = driver.toStdString();
    }
    // Falls back to the driver, then to the tty name, so the description is never empty.
    if (description.isEmpty()) description = driver.isEmpty() ? name : driver;
    d.description = description.toStdString();
    d.physical_name = "\\\\." + device_dir.toStdString();

    const QString target = resolved(node);
    // The lowest com number whose node resolves to this tty wins, so a device named by two numbers
    // reports only the smaller one.
    for (int n = 1; n <= kComCount; ++n) {
      if (com_targets[n - 1] == target) {
        d.com = n;
        break;
      }
    }
    d.friendly_name = (description + (d.com ? QStringLiteral(" (COM%1)").arg(d.com) : " (" + name + ")")).toStdString();
    devices_.push_back(std::move(d));
  }
}

void TUsbList::refresh() {
  // The timer stops before the scan, so a slow scan cannot queue a second timeout behind it.
  timer_->stop();
  read_devices();
  std::array<bool, kComCount> now{};
  // Values of com outside 1..kComCount are ignored. Two devices with the same number mark it once.
  for (const TUsbDev& d : devices_)
    if (d.com >= 1 && d.com <= kComCount) now[d.com - 1] = true;
  bool changed = false;
  for (int n = 1; n <= kComCount; ++n) {
    if (now[n - 1] == present_[n - 1]) continue;
    present_[n - 1] = now[n - 1];
    changed = true;
    log_output().write("port com" + std::to_string(n) + " present changed to " + (now[n - 1] ? "true" : "false"),
                       true, true);
  }
  // ports_changed is emitted once per refresh, however many numbers changed.
  if (changed) emit ports_changed();
}

std::string serial_by_id_dir() {
  const QByteArray injected = qgetenv("ZEL_SERIAL_BY_ID_DIR");
  return injected.isEmpty() ? std::string("/dev/serial/by-id") : injected.toStdString();
}

std::vector<SerialByIdName> serial_by_id_names() {
  std::vector<SerialByIdName> names;
  const QDir dir(QString::fromStdString(serial_by_id_dir()));
  // Entries come sorted by name, and System is included so that dangling links are listed and can
  // then be dropped below.
  for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
    if (!link.isSymLink()) continue;
    const QString target = link.canonicalFilePath();  // empty when the device is not there
    if (target.isEmpty()) continue;
    names.push_back({link.absoluteFilePath().toStdString(), target.toStdString()});
  }
  return names;
}

namespace {

// The function-local static exists before first use, whatever the order in which the statics are
// set up.
std::function<void()>& ports_changed_handler() {
  static std::function<void()> handler;
  return handler;
}
TUsbList* the_list = nullptr;

}  // namespace

TUsbList& usb_list() {
  if (!the_list) {
    the_list = new TUsbList;  // lives until the program ends, like the other singletons
    // The handler is looked up at each emit, so a handler set after the list is made still hears
    // the changes.
    QObject::connect(the_list, &TUsbList::ports_changed, [] {
      if (ports_changed_handler()) ports_changed_handler()();
    });
    // This first refresh starts from an all-false present_, so every com number already present is
    // logged and produces one ports_changed.
    the_list->refresh();
  }
  return *the_list;
}

void set_usb_ports_changed_handler(std::function<void()> handler) { ports_changed_handler() = std::move(handler); }

void pause_usb_refresh_during(BlockTransferHooks& hooks) {
  // The lambdas call usb_list() only when the hook runs, so the first hook call is the one that
  // makes the list.
  hooks.stop_device_refresh = [] { usb_list().stop_refresh(); };
  hooks.start_device_refresh = [] { usb_list().start_refresh(); };
}

}  // namespace zel
