// The serial device list over a fake system tree in the test's own folder: what is present,
// which com numbers that makes, the log lines and signal on a change, and the refresh timer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "link/block_transfer.h"
#include "link/usb_devices.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "base/log_output.h"
#include "base/option.h"
#include "temp_home.h"
#include "helpers.h"

using zel::test::log_text;
using namespace std::chrono_literals;
using zel::TUsbDev;
using zel::TUsbList;

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A system tree laid out the way the kernel shows serial devices: class entries pointing at
// device folders, USB attributes on the USB device above the tty, drivers as links.
class FakeSystem {
 public:
  FakeSystem() : root_(zel::test::temp_home() + "/fake") {
    QDir().mkpath(sys() + "/class/tty");
    QDir().mkpath(dev());
    QDir().mkpath(sys() + "/bus/drivers/ftdi_sio");
    QDir().mkpath(sys() + "/bus/drivers/cdc_acm");
    QDir().mkpath(sys() + "/bus/drivers/serial8250");
  }
  QString sys() const { return root_ + "/sys"; }
  QString dev() const { return root_ + "/dev"; }

  // A USB serial adapter: the tty below the interface below the USB device.
  void add_usb(const QString& tty, const QString& usb, const QString& vid, const QString& pid,
               const QString& product, const QString& driver, bool port_folder) {
    const QString usb_dir = sys() + "/devices/usb1/" + usb;
    const QString iface = usb_dir + "/" + usb + ":1.0";
    const QString device = port_folder ? iface + "/" + tty : iface;
    QDir().mkpath(device);
    write(usb_dir + "/idVendor", vid);
    write(usb_dir + "/idProduct", pid);
    write(usb_dir + "/product", product);
    QFile::link(sys() + "/bus/drivers/" + driver, device + "/driver");
    add_class(tty, device);
    write(dev() + "/" + tty, "");
  }
  // A standard serial port; type 0 means no UART answers at that address.
  void add_uart(const QString& tty, int type) {
    const QString device = sys() + "/devices/platform/serial8250";
    QDir().mkpath(device);
    QFile::link(sys() + "/bus/drivers/serial8250", device + "/driver");
    add_class(tty, device);
    write(sys() + "/class/tty/" + tty + "/type", QString::number(type));
    write(dev() + "/" + tty, "");
  }
  // A terminal with no device behind it.
  void add_virtual(const QString& tty) {
    QDir().mkpath(sys() + "/class/tty/" + tty);
    write(dev() + "/" + tty, "");
  }
  void unplug(const QString& tty) {
    QDir(sys() + "/class/tty/" + tty).removeRecursively();
    QFile::remove(dev() + "/" + tty);
  }

 private:
  void add_class(const QString& tty, const QString& device) {
    QDir().mkpath(sys() + "/class/tty/" + tty);
    QFile::link(device, sys() + "/class/tty/" + tty + "/device");
  }
  static void write(const QString& path, const QString& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(text.toUtf8() + "\n");
  }
  QString root_;
};

const TUsbDev* find(const TUsbList& list, const std::string& path) {
  for (const TUsbDev& d : list.devices())
    if (d.device_path == path) return &d;
  return nullptr;
}

}  // namespace

TEST(UsbList, ListsSerialDevicesWithTheirComNumbers) {
  FakeSystem fs;
  fs.add_usb("ttyUSB0", "1-1", "0403", "6001", "FT232R USB UART", "ftdi_sio", true);
  fs.add_usb("ttyACM0", "1-2", "2e8a", "000a", "Zel Cutter", "cdc_acm", false);
  fs.add_usb("ttyUSB8", "1-3", "067b", "2303", "USB-Serial Controller", "ftdi_sio", true);
  fs.add_uart("ttyS0", 4);
  fs.add_uart("ttyS1", 0);
  fs.add_virtual("tty0");
  zel::Toption& o = zel::program_settings();
  o.set_com_device(1, fs.dev() + "/ttyUSB0");
  // A stable name that links to the node names the same device.
  QFile::link(fs.dev() + "/ttyACM0", fs.dev() + "/zel-cutter");
  o.set_com_device(2, fs.dev() + "/zel-cutter");
  o.set_com_device(3, fs.dev() + "/ttyS0");
  o.set_com_device(4, fs.dev() + "/ttyS1");

  TUsbList list(fs.sys(), fs.dev());
  int changed = 0;
  QObject::connect(&list, &TUsbList::ports_changed, [&] { ++changed; });
  list.refresh();

  EXPECT_EQ(list.present_com_numbers(), (std::vector<int>{1, 2, 3, 9}));
  EXPECT_EQ(changed, 1);
  ASSERT_EQ(list.devices().size(), 4u);

  struct Want {
    std::string node, friendly, id1, id2, location;
    int com;
  };
  const std::string dev = fs.dev().toStdString();
  const Want wants[] = {
      {dev + "/ttyUSB0", "FT232R USB UART (COM1)", "USB\\VID_0403&PID_6001", "ftdi_sio", "1-1:1.0", 1},
      {dev + "/ttyACM0", "Zel Cutter (COM2)", "USB\\VID_2E8A&PID_000A", "cdc_acm", "1-2:1.0", 2},
      {dev + "/ttyUSB8", "USB-Serial Controller (COM9)", "USB\\VID_067B&PID_2303", "ftdi_sio", "1-3:1.0", 9},
      {dev + "/ttyS0", "serial8250 (COM3)", "serial8250", "", "", 3},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.node);
    const TUsbDev* d = find(list, w.node);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->friendly_name, w.friendly);
    EXPECT_EQ(d->hardware_id1, w.id1);
    EXPECT_EQ(d->hardware_id2, w.id2);
    EXPECT_EQ(d->location, w.location);
    EXPECT_EQ(d->com, w.com);
    EXPECT_EQ(d->physical_name.rfind("\\\\.", 0), 0u);
  }
  const std::string log = log_text();
  for (int n : {1, 2, 3, 9})
    EXPECT_EQ(count_of(log, "port com" + std::to_string(n) + " present changed to true"), 1u) << n;
  EXPECT_EQ(count_of(log, "present changed"), 4u);
}

