// The main window's menus: every item by member name and caption, its design-time state, and
// the click handlers. Items whose operations live elsewhere get their handler through attach().
#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>
#include <QMenu>
#include <QMenuBar>
#include <QSerialPortInfo>
#include <QFileInfo>

#include "platform/dialogs.h"
#include "base/log_output.h"
#include "link/usb_devices.h"
#include "shell/main_form.h"

namespace zel {

namespace {

// Bits of an item's design-time state. Checked is 3, so it includes Checkable: an item marked
// Checked is also made checkable. Because Checked has two bits, tests for it compare with ==
// rather than just masking.
enum ItemFlag : unsigned {
  Checkable = 1,
  Checked = 2 | Checkable,
  Hidden = 4,
  Disabled = 8,
  Header = 16,  // a column header of the diagnostics menu: a caption, never an action
};

// One menu item. `member` points at the TMainFrm field that add_items fills with the created
// QAction. `name` becomes that action's objectName, which is the key used by item(), handlers_ and
// the openers table.
struct ItemDef {
  QAction* TMainFrm::*member;
  const char* name;
  const char* caption;
  unsigned flags = 0;
};

// One top-level menu: the field that receives it, its object name, its caption and its items, in
// menu order.
struct MenuDef {
  QMenu* TMainFrm::*member;
  const char* name;
  const char* caption;
  std::vector<ItemDef> items;
};

// Expands to two initializers, the pointer to member and the member's name as a string.
// ITEM(OpenMenu) gives &TMainFrm::OpenMenu, "OpenMenu", so every objectName equals its member
// name.
#define ITEM(m) &TMainFrm::m, #m

// Windows an item opens: its log line (may be empty), whether the link is made sure of first,
// and the window's class. `by_panel`: the window has its own open sequence (attached later);
// the main window only writes the log line before running it.
struct OpenerDef {
  // The objectName of the item, compared with QLatin1String in opener_for.
  const char* member;
  // An empty string means no log line is written; the dispatcher tests its first character.
  const char* log_line;
  // When true and there is no link yet, OpenMenuClick runs before the window or its handler.
  bool ensure_link;
  // The key passed to window(), matching the name given to register_window.
  const char* window_class;
  bool by_panel;
};

// Built once, on the first call, as a function-local static. It is searched linearly by opener_for
// on every click of a named item.
const std::vector<OpenerDef>& openers() {
  static const std::vector<OpenerDef> table = {
      {"MainMenuMenu", "Main Menu Click", false, "TMainMenuFrm", true},
      {"LineSensorMenu1", "Line Menu Click", false, "TLineMenuFrm", true},
      {"SettingsMenu", "Settings Menu Click", false, "TSetupForm", true},
      {"OptionsMenu", "Options Menu Click", false, "TOptionForm", true},
      {"DynamicPowerAdjustMenu", "Dynamic Power Adjust Menu Click", false, "TDynamicForm", false},
      {"Calibrate07Menu", "Calibrate 07 Menu Click", true, "TCalibrateFrm", true},
      {"CalibrateToPrinter071", "Calibrate 07 Menu Click", true, "TCalibrateFrm", true},
      {"SmartMarkSetup1", "Smart Mark Setup", true, "TSmartMarkForm", true},
      {"TuningMenu", "Tuning Menu Click", false, "TEngineeringFrm", false},
      {"CollectMotorPosition1", "", false, "TmotorposForm", false},
      {"LineSensorTest1", "Line Sensor Test Click", true, "TLineTestForm", false},
      {"SpareOut1", "", false, "TSpareForm", false},
      {"JoyStickMenu", "Joystick Menu Click", true, "TJoystickFrm", false},
  };
  return table;
}

// Returns nullptr for items that open no window. The dispatcher then only runs their attached
// handler, if there is one.
const OpenerDef* opener_for(const QString& member) {
  for (const auto& o : openers())
    if (member == QLatin1String(o.member)) return &o;
  return nullptr;
}

}  // namespace

// Creates every menu and item and stores each in its member field. It must run before
// wire_handlers, which dereferences these fields and finds the actions by objectName. It must also
// run before anything that calls refresh_device_items, which needs ComPortMenu and
// device_separator.
void TMainFrm::build_menus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MainMenu");
  // Column breaks have no counterpart here; the diagnostics columns become headed sections.
  const std::vector<MenuDef> menus = {
      {&TMainFrm::ActionMenu, "ActionMenu", "&Action",
       {{ITEM(OpenMenu), "&Open Com Port"},
        {ITEM(SendFileMenu), "Send HPGL &File"},
        {ITEM(CloseMenu), "&Close Com Port"},
        {ITEM(UploadFirmwareMenu), "&Upload Firmware"},
        {ITEM(CancelMenu), "Cancel Job", Disabled},
        {ITEM(PauseMenu), "Pause Job", Disabled},
        {ITEM(ContinueMenu), "Continue Job", Disabled},
        {ITEM(SaveEEROM1), "Save EEROM"},
        {ITEM(SaveSettingsfromCuttertoFile1), "Save Settings from Cutter to File"},
        {ITEM(SaveCalibration1), "Save Calibration"},
        {ITEM(RestoreEEROM1), "Restore EEROM"},
        {ITEM(LoadSettingsfromFiletoCutter1), "Load Settings from File to Cutter"},
        {ITEM(RestoreCalibration1), "Restore Calibration"}}},
      {&TMainFrm::SetupMenu, "SetupMenu", "&Setup",
       {{ITEM(MainMenuMenu), "&Main Menu"},
        {ITEM(LineSensorMenu1), "Line Sensor Menu"},
        {ITEM(SettingsMenu), "Settings"},
        {ITEM(OptionsMenu), "Options"},
        {ITEM(DynamicPowerAdjustMenu), "Dynamic Force Adjust"}}},
      {&TMainFrm::DianosticMenu, "DianosticMenu", "&Diagnostics",
       {{ITEM(CustomerDiagnosticsDiag1), "Customer Diagnostics/Diag #", Header},
        {ITEM(ButtonDiagnostic31Menu), "Button Diagnostic 31"},
        {ITEM(ConfidenceTest02Menu), "Confidence Test 02"},
        {ITEM(FlagPosition34Menu), "Flag Position 34"},
        {ITEM(FlagSetup58Menu), "Flag Setup 58"},
        {ITEM(LabelMode1), "Label Mode 64"},
        {ITEM(LEDandHEXDisplay29Menu), "LED and HEX Display 29"},
        {ITEM(LineSensor211), "Line Sensor 21"},
        {ITEM(MotorBalance51Menu), "Motor &Balance 51"},
        {ITEM(PWMAmplifierStatus1), "PWM AmplifierStatus"},
        {ITEM(ReedSwitch24Menu), "Reed Switch 24"},
        {ITEM(ManufacturingDiagnostics1), "Manufacturing Diagnostics", Header},
        {ITEM(CollectMotorPosition1), "Collect Motor Position"},
        {ITEM(DacRampTestClosedRelay16Menu), "Dac Ramp Test (closed relay) 16"},
        {ITEM(DacRampTestOpenRelay12Menu), "Dac Ramp Test (open relay) 12"},
        {ITEM(DefaultGains48Menu), "Default &Gains 48"},
        {ITEM(FlagandForceSetup49Menu), "Flag and Force Setup 49"},
        {ITEM(LiftLowerContinuous37Menu), "Lift/Lower Continuous 37"},
        {ITEM(LiftLowerDemand38Menu), "Lift/Lower Demand 38"},
        {ITEM(ManualZero1), "Manual Zero 52"},
        {ITEM(MotorPositionPlotMenu), "Motor Po&sition Plot"},
        {ITEM(ReadCalibrationConstantsMenu), "Read Calibration Constants"},
        {ITEM(TuningMenu), "&Tuning (engineering)"},
        {ITEM(VelocityFeedbackSetup17Menu), "&Velocity Feedback Setup 17"},
        {ITEM(WritePlotDatatoExcelMenu), "Write Plot Data to &Excel File"},
        {ITEM(SetupDiagnostics1), "Setup Diagnostics", Header},
        {ITEM(Calibrate07Menu), "&Calibrate 07"},
        {ITEM(CalibrateToPrinter071), "Calibrate To Printer 07"},
        {ITEM(DefaultCalibration08Menu), "&Default Calibration 08"},
        {ITEM(SmartMarkSetup1), "Smart Mark Setup"},
        {ITEM(LineSensorTest1), "Line Sensor Test"},
        {ITEM(CalibrationSquareOutput1), "Calibration Square Output"},
        {ITEM(FOOutputDebug1), "FO Output"},
        {ITEM(SpareOut1), "SpareOut"}}},
      {&TMainFrm::WindowMenu, "WindowMenu", "&Window",
       {{ITEM(TerminalMenu), "&Terminal", Checked}, {ITEM(ChartMenu), "&Chart", Checkable}}},
      {&TMainFrm::HelpMenu, "HelpMenu", "&Help",
       {{ITEM(ManualMenu), "&Manual"},
        {ITEM(AboutMenu), "&About"},
        {ITEM(EnableDebugLogMenu), "Enable Debug Log", Checked},
        {ITEM(EnableCharacterLogMenu), "Enable Character Log", Checkable},
        {ITEM(ClearLogMenu), "Clear Log"},
        {ITEM(DoStashMenu), "Do Stash", Checkable | Hidden},
        {ITEM(DumpStashMenu), "Dump Stash", Hidden}}},
  };
  // Lan starts hidden; lan_list_changed shows it when discovery finds cutters. Com1 is the default
  // port. The four line settings are checked and disabled, so they only display the fixed
  // settings.
  const std::vector<ItemDef> com_items = {
      {ITEM(LanMenu), "Lan", Checkable | Hidden},
      {ITEM(Com1Menu), "Com&1", Checked},
      {ITEM(Com2Menu), "Com&2", Checkable},
      {ITEM(Com3Menu), "Com&3", Checkable},
      {ITEM(Com4Menu), "Com&4", Checkable},
      {ITEM(Com5Menu), "Com5", Checkable},
      {ITEM(Com6Menu), "Com6", Checkable},
      {ITEM(Com7Menu), "Com7", Checkable},
      {ITEM(Com8Menu), "Com8", Checkable},
      {ITEM(NoComm), "No Comm Port", Checkable},
      {ITEM(SimulatorMenu), "Simulator", Checkable},
      {ITEM(LocalEchoMenu), "Local &Echo", Checkable},
      {ITEM(TerminalModeMenu), "Terminal Mode", Checkable},
      {ITEM(N9600baudMenu), "9600 baud", Checked | Disabled},
      {ITEM(NoParityMenu), "&No Parity", Checked | Disabled},
      {ITEM(N8DatabitsMenu), "8 &Data bits", Checked | Disabled},
      {ITEM(N1StopbitMenu), "1 &Stop bit", Checked | Disabled},
  };
  // Size 10 starts checked, matching design_font_size.
  const std::vector<ItemDef> font_items = {
      {ITEM(FontSize6Menu), "Font Size &6", Checkable},   {ITEM(FontSize7Menu), "Font Size &7", Checkable},
      {ITEM(FontSize8Menu), "Font Size &8", Checkable},   {ITEM(FontSize9Menu), "Font Size &9", Checkable},
      {ITEM(FontSize10Menu), "Font Size 1&0", Checked},   {ITEM(FontSize11Menu), "Font Size 1&1", Checkable},
      {ITEM(FontSize12Menu), "Font Size 1&2", Checkable},
  };
  // None of these items has a handler here; they act only once attach() gives them one.
  const std::vector<ItemDef> interconnect_items = {
      {ITEM(ResetServiceLoopSensor), "Reset Service Loop Sensor"},
      {ITEM(SupplyMotorOff), "Supply Motor Off"},
      {ITEM(SupplyMotorOn), "Supply Motor On"},
      {ITEM(TakeupMotorOff), "Takeup Motor Off"},
      {ITEM(TakeupMotorOn), "Takeup Motor On"},
      {ITEM(SetRev2high1), "Set Rev2 high"},
      {ITEM(SetRev2low1), "Set Rev2 low"},
      {ITEM(GetBoardRev1), "Get Board Rev"},
      {ITEM(DynamicInterconnectPresent1), "Dynamic Interconnect Present"},
      {ITEM(ReadLoopSensors), "Read All Sensors Continuously"},
  };

