// The main window and serial devices: the port menu offers the stable by-id names beside the
// nodes, and a device that cannot be had is explained when the link opens.
#include <sys/file.h>

#include <QMenu>

#include "device_names.h"
#include "pty_fixture.h"
#include "test_main_form_fixture.h"

namespace zel::test {
namespace {

// The port menu is filled when it is about to show, so the test emits aboutToShow itself before
// looking for items. Each item is found by the object name "Device:" plus its by-id name. Its text
// is that name, two spaces, and the node it points to in brackets.
TEST_F(MainWindowTest, ThePortMenuOffersStableNamesWithTheirNodeAndOpensTheDeviceByOne) {
  const ByIdFolder by_id;
  Pty pty;
  // Answers "7\r\n" to whatever is written, which is the reply the exchange further down expects
  // once the line end is removed.
  PtyResponder cutter(pty, [](const std::string&) { return std::string("7\r\n"); });
  const QString name = QString::fromStdString(by_id.point("usb-Maker_Cutter_A1B2-if00-port0", pty.path()));
  // This name points at a node that does not exist, so it must get no menu item.
  const QString unplugged = QString::fromStdString(by_id.point("usb-Maker_Cutter_Gone-if00-port0", "/dev/zel-gone"));
  ASSERT_FALSE(name.isEmpty());
  start();
  emit main().ComPortMenu->aboutToShow();

  QAction* item = main().findChild<QAction*>("Device:" + name);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), name + "  (" + QString::fromStdString(pty.path()) + ")");
  EXPECT_TRUE(main().ComPortMenu->actions().contains(item));
  EXPECT_EQ(main().findChild<QAction*>("Device:" + unplugged), nullptr) << "a name whose device is absent";

  item->trigger();
  // The setting keeps the by-id name rather than the node it resolves to, and only this item is
  // checked.
  EXPECT_EQ(program_settings().port, name);
  EXPECT_EQ(checked_ports(), QStringList{"Device:" + name});
  main().OpenMenuClick();
  ASSERT_NE(main().link(), nullptr);
  EXPECT_EQ(main().link()->port_name(), name.toStdString());
  EXPECT_EQ(main().link()->send_command("\x1b.vforce:", 80).reply, "7");
  EXPECT_TRUE(dialogs.texts().isEmpty()) << dialogs.texts().join("|").toStdString();
}

TEST_F(MainWindowTest, ADeviceHeldByAnotherProgramIsExplainedWhenTheLinkOpens) {
  Pty pty;
  // The node is held open with an exclusive flock from this same process, which is why the message
  // names this program and its process id. Once it is closed, the next open succeeds and no second
  // dialog appears.
  const int holder = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  program_settings().set_com_device(7, QString::fromStdString(pty.path()));
  program_settings().port = "com7";
  start();
  main().OpenMenuClick();
  const QString device = QString::fromStdString(pty.path());
  EXPECT_EQ(dialogs.texts(),
            QStringList{"Unable to open com7\n" + device + " is in use by another program: " +
                        QString::fromStdString(this_program_name()) + " (process " + QString::number(::getpid()) +
                        ").\nClose that program, or choose another port."});
  ::close(holder);
  main().OpenMenuClick();
  ASSERT_NE(main().link(), nullptr);
  EXPECT_TRUE(main().link()->is_open());
  EXPECT_EQ(dialogs.texts().size(), 1);
}

}  // namespace
}  // namespace zel::test