TEST(UsbList, ChangesAreLoggedAndSignalledOnce) {
  FakeSystem fs;
  fs.add_usb("ttyUSB0", "1-1", "0403", "6001", "FT232R USB UART", "ftdi_sio", true);
  zel::program_settings().set_com_device(1, fs.dev() + "/ttyUSB0");
  zel::program_settings().set_com_device(2, fs.dev() + "/ttyUSB1");
  TUsbList list(fs.sys(), fs.dev());
  int changed = 0;
  QObject::connect(&list, &TUsbList::ports_changed, [&] { ++changed; });

  struct Step {
    std::function<void()> act;
    std::vector<int> present;
    int emitted;  // signals so far
    std::vector<std::string> new_lines;
  };
  const Step steps[] = {
      {[] {}, {1}, 1, {"port com1 present changed to true"}},
      {[] {}, {1}, 1, {}},  // nothing changed: no line, no signal
      {[&] {
         fs.unplug("ttyUSB0");
         fs.add_usb("ttyUSB1", "1-4", "0403", "6015", "FT230X Basic UART", "ftdi_sio", true);
       },
       {2},
       2,
       {"port com1 present changed to false", "port com2 present changed to true"}},
      {[&] { fs.unplug("ttyUSB1"); }, {}, 3, {"port com2 present changed to false"}},
  };
  size_t lines_before = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    steps[i].act();
    list.refresh();
    EXPECT_EQ(list.present_com_numbers(), steps[i].present);
    EXPECT_EQ(changed, steps[i].emitted);
    const std::string log = log_text();
    EXPECT_EQ(count_of(log, "present changed"), lines_before + steps[i].new_lines.size());
    for (const auto& line : steps[i].new_lines) EXPECT_NE(log.find(line), std::string::npos) << line;
    lines_before = count_of(log, "present changed");
  }
}

TEST(UsbList, RefreshTimerFiresOnceAfterStartAndNotWhileStopped) {
  FakeSystem fs;
  zel::program_settings().set_com_device(1, fs.dev() + "/ttyUSB0");
  TUsbList list(fs.sys(), fs.dev());
  EXPECT_FALSE(list.refresh_active());  // made disabled

  // A transfer stops the timer; a device that arrives meanwhile is not seen until after it.
  list.start_refresh();
  list.stop_refresh();
  fs.add_usb("ttyUSB0", "1-1", "0403", "6001", "FT232R USB UART", "ftdi_sio", true);
  {
    // A twin list started after it sees the device once the refresh time has come for both.
    TUsbList twin(fs.sys(), fs.dev());
    twin.start_refresh();
    ASSERT_TRUE(zel::test::pump_until([&] { return twin.com_present(1); }));
  }
  EXPECT_FALSE(list.com_present(1));

  list.start_refresh();
  EXPECT_TRUE(list.refresh_active());
  EXPECT_TRUE(zel::test::pump_until([&] { return list.com_present(1); }));
  EXPECT_FALSE(list.refresh_active());  // the refresh stopped it
}

TEST(UsbList, AnUnreadableTreeIsReportedAndListsNothing) {
  zel::ScriptedDialogs dialogs;
  zel::set_dialogs(&dialogs);
  const QString missing = zel::test::temp_home() + "/nothing";
  TUsbList list(missing, missing);
  list.refresh();
  zel::set_dialogs(nullptr);
  EXPECT_TRUE(list.devices().empty());
  EXPECT_TRUE(list.present_com_numbers().empty());
  EXPECT_EQ(dialogs.texts(), QStringList{"usbenumerate:unable to enumerate usb " + missing + "/class/tty cannot be read"});
}

TEST(UsbList, ABlockTransferHoldsTheProgramsListRefreshAndStartsItAfter) {
  zel::BlockTransferHooks hooks;
  zel::pause_usb_refresh_during(hooks);
  ASSERT_TRUE(hooks.stop_device_refresh && hooks.start_device_refresh);
  hooks.stop_device_refresh();  // the first transfer makes the list
  zel::TUsbList& list = zel::usb_list();
  EXPECT_FALSE(list.refresh_active());
  hooks.start_device_refresh();
  EXPECT_TRUE(list.refresh_active());
  EXPECT_TRUE(zel::test::pump_until([&] { return !list.refresh_active(); }));  // refreshed once, then stopped itself
}