  // Creates each item in `menu`, applies its flags, names it and stores it through its member
  // pointer. Header entries become Qt section separators; wire_handlers skips separators, so a
  // header is never clickable.
  auto add_items = [this](QMenu* menu, const std::vector<ItemDef>& items) {
    for (const ItemDef& d : items) {
      QAction* a = (d.flags & Header) == Header ? menu->addSection(QString::fromUtf8(d.caption))
                                                : menu->addAction(QString::fromUtf8(d.caption));
      a->setObjectName(d.name);
      a->setCheckable(d.flags & Checkable);
      // Example: Checkable (1) & 3 gives 1, not 3, so the item is unchecked; Checked (3) & 3 gives
      // 3, so it is checked.
      a->setChecked((d.flags & Checked) == Checked);
      a->setEnabled(!(d.flags & Disabled));
      a->setVisible(!(d.flags & Hidden));
      this->*d.member = a;
    }
  };
  // A null parent_menu puts the menu on the menu bar; otherwise it becomes a submenu. Both the
  // QMenu and its menuAction get the name, so menu() finds the QMenu and item() finds its action.
  // wire_handlers skips that action because it has a menu.
  auto add_menu = [this](QMenu* parent_menu, QMenu* TMainFrm::*member, const char* name, const char* caption) {
    QMenu* m = parent_menu ? parent_menu->addMenu(QString::fromUtf8(caption))
                           : menuBar()->addMenu(QString::fromUtf8(caption));
    m->setObjectName(name);
    m->menuAction()->setObjectName(name);
    this->*member = m;
    return m;
  };

