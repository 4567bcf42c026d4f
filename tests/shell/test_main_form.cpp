// The main window: start-up, menus, port choice, opening and closing the link, settings kept
// on close, the advanced level and the cancel hold.
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUdpSocket>
#include <QWidget>

#include "pty_fixture.h"
#include "shell/lan_select.h"
#include "base/exception_reporting.h"
#include "base/screen_position.h"
#include "shell/splash.h"
#include "test_main_form_fixture.h"

namespace zel::test {
namespace {

// Builds the windows directly rather than through start(), so only construction has run and no
// activation has happened yet.
TEST_F(MainWindowTest, WindowsAreCreatedOnceInTheFixedOrderWithTheMainWindowFirst) {
  windows = std::make_unique<AppWindows>();
  const std::vector<QString>& made = windows->created();
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made.front(), "TMainFrm");
  // Every window made keeps its place in the program's order.
  const std::vector<QString>& order = AppWindows::creation_order();
  // The index only moves forward, so each made name must appear in creation_order() at or after
  // the previous one. With made [TMainFrm, B, A] and order [TMainFrm, A, B], finding B moves the
  // index to 2, and the search for A then runs off the end and fails.
  size_t at = 0;
  for (const QString& name : made) {
    while (at < order.size() && order[at] != name) ++at;
    ASSERT_LT(at, order.size()) << name.toStdString() << " made out of order";
  }
  // Each of these five windows exists, and the main window's own lookup returns the same pointer
  // the registry holds.
  for (const char* name : {"TAboutFrm", "TProgressFrm", "TSplashForm", "TExceptionReportForm", "TLanSelectForm"}) {
    EXPECT_NE(windows->window(name), nullptr) << name;
    EXPECT_EQ(windows->main()->window(name), windows->window(name)) << name;
  }
  // Creating the main window points the log at "Directory" and writes the banner; no link yet.
  EXPECT_EQ(log_output().path(), program_settings().directory.toStdString() + "serial.log");
  EXPECT_EQ(main().screen_lines.size(), 2u);
  EXPECT_NE(main().screen_lines[0].find("Started"), std::string::npos);
  EXPECT_EQ(main().link(), nullptr);
  EXPECT_EQ(main().windowTitle(), "Zel Vuduvo Dodud");
}

TEST_F(MainWindowTest, FirstActivationSetsUpOnceAndASecondActivationDoesNothing) {
  Toption& o = program_settings();
  o.port = "com3";
  o.local_echo = true;
  o.log = false;
  o.character_log = true;
  // The settings are changed before the windows exist, because the first activation is where they
  // are read and applied to the menus.
  windows = std::make_unique<AppWindows>();
  main().show();
  // show() leads to the activation through the event loop, so the test pumps events until the
  // first_activation flag has been cleared rather than checking at once.
  ASSERT_TRUE(pump_until([&] { return !main().first_activation; }));

  EXPECT_EQ(checked_ports(), QStringList{"Com3Menu"});
  EXPECT_TRUE(main().LocalEchoMenu->isChecked());
  EXPECT_FALSE(main().EnableDebugLogMenu->isChecked());
  EXPECT_TRUE(main().EnableCharacterLogMenu->isChecked());
  EXPECT_TRUE(main().TerminalModeMenu->isChecked());
  EXPECT_TRUE(main().TerminalMenu->isChecked());
  EXPECT_FALSE(main().LanMenu->isVisible());  // nobody answered discovery
  EXPECT_TRUE(windows->window("TSplashForm")->isVisible());
  EXPECT_FALSE(main().advanced_items.empty());
  EXPECT_EQ(main().link(), nullptr);  // choosing the port opens nothing

  // After a modal dialog the window is activated again: nothing of the above is redone.
  const size_t advanced = main().advanced_items.size();
  o.port = "com6";
  o.local_echo = false;
  windows->window("TSplashForm")->hide();
  main().FormActivate();
  EXPECT_EQ(checked_ports(), QStringList{"Com3Menu"});
  // The stored port keeps the value written here: the second activation neither applies it to the
  // menu nor rewrites it from the checked item.
  EXPECT_EQ(o.port, "com6");
  EXPECT_TRUE(main().LocalEchoMenu->isChecked());
  EXPECT_FALSE(windows->window("TSplashForm")->isVisible());
  EXPECT_EQ(main().advanced_items.size(), advanced);
}

TEST_F(MainWindowTest, StoredPortSelectsItsItemByExactName) {
  struct Case {
    const char* stored;
    const char* item;
    const char* port_after;
  };
  // Values are matched exactly. com3 and com8 select their own items, and none and sim keep
  // theirs. COM3, Com4, None, the empty string and com9 all fall back to Com1Menu, with the stored
  // port rewritten to com1. Each value starting with lan, in any case, picks LanMenu and is kept
  // verbatim.
  const Case cases[] = {
      {"com3", "Com3Menu", "com3"},      {"com8", "Com8Menu", "com8"},
      {"COM3", "Com1Menu", "com1"},      {"Com4", "Com1Menu", "com1"},
      {"com9", "Com1Menu", "com1"},      {"", "Com1Menu", "com1"},
      {"none", "NoComm", "none"},        {"None", "Com1Menu", "com1"},
      {"sim", "SimulatorMenu", "sim"},   {"lanhost", "LanMenu", "lanhost"},
      {"LAN10.0.0.9", "LanMenu", "LAN10.0.0.9"}, {"Lan127.0.0.1:2323", "LanMenu", "Lan127.0.0.1:2323"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    program_settings().port = c.stored;
    // Each case builds fresh windows because the port is applied only on the first activation; the
    // reset at the end of the loop frees them before the next case.
    start();
    EXPECT_EQ(checked_ports(), QStringList{c.item});
    EXPECT_EQ(program_settings().port, c.port_after);
    // For the lan cases, the item shows the stored string as its caption and is visible even
    // though no discovery has answered.
    if (QString(c.item) == "LanMenu") {
      EXPECT_EQ(main().LanMenu->text(), c.stored);
      EXPECT_TRUE(main().LanMenu->isVisible());
    }
    windows.reset();
  }
}

TEST_F(MainWindowTest, ChoosingAComPortAfterLanLeavesOnlyThatPortChecked) {
  program_settings().port = "lan10.1.1.1";
  start();
  ASSERT_EQ(checked_ports(), QStringList{"LanMenu"});
  main().Com4Menu->trigger();
  EXPECT_EQ(checked_ports(), QStringList{"Com4Menu"});
  EXPECT_EQ(program_settings().port, "com4");
  // Lan was shown only for the stored port, so with no cutter found it is hidden again once
  // another port is picked; in the discovery test below it stays.
  EXPECT_FALSE(main().LanMenu->isVisible());
  EXPECT_EQ(main().link(), nullptr);  // no link: the choice is only stored
}

TEST_F(MainWindowTest, ChangingThePortWithALinkOpenRecreatesTheLinkOnTheNewPort) {
  Pty first, second;
  // Each pseudo-terminal is mapped to a com number, so com2 and com5 open devices that exist only
  // for this test.
  program_settings().set_com_device(2, QString::fromStdString(first.path()));
  program_settings().set_com_device(5, QString::fromStdString(second.path()));
  program_settings().port = "com2";
  start();
  main().OpenMenu->trigger();
  ASSERT_NE(main().link(), nullptr);
  EXPECT_TRUE(main().link()->is_open());
  // An open link adds its port name to the window title.
  EXPECT_EQ(main().windowTitle(), "Zel Vuduvo Dodud com2");

  // Picking a port while a link is open replaces the link with one on the new port, opened
  // straight away and without any dialog.
  main().Com5Menu->trigger();
  ASSERT_NE(main().link(), nullptr);
  EXPECT_EQ(main().link()->port_name(), "com5");
  EXPECT_TRUE(main().link()->is_open());
  EXPECT_EQ(main().windowTitle(), "Zel Vuduvo Dodud com5");
  EXPECT_TRUE(dialogs.shown.empty());

  // The new link carries the window's switches.
  EXPECT_TRUE(main().link()->terminal_mode());
  EXPECT_EQ(main().link()->terminal().max_lines, TMainFrm::terminal_lines);
  // ... and the terminal as the place for its own lines.
  main().link()->set_debug_log(true);
  main().link()->debug_line("a line of the link's");
  main().link()->set_debug_log(false);
  // The last terminal line must carry the link's own text, which shows that the new link writes
  // through the main window's terminal.
  ASSERT_FALSE(main().screen_lines.empty());
  EXPECT_NE(main().screen_lines.back().find("a line of the link's"), std::string::npos);

  main().CloseMenu->trigger();
  EXPECT_EQ(main().link(), nullptr);
  // Closing frees the link, and the title loses its port suffix.
  EXPECT_EQ(main().windowTitle(), "Zel Vuduvo Dodud");
}

TEST_F(MainWindowTest, AMissingDeviceIsReportedAndTheLinkStaysInPlace) {
  program_settings().set_com_device(7, "/dev/zel-no-such-tty");
  program_settings().port = "com7";
  start();
  main().OpenMenuClick();
  // A device path that does not exist gives exactly one message, naming the port.
  EXPECT_EQ(dialogs.texts(), QStringList{"Unable to open com7"});
  // The failed link object is kept but not opened, and the title still names its port.
  ASSERT_NE(main().link(), nullptr);
  EXPECT_FALSE(main().link()->is_open());
  EXPECT_EQ(main().windowTitle(), "Zel Vuduvo Dodud com7");
}

// A cutter answering discovery on loopback, from the port it listens on.
class LoopbackCutter {
 public:
  // Binding to port 0 lets the system pick a free port, which options() then hands to discovery as
  // the remote port.
  LoopbackCutter() {
    socket_.bind(QHostAddress::LocalHost, 0);
    QObject::connect(&socket_, &QUdpSocket::readyRead, [this] {
      // Each signal reads every pending datagram, each into a buffer sized to that datagram.
      while (socket_.hasPendingDatagrams()) {
        QHostAddress from;
        quint16 port = 0;
        QByteArray data(static_cast<int>(socket_.pendingDatagramSize()), 0);
        socket_.readDatagram(data.data(), data.size(), &from, &port);
        // Only an exact PELT GET request is answered, and the reply goes back to the sender's own
        // address and port.
        if (data == "PELT GET") socket_.writeDatagram("PELT Zel cutter", from, port);
      }
    });
  }
  LanDiscoveryOptions options() const {
    LanDiscoveryOptions o;
    // Local port 0 lets the discovery socket take any free port, and the only broadcast address
    // given is loopback.
    o.local_port = 0;
    o.remote_port = socket_.localPort();
    o.broadcast_addresses = std::vector<std::string>{"127.0.0.1"};
    return o;
  }

 private:
  QUdpSocket socket_;
};

TEST_F(MainWindowTest, LanItemShowsTheCutterFoundAndTheDialogPicksIt) {
  LoopbackCutter cutter;
  AppWindowsOptions options;
  options.lan = cutter.options();
  program_settings().port = "com2";
  start(options);
  // Looked for once the window is up, not on its way up.
  EXPECT_FALSE(zel::lan_discovery().listening());
  zel::discover_after_start([&] { main().lan_list_changed(); });
  ASSERT_TRUE(pump_until([&] { return main().LanMenu->isVisible(); }));
  EXPECT_FALSE(zel::lan_discovery().listening()) << "the discovery socket is closed once it is done";
  // Finding a cutter shows the Lan item but leaves the checked port alone.
  ASSERT_EQ(checked_ports(), QStringList{"Com2Menu"});

  auto* select = qobject_cast<TLanSelectForm*>(windows->window("TLanSelectForm"));
  ASSERT_NE(select, nullptr);
  // Cancelled: nothing changes.
  select->modal_step = [](TLanSelectForm& f) {
    // The dialog's modal run is replaced: FormShow fills the form, and the returned code is the
    // operator's answer.
    f.FormShow();
    return int(QDialog::Rejected);
  };
  main().LanMenu->trigger();
  EXPECT_EQ(checked_ports(), QStringList{"Com2Menu"});
  // A rejected dialog leaves the caption as plain Lan and the stored port at com2.
  EXPECT_EQ(main().LanMenu->text(), "Lan");
  EXPECT_EQ(program_settings().port, "com2");

  // OK with the cutter selected: the caption names it, the port is stored and saved.
  select->modal_step = [](TLanSelectForm& f) {
    f.FormShow();
    // Accepts only when the list holds exactly the one loopback cutter, so any other count shows
    // up as a failed selection below.
    return f.LanCB->count() == 1 ? int(QDialog::Accepted) : int(QDialog::Rejected);
  };
  main().LanMenu->trigger();
  EXPECT_EQ(main().LanMenu->text(), "Lan127.0.0.1");
  EXPECT_EQ(checked_ports(), QStringList{"LanMenu"});
  EXPECT_EQ(program_settings().port, "Lan127.0.0.1");
  // A newly constructed Toption is compared too, as in the closing tests, to check that the port
  // was saved and not only changed in memory.
  EXPECT_EQ(Toption().port, "Lan127.0.0.1");

  // A com port again: Lan stays listed, as the cutter is still known.
  main().Com4Menu->trigger();
  EXPECT_EQ(checked_ports(), QStringList{"Com4Menu"});
  EXPECT_TRUE(main().LanMenu->isVisible());
}

TEST_F(MainWindowTest, PortGivenForTheRunIsUsedButNotStored) {
  Pty pty;
  program_settings().port = "com2";
  AppWindowsOptions options;
  options.run_port = pty.path();
  start(options);
  // The run port gets its own item, named Device: plus the path, and that item is the one checked
  // instead of com2.
  EXPECT_EQ(checked_ports(), QStringList{QString::fromStdString("Device:" + pty.path())});
  main().OpenMenuClick();
  ASSERT_NE(main().link(), nullptr);
  EXPECT_EQ(main().link()->port_name(), pty.path());
  EXPECT_TRUE(main().link()->is_open());
  main().close();
  // Closing saves settings, yet the stored port stays com2: the run port is not written back.
  EXPECT_EQ(Toption().port, "com2");
}

TEST_F(MainWindowTest, ClosingStoresEchoFontSizeAndRectangleAndFreesTheLink) {
  Pty pty;
  program_settings().set_com_device(3, QString::fromStdString(pty.path()));
  program_settings().port = "com3";
  program_settings().local_echo = false;
  start();
  // Local echo starts false, so one trigger turns it on, and the stored value must then be true.
  main().LocalEchoMenu->trigger();
  main().FontSize8Menu->trigger();
  main().OpenMenuClick();
  // Position and size are set before close so the saved rectangle can be compared exactly.
  main().move(30, 40);
  main().resize(500, 300);
  main().close();
  EXPECT_EQ(main().link(), nullptr);
  EXPECT_TRUE(main().closing());

  const Toption stored;
  EXPECT_TRUE(stored.local_echo);
  EXPECT_EQ(stored.font_size, 8);
  EXPECT_EQ(stored.main_rect, QRect(30, 40, 500, 300));
}

TEST_F(MainWindowTest, FontSizeOutsideSixToTwelveKeepsTheDesignedFontAndCloseStoresIt) {
  // 5 and 13 lie just outside the accepted range of 6 to 12. Each is ignored for the memo font and
  // then replaced by the designed size when close stores the settings.
  for (const int stored : {5, 13}) {
    SCOPED_TRACE(stored);
    program_settings().font_size = stored;
    start();
    EXPECT_EQ(main().Memo->font().pointSize(), TMainFrm::design_font_size);
    main().close();
    EXPECT_EQ(Toption().font_size, TMainFrm::design_font_size);
    windows.reset();
  }
  // 12, the top of the range, is used as it is and checks only its own size item.
  program_settings().font_size = 12;
  start();
  EXPECT_EQ(main().Memo->font().pointSize(), 12);
  EXPECT_TRUE(main().FontSize12Menu->isChecked());
  EXPECT_FALSE(main().FontSize10Menu->isChecked());
}

TEST_F(MainWindowTest, SavedRectangleIsClampedToTheScreenOnTheNextStart) {
  const std::optional<QSize> screen = available_screen_size();
  ASSERT_TRUE(screen.has_value());
  Toption store;
  // The rectangle is 400 wider than the screen. x 50 is pulled to 0 and the width is cut to the
  // screen width, while y 60 and height 300 fit and are kept.
  store.main_rect = QRect(50, 60, screen->width() + 400, 300);
  store.save();
  // load() copies the saved rectangle into the running settings before the windows are built.
  program_settings().load();
  start();
  EXPECT_EQ(main().x(), 0);
  EXPECT_EQ(main().width(), screen->width());
  EXPECT_EQ(main().y(), 60);
  EXPECT_EQ(main().height(), 300);
}

TEST_F(MainWindowTest, AdvancedSettingShowsOrHidesTheListedItemsAndControlsOfOtherWindows) {
  // A window built elsewhere whose controls are on the list, and one of a kind not handled.
  QWidget options_window;
  // A child named JoyOffset, inside a window registered below as TOptionForm.
  auto* joy_offset = new QLabel("Joy offset", &options_window);
  joy_offset->setObjectName("JoyOffset");
  // A push button is not a kind the advanced setting handles; it is used below to draw the
  // warning.
  QPushButton odd("odd");

  for (const bool advanced : {false, true}) {
    SCOPED_TRACE(advanced);
    program_settings().advanced = advanced;
    dialogs.shown.clear();
    windows = std::make_unique<AppWindows>();
    // The options window is registered before FormActivate so the activation can reach its
    // controls.
    main().register_window("TOptionForm", &options_window);
    // The label starts in the opposite state, so the check below proves the activation changed it.
    joy_offset->setVisible(!advanced);
    main().FormActivate();
    for (const char* name : {"OpenMenu", "CloseMenu", "ChartMenu", "EnableDebugLogMenu", "LabelInterconnect1",
                             "DynamicPowerAdjustMenu", "CustomerDiagnosticsDiag1", "WritePlotDatatoExcelMenu"})
      EXPECT_EQ(main().item(name)->isVisible(), advanced) << name;
    for (const char* name : {"SendFileMenu", "MainMenuMenu", "Calibrate07Menu", "AboutMenu", "TerminalMenu"})
      EXPECT_TRUE(main().item(name)->isVisible()) << name;
    // isVisibleTo is used because the options window itself is never shown.
    EXPECT_EQ(joy_offset->isVisibleTo(&options_window), advanced);
    EXPECT_TRUE(dialogs.shown.empty());

    // A control of a kind the setting does not know: one message listing it; the rest applied.
    main().add_advanced_items({&odd});
    // The message names the unhandled class between CR LF line breaks.
    EXPECT_EQ(dialogs.texts(), QStringList{"New menu type needs to be added to set advanced \r\nQPushButton\r\n"});
    EXPECT_EQ(main().OpenMenu->isVisible(), advanced);
    windows.reset();
  }
}

TEST_F(MainWindowTest, MenusCarryTheirMemberNamesCaptionsAndDesignState) {
  start();
  struct Item {
    const char* member;
    const char* caption;
    bool checked, visible, enabled;
  };
  // Com1Menu is checked as the fallback port item, and the baud, parity, data bit and stop bit
  // items are checked yet disabled.
  const Item items[] = {
      {"OpenMenu", "&Open Com Port", false, false, true},
      {"SendFileMenu", "Send HPGL &File", false, true, true},
      {"CancelMenu", "Cancel Job", false, true, false},
      {"PauseMenu", "Pause Job", false, true, false},
      {"ContinueMenu", "Continue Job", false, true, false},
      {"RestoreCalibration1", "Restore Calibration", false, true, true},
      {"MainMenuMenu", "&Main Menu", false, true, true},
      {"DynamicPowerAdjustMenu", "Dynamic Force Adjust", false, false, true},
      {"SamePointSearch1", "Same Point Search (sand)", false, false, true},
      {"LanMenu", "Lan", false, false, true},
      {"Com1Menu", "Com&1", true, true, true},
      {"Com5Menu", "Com5", false, true, true},
      {"NoComm", "No Comm Port", false, true, true},
      {"SimulatorMenu", "Simulator", false, true, true},
      {"LocalEchoMenu", "Local &Echo", false, true, true},
      {"N9600baudMenu", "9600 baud", true, true, false},
      {"NoParityMenu", "&No Parity", true, true, false},
      {"N8DatabitsMenu", "8 &Data bits", true, true, false},
      {"N1StopbitMenu", "1 &Stop bit", true, true, false},
      {"FontSize6Menu", "Font Size &6", false, true, true},
      {"FontSize12Menu", "Font Size 1&2", false, true, true},
      {"LineSensor211", "Line Sensor 21", false, false, true},
      {"DefaultCalibration08Menu", "&Default Calibration 08", false, true, true},
      {"FOOutputDebug1", "FO Output", false, true, true},
      {"TerminalMenu", "&Terminal", true, true, true},
      {"ChartMenu", "&Chart", false, false, true},
      {"AboutMenu", "&About", false, true, true},
      {"ClearLogMenu", "Clear Log", false, true, true},
      {"DoStashMenu", "Do Stash", false, false, true},
      {"DumpStashMenu", "Dump Stash", false, false, true},
      {"JoyStickMenu", "&Joy Stick", false, true, true},
      {"ReadLoopSensors", "Read All Sensors Continuously", false, true, true},
  };
  for (const Item& i : items) {
    SCOPED_TRACE(i.member);
    QAction* a = main().item(i.member);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(), i.caption);
    EXPECT_EQ(a->isChecked(), i.checked);
    EXPECT_EQ(a->isVisible(), i.visible);
    if (i.visible) EXPECT_EQ(a->isEnabled(), i.enabled);  // a hidden action never counts as enabled
  }
  const std::pair<const char*, const char*> menus[] = {
      {"ActionMenu", "&Action"},   {"SetupMenu", "&Setup"}, {"ComPortMenu", "Com &Port"},
      {"FontSizeMenu", "Font &Size"}, {"DianosticMenu", "&Diagnostics"}, {"WindowMenu", "&Window"},
      {"HelpMenu", "&Help"},       {"LabelInterconnect1", "Label Interconnect"}};
  // Sub-menus are looked up by member name through menu(), and their titles keep the & accelerator
  // marks.
  for (const auto& [member, caption] : menus) {
    ASSERT_NE(main().menu(member), nullptr) << member;
    EXPECT_EQ(main().menu(member)->title(), caption);
  }
}

TEST_F(MainWindowTest, ItemsGetTheirHandlersByMemberNameAndOpenersLogFirst) {
  start();
  int sent = 0;
  // attach() connects a handler to an item by its member name, and triggering the item runs it
  // once.
  main().attach("SendFileMenu", [&] { ++sent; });
  main().SendFileMenu->trigger();
  EXPECT_EQ(sent, 1);

  // An opener whose panel has not attached itself does nothing at all.
  main().MainMenuMenu->trigger();
  // Before attach, triggering the opener writes no click line to the log.
  EXPECT_EQ(log_text().find("Main Menu Click"), std::string::npos);

  std::string log_when_opened;
  // The handler copies the log at the moment it runs, so finding the click line there shows it was
  // written before the handler.
  main().attach("MainMenuMenu", [&] { log_when_opened = log_text(); });
  main().MainMenuMenu->trigger();
  EXPECT_NE(log_when_opened.find("Main Menu Click"), std::string::npos);

  // "&About" shows the About window.
  main().AboutMenu->trigger();
  EXPECT_TRUE(windows->window("TAboutFrm")->isVisible());
}

TEST_F(MainWindowTest, LongSendShowsItsOwnProgressWindowBelowTheMainOneWhileItLasts) {
  Pty pty;
  // The responder answers every input with an empty string, so the cutter never replies.
  PtyResponder cutter(pty, [](const std::string&) { return std::string(); });
  program_settings().set_com_device(6, QString::fromStdString(pty.path()));
  program_settings().port = "com6";
  start();
  main().OpenMenuClick();
  ASSERT_TRUE(main().link()->is_open());
  QWidget* main_progress = windows->window("TProgressFrm");
  // The main progress window is placed at a known point, so the send window's expected spot can be
  // computed: x 100, and y 50 plus that window's height.
  main_progress->move(100, 50);

  // 5000 characters are sent without a progress window and 5001 show one, so 5000 is the last
  // length without it.
  for (const auto& [length, shown] : {std::pair{5000, false}, std::pair{5001, true}}) {
    SCOPED_TRACE(length);
    bool seen = false;
    QPoint where;
    QString caption;
    // Looked for from inside the send, which keeps the message loop running.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "SendMessageProgress" && w->isVisible()) {
          seen = true;
          where = w->pos();
          caption = w->windowTitle();
        }
    });
    // Interval 0 makes the probe fire on each pass of the loop that the send keeps running.
    probe.start(0);
    main().link()->send_string(std::string(static_cast<size_t>(length), 'x'));
    probe.stop();
    EXPECT_EQ(seen, shown);
    if (shown) {
      EXPECT_EQ(caption, "Send Message Progress");
      EXPECT_EQ(where, QPoint(100, 50 + main_progress->height()));
    }
    // Whatever the length, no top-level widget named SendMessageProgress remains once the send
    // returns.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_NE(w->objectName(), "SendMessageProgress");
  }
}

