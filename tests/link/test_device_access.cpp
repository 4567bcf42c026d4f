// Serial devices that cannot be had and devices known by their stable names, on real
// pseudo-terminals: a device refused for lack of permission names its group and the command
// that helps, a device held by another program names it, and a device opened by a by-id name
// is found again when it returns under another node.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <QFile>

#include "device_names.h"
#include "helpers.h"
#include "link/link_host.h"
#include "link/serial.h"
#include "link/serial_transport.h"
#include "link/usb_devices.h"
#include "pty_fixture.h"
#include "temp_home.h"
#include "unprivileged.h"

using namespace std::chrono_literals;
using zel::TLinkHost;
using zel::TSerial;
using zel::test::ByIdFolder;
using zel::test::log_text;
using zel::test::this_program_name;
using zel::test::Pty;
using zel::test::PtyResponder;

namespace {

std::unique_ptr<TSerial> make_link(const std::string& path, TLinkHost& host) {
  return std::make_unique<TSerial>(path, 9600, 0, 8, 0, 20000, false, &host);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// ----- a device refused --------------------------------------------------------------------------

TEST(DeviceAccess, ARefusedDeviceNamesItsGroupAndTheCommandThatAddsTheUser) {
  struct Case {
    mode_t mode;
    bool group_may_use;
  };
  for (const Case c : {Case{0660, true}, Case{0600, false}}) {
    SCOPED_TRACE(c.mode);
    Pty pty;
    const zel::test::Unprivileged as(pty.path(), c.mode);
    ASSERT_TRUE(as.ok());
    const std::string path = pty.path();
    const std::string said = as.run([&path] {
      zel::TSerialTransport port(path, [path] { return path; });
      zel::LineSettings line;
      const zel::LinkResult r = port.open(line);
      return std::string(zel::outcome_name(r.outcome)) + "|" + r.os_error + "|" + port.open_advice();
    });

    const std::string command = "sudo usermod -aG " + as.group() + " " + as.user();
    EXPECT_TRUE(contains(said, "NotOpen|Permission denied|No permission to use " + path)) << said;
    if (c.group_may_use) {
      EXPECT_TRUE(contains(said, "belongs to the group \"" + as.group() + "\"")) << said;
      EXPECT_TRUE(contains(said, "\n    " + command + "\n")) << said;
      EXPECT_TRUE(contains(said, "takes effect at the next login")) << said;
    } else {
      // Joining the group would not help: the message must not send the user there.
      EXPECT_TRUE(contains(said, "only its owner")) << said;
      EXPECT_FALSE(contains(said, "usermod")) << said;
    }
  }
}

TEST(DeviceAccess, ADeviceHeldByAnotherProgramNamesItsProcessUntilItLetsGo) {
  // A program that shares politely takes a lock; an older one makes the line exclusive (which
  // a privileged opener could otherwise ignore).
  enum Hold { Lock, Exclusive };
  for (const Hold hold : {Lock, Exclusive}) {
    SCOPED_TRACE(hold == Lock ? "flock" : "TIOCEXCL");
    Pty pty;
    const int holder = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    if (hold == Lock) ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    else ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);

    TLinkHost host;
    auto link = make_link(pty.path(), host);
    link->ensure_open();
    EXPECT_FALSE(link->is_open());
    const std::string text = link->open_failure_text();
    EXPECT_EQ(text.substr(0, text.find('\n')), "Unable to open port " + pty.path() + " : Device or resource busy");
    EXPECT_TRUE(contains(text, pty.path() + " is in use by another program: "));
    // Named once, though it holds the device twice (the fixture's descriptor and the holder's).
    const std::string holder_name = this_program_name() + " (process " + std::to_string(::getpid()) + ")";
    EXPECT_TRUE(contains(text, ": " + holder_name + ".\n")) << text;

    if (hold == Exclusive) ::ioctl(holder, TIOCNXCL);
    ::close(holder);
    link->ensure_open();
    EXPECT_TRUE(link->is_open()) << link->open_failure_text();
    EXPECT_EQ(link->open_failure_text(), "");
  }
}

// ----- stable names ---------------------------------------------------------------------------

TEST(StableNames, ADeviceOpenedByItsByIdNameIsFoundAgainUnderItsNewNode) {
  const ByIdFolder by_id;
  auto first = std::make_unique<Pty>();
  const std::string name = by_id.point("usb-Maker_Cutter_A1B2-if00-port0", first->path());
  ASSERT_FALSE(name.empty());
  TLinkHost host;
  auto link = make_link(name, host);
  link->set_timeout(1000ms);
  {
    PtyResponder cutter(*first, [](const std::string&) { return std::string("1\r\n"); });
    EXPECT_EQ(link->send_command("\x1b.vforce:", 80).reply, "1");
  }
  // The adapter is unplugged and comes back under another number (made while the first one
  // still exists, so that the number differs).
  Pty second;
  const std::string first_path = first->path();
  ASSERT_NE(second.path(), first_path);
  first->close_master();
  const zel::LinkResult gone = link->send_command("\x1b.vforce:", 80);
  EXPECT_TRUE(gone.outcome == zel::Outcome::DeviceGone || gone.outcome == zel::Outcome::NotOpen)
      << zel::outcome_name(gone.outcome);
  ASSERT_EQ(by_id.point("usb-Maker_Cutter_A1B2-if00-port0", second.path()), name);

  PtyResponder cutter(second, [](const std::string&) { return std::string("2\r\n"); });
  const zel::LinkResult again = link->send_command("\x1b.vforce:", 80);
  EXPECT_EQ(again.outcome, zel::Outcome::Ok) << again.os_error;
  EXPECT_EQ(again.reply, "2");
  EXPECT_EQ(cutter.received(), "\x1b.vforce:\r");
  EXPECT_TRUE(contains(log_text(), name + " now points at " + second.path() + " (was " + first_path + ")"))
      << log_text();
}

TEST(StableNames, TheListOffersTheNamesWhoseDeviceIsPresent) {
  const ByIdFolder by_id;
  Pty a, b;
  const std::string name_b = by_id.point("usb-Maker_Cutter_B-if00-port0", b.path());
  const std::string name_a = by_id.point("usb-Maker_Cutter_A-if00-port0", a.path());
  by_id.point("usb-Maker_Cutter_C-if00-port0", "/dev/zel-unplugged");
  QFile plain(by_id.dir() + "/not-a-link");
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));

  const auto names = zel::serial_by_id_names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].path, name_a);
  EXPECT_EQ(names[0].target, a.path());
  EXPECT_EQ(names[1].path, name_b);
  EXPECT_EQ(names[1].target, b.path());
}