  for (const MenuDef& md : menus) {
    QMenu* m = add_menu(nullptr, md.member, md.name, md.caption);
    add_items(m, md.items);
    // Only Setup gets the Com Port and Font Size submenus, after its own items, followed by the
    // hidden Same Point Search item.
    if (md.member == &TMainFrm::SetupMenu) {
      QMenu* com = add_menu(m, &TMainFrm::ComPortMenu, "ComPortMenu", "Com &Port");
      add_items(com, com_items);
      // Serial devices the system reports follow the fixed port items.
      device_separator = com->insertSeparator(LocalEchoMenu);
      device_separator->setObjectName("DeviceSeparator");
      // Refreshing each time the menu opens keeps the device list matched to what is plugged in at
      // that moment.
      connect(com, &QMenu::aboutToShow, this, [this] { refresh_device_items(); });
      QMenu* font = add_menu(m, &TMainFrm::FontSizeMenu, "FontSizeMenu", "Font &Size");
      add_items(font, font_items);
      add_items(m, {{ITEM(SamePointSearch1), "Same Point Search (sand)", Hidden}});
    }
  }
  // A bare action on the menu bar, not a menu. It is named so that wire_handlers and the openers
  // table treat it like any other item.
  JoyStickMenu = bar->addAction("&Joy Stick");
  JoyStickMenu->setObjectName("JoyStickMenu");
  QMenu* interconnect = add_menu(nullptr, &TMainFrm::LabelInterconnect1, "LabelInterconnect1", "Label Interconnect");
  add_items(interconnect, interconnect_items);

