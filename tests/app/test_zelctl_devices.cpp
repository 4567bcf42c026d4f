// zelctl and serial devices: a port refused for lack of permission ends with status 2 and what
// to do about it; "ports" offers the stable by-id names, and any of them is a port.
#include <gtest/gtest.h>

#include <QProcess>

#include "device_names.h"
#include "pty_fixture.h"
#include "unprivileged.h"
#include "zelctl_run.h"

using zel::test::Pty;
using zel::test::PtyResponder;
using zel::test::zelctl;

// Status 2 and an empty stdout; stderr must hold, as one block, the open error and then the
// usermod command that names the group and user `as` reports.
TEST(ZelctlDevices, APortWithoutPermissionEndsWithStatusTwoAndTheCommandThatHelps) {
  Pty pty;
  // The test stops here, before zelctl is run, when ok() is false.
  const zel::test::Unprivileged as(pty.path(), 0660);
  ASSERT_TRUE(as.ok());
  const auto r = zelctl({"-p", QString::fromStdString(pty.path()), "get", "force"}, {},
                        [&as](QProcess& p) { as.apply_to(p); });
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_TRUE(r.out.empty());
  const std::string expected = "Unable to open port " + pty.path() + " : Permission denied\nNo permission to use " +
                               pty.path() + ": it belongs to the group \"" + as.group() + "\", which user " +
                               as.user() + " is not in.\nThis command adds " + as.user() +
                               " to the group:\n    sudo usermod -aG " + as.group() + " " + as.user() +
                               "\nIt takes effect at the next login (log out and in again).\n";
  EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
}

// There are two by-id names: one points at a live pseudo-terminal, the other at a node that does
// not exist.
TEST(ZelctlDevices, PortsListsTheStableNamesWithTheirNodeAndAnyOfThemIsAPort) {
  const zel::test::ByIdFolder by_id;
  Pty pty;
  // Every request gets "42\r\n", and zelctl prints it as "42\n", without the carriage return.
  PtyResponder cutter(pty, [](const std::string&) { return std::string("42\r\n"); });
  const std::string name = by_id.point("usb-Maker_Cutter_A1B2-if00-port0", pty.path());
  by_id.point("usb-Maker_Cutter_Gone-if00-port0", "/dev/zel-gone");

  auto r = zelctl({"ports"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(name + " -> " + pty.path() + "\n"), std::string::npos) << r.out;
  // A name whose node is gone is left out of the list.
  EXPECT_EQ(r.out.find("Gone"), std::string::npos) << r.out;

  // The by-id name itself is passed as the port, and it reaches the same responder.
  r = zelctl({"-p", QString::fromStdString(name), "get", "force"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "42\n");
}