TEST_F(MainWindowTest, CancelRequestHoldsForTwentyTicks) {
  start();
  // start() blocks the timer's signals, so ticks are driven by calling TimerTimer directly.
  main().cancel_requested = true;
  // Ticks 1 to 19 keep the request; the twentieth clears it and leaves cancel_hold back at 0.
  for (int tick = 1; tick < 20; ++tick) {
    main().TimerTimer();
    ASSERT_TRUE(main().cancel_requested) << "tick " << tick;
  }
  main().TimerTimer();
  EXPECT_FALSE(main().cancel_requested);
  EXPECT_EQ(main().cancel_hold, 0);
}

TEST_F(MainWindowTest, ReportLinesGoToTheTerminalOrOnlyToTheLog) {
  start();
  main().report_line("to screen", true);
  main().report_line("to log only", false);
  ASSERT_FALSE(main().screen_lines.empty());
  EXPECT_NE(main().screen_lines.back().find("to screen"), std::string::npos);
  const std::string log = log_text();
  EXPECT_NE(log.find("to log only"), std::string::npos);
  // Every terminal line is checked, not just the last, so the log-only text cannot appear anywhere
  // on screen.
  for (const std::string& line : main().screen_lines) EXPECT_EQ(line.find("to log only"), std::string::npos);

  // The exception report is hooked at the first activation: its headline reaches the terminal.
  report_exception("TestPlace", "something odd");
  // The headline is awaited with pump_until rather than checked at once.
  ASSERT_TRUE(pump_until([&] {
    for (const std::string& line : main().screen_lines)
      if (line.find("Exception in routine TestPlace") != std::string::npos) return true;
    return false;
  }));
}

}  // namespace
}  // namespace zel::test