  // The "port" property is the port name that each fixed item stands for. Lan has no port name and
  // is marked by "port_kind" instead.
  const std::pair<QAction*, const char*> ports[] = {
      {Com1Menu, "com1"}, {Com2Menu, "com2"}, {Com3Menu, "com3"}, {Com4Menu, "com4"}, {Com5Menu, "com5"},
      {Com6Menu, "com6"}, {Com7Menu, "com7"}, {Com8Menu, "com8"}, {NoComm, "none"},   {SimulatorMenu, "sim"}};
  for (const auto& [a, port] : ports) a->setProperty("port", QString::fromLatin1(port));
  LanMenu->setProperty("port_kind", "lan");
  // Lists the devices already present at start-up.
  refresh_device_items();
}

#undef ITEM

// Gathers the current device paths, adds any missing items for them, then drops stale device
// items. Example: /dev/ttyUSB0 is listed while plugged in; at the next menu opening after it is
// unplugged, its item is removed unless it is checked.
void TMainFrm::refresh_device_items() {
  QStringList present;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    const QString path = info.systemLocation();
    const QString base = QFileInfo(path).fileName();
    // Only these name prefixes are listed. A node named ttyAMA0, for instance, fails all three
    // tests and is skipped.
    if (!(base.startsWith("ttyUSB") || base.startsWith("ttyACM") || base.startsWith("ttyS"))) continue;
    if (!QFileInfo::exists(path)) continue;
    present << path;
    device_item(path);
  }
  // The stable names follow, each with the node it stands for now: an adapter keeps its
  // name however often it is plugged in, where its ttyUSB number may change.
  for (const SerialByIdName& name : serial_by_id_names()) {
    const QString path = QString::fromStdString(name.path);
    present << path;
    // The caption is rewritten on every refresh because the node the stable name points to may
    // have changed since the last one.
    device_item(path)->setText(path + "  (" + QString::fromStdString(name.target) + ")");
  }
  // An unplugged adapter leaves the menu, unless it is the chosen port: that choice stays
  // visible so the operator sees what the link is trying to open.
  for (QAction* a : ComPortMenu->actions()) {
    // Items are matched by their "port" property, which device_item sets to the device path.
    if (a->property("device").toBool() && !a->isChecked() && !present.contains(a->property("port").toString())) {
      ComPortMenu->removeAction(a);
      // The action leaves the menu now and is destroyed later by the event loop.
      a->deleteLater();
    }
  }
}

// Looks up an existing device item by path and otherwise creates one. wire_handlers skips device
// items, so each new item connects its own click handler here.
QAction* TMainFrm::device_item(const QString& path) {
  for (QAction* a : ComPortMenu->actions())
    if (a->property("device").toBool() && a->property("port").toString() == path) return a;
  QAction* a = new QAction(path, ComPortMenu);
  a->setObjectName("Device:" + path);
  a->setProperty("port", path);
  a->setProperty("device", true);
  a->setCheckable(true);
  ComPortMenu->insertAction(device_separator, a);
  connect(a, &QAction::triggered, this, [this, a] {
    // Undoes Qt's automatic check flip, as the dispatcher in wire_handlers does, so
    // select_port_item sets the marks itself. Clearing port_name lets the operator's choice
    // replace a --port given for this run.
    a->setChecked(!a->isChecked());
    host.port_name.clear();
    select_port_item(a);
  });
  return a;
}

// The eleven fixed port items first, then the device items in the order they appear in the menu.
std::vector<QAction*> TMainFrm::port_items() const {
  std::vector<QAction*> items = {LanMenu,  Com1Menu, Com2Menu, Com3Menu, Com4Menu, Com5Menu,
                                 Com6Menu, Com7Menu, Com8Menu, NoComm,   SimulatorMenu};
  for (QAction* a : ComPortMenu->actions())
    if (a->property("device").toBool()) items.push_back(a);
  return items;
}

// Fills handlers_ by objectName, then connects one dispatcher per item. The dispatcher looks up
// handlers_ only when the item is clicked, so an attach() made after this call still replaces the
// handler.
void TMainFrm::wire_handlers() {
  // Qt flips a checkable item before its handler runs; the handlers set the marks themselves
  // (as they do when called directly), so the flip is undone first.
  auto bind = [this](QAction* a, void (TMainFrm::*handler)()) {
    handlers_[a->objectName()] = [this, handler] { (this->*handler)(); };
  };
  bind(OpenMenu, &TMainFrm::OpenMenuClick);
  bind(CloseMenu, &TMainFrm::CloseMenuClick);
  bind(LanMenu, &TMainFrm::LanMenuClick);
  bind(LocalEchoMenu, &TMainFrm::LocalEchoMenuClick);
  bind(TerminalModeMenu, &TMainFrm::TerminalModeMenuClick);
  bind(TerminalMenu, &TMainFrm::TerminalMenuClick);
  bind(ChartMenu, &TMainFrm::ChartMenuClick);
  bind(EnableDebugLogMenu, &TMainFrm::EnableDebugLogMenuClick);
  bind(EnableCharacterLogMenu, &TMainFrm::EnableCharacterLogMenuClick);
  bind(ClearLogMenu, &TMainFrm::ClearLogMenuClick);
  bind(DoStashMenu, &TMainFrm::DoStashMenuClick);
  bind(DumpStashMenu, &TMainFrm::DumpStashMenuClick);
  bind(AboutMenu, &TMainFrm::AboutMenuClick);
  bind(ManualMenu, &TMainFrm::ManualMenuClick);
  const std::pair<QAction*, void (TMainFrm::*)()> ports[] = {
      {Com1Menu, &TMainFrm::Com1MenuClick}, {Com2Menu, &TMainFrm::Com2MenuClick},
      {Com3Menu, &TMainFrm::Com3MenuClick}, {Com4Menu, &TMainFrm::Com4MenuClick},
      {Com5Menu, &TMainFrm::Com5MenuClick}, {Com6Menu, &TMainFrm::Com6MenuClick},
      {Com7Menu, &TMainFrm::Com7MenuClick}, {Com8Menu, &TMainFrm::Com8MenuClick},
      {NoComm, &TMainFrm::NoCommClick},     {SimulatorMenu, &TMainFrm::SimulatorMenuClick}};
  for (const auto& [a, h] : ports) {
    // Each fixed port item's handler is wrapped so that clearing the run port always comes before
    // the port change.
    handlers_[a->objectName()] = [this, h] {
      host.port_name.clear();  // the operator's choice replaces a port given for this run
      (this->*h)();
    };
  }
  // font_item returns a non-null item for every size in 6..12.
  for (int size = 6; size <= 12; ++size)
    handlers_[font_item(size)->objectName()] = [this, size] { font_size_click(size); };

  const QList<QAction*> all = findChildren<QAction*>();
  for (QAction* a : all) {
    // Unnamed actions, separators (including section headers), submenu actions and device items
    // get no dispatcher.
    if (a->objectName().isEmpty() || a->isSeparator() || a->menu() || a->property("device").toBool()) continue;
    connect(a, &QAction::triggered, this, [this, a] {
      if (a->isCheckable()) a->setChecked(!a->isChecked());
      const QString member = a->objectName();
      const OpenerDef* op = opener_for(member);
      auto h = handlers_.find(member);
      const bool has = h != handlers_.end() && h->second;
      // Example: SpareOut1 has no handler and no log line. Until a TSpareForm is registered, a
      // click does nothing; afterwards it shows that window. Calibrate07Menu is by_panel, so it
      // stays silent until a handler is attached; then it logs, opens the link if there is none,
      // and runs the handler.
      if (op) {
        QWidget* w = window(QString::fromLatin1(op->window_class));
        // Nothing to open yet: the item stays quiet rather than pretend.
        if (!has && (op->by_panel || !w)) return;
        if (*op->log_line) log_output().write(op->log_line, true, true);
        if (op->ensure_link && !link()) OpenMenuClick();
        if (has) {
          h->second();
        } else {
          // `w` is non-null here: with no handler, the return above already left unless by_panel
          // is false and w exists.
          w->show();
          w->raise();
          w->activateWindow();
        }
        return;
      }
      // Items with no opener entry run only their attached handler; without one, a click does
      // nothing.
      if (has) h->second();
    });
  }
}

// Maps 6..12 onto the array; for example, 10 gives items[4], FontSize10Menu. Any other size gives
// nullptr.
QAction* TMainFrm::font_item(int size) const {
  QAction* items[] = {FontSize6Menu,  FontSize7Menu,  FontSize8Menu, FontSize9Menu,
                      FontSize10Menu, FontSize11Menu, FontSize12Menu};
  return size >= 6 && size <= 12 ? items[size - 6] : nullptr;
}

// Returns the first QAction child with this name. A menu is found through its menuAction, which
// add_menu names like the menu.
QAction* TMainFrm::item(const QString& member) const {
  for (QAction* a : findChildren<QAction*>())
    if (a->objectName() == member) return a;
  return nullptr;
}

QMenu* TMainFrm::menu(const QString& member) const { return findChild<QMenu*>(member); }

// Replaces any earlier handler. An empty std::function counts as no handler, both here in
// has_handler and in the dispatcher.
void TMainFrm::attach(const QString& member, std::function<void()> handler) { handlers_[member] = std::move(handler); }

bool TMainFrm::has_handler(const QString& member) const {
  auto h = handlers_.find(member);
  return h != handlers_.end() && h->second;
}

QStringList manual_places(const QString& program_dir) {
  const QDir dir(program_dir);
  return {QDir::cleanPath(dir.filePath("manual.html")),
          QDir::cleanPath(dir.filePath("../share/doc/zel-vuduvo-dodud/manual.html"))};
}

// Uses the seam's functions when they are set and the real ones otherwise. Places are tried in
// order, and only the first existing file is used.
void TMainFrm::ManualMenuClick() {
  const QStringList places = manual.places ? manual.places() : manual_places(QCoreApplication::applicationDirPath());
  for (const QString& place : places) {
    const QFileInfo file(place);
    // Missing paths and directories are skipped.
    if (!file.isFile()) continue;
    const QUrl url = QUrl::fromLocalFile(file.absoluteFilePath());
    const bool shown = manual.open ? manual.open(url) : QDesktopServices::openUrl(url);
    if (!shown)
      dialogs().message("No web browser could be started to show the manual (xdg-open, of the package xdg-utils, "
                        "starts one). The manual is " + file.absoluteFilePath(),
                        "Manual", Dialogs::Kind::Warning);
    // Returns after the first existing file even if it could not be shown; later places are not
    // tried.
    return;
  }
  dialogs().message("The manual is not installed here. It was looked for as:\n" + places.join('\n'), "Manual",
                    Dialogs::Kind::Warning);
}

}  // namespace zel
