/*
 * The main window and the owner of the link to the cutter. The constructor builds the widgets,
 * menus and handlers, then FormCreate resets state and wires the host callbacks. Those callbacks
 * cover line output, opening the port, draining the character log on the window thread and the
 * send progress window. The first activation, or the first showing when no activation comes, runs
 * FormActivate once. It sets advanced visibility, report routing, terminal mode and the port item
 * from the settings, then the stored window rectangle and the splash. OpenMenuClick replaces the
 * link with a new TPortOut. The first closeEvent drains the link, saves the settings and frees the
 * link.
 */
#include "shell/main_form.h"
#include "link/usb_devices.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <cctype>

#include "shell/no_wait.h"
#include "link/port_out.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "base/exception_reporting.h"
#include "base/build_info.h"
#include "shell/exception_window.h"
#include "base/log_output.h"
#include "base/option.h"
#include "panels/file_operation.h"
#include "shell/progress.h"
#include "base/screen_position.h"
#include "shell/screen_position_widget.h"
#include "shell/splash.h"
#include "shell/terminal_display.h"

namespace zel {

namespace {

// This points at the most recently constructed main window until that window is destroyed.
TMainFrm* g_main_form = nullptr;

constexpr int kBufferSize = 20000;
const char* const kCaption = "Zel Vuduvo Dodud";

// The first three characters are compared without case, so "LAN2", "lanx" and "Lan" match and "la"
// does not.
bool starts_with_lan(const QString& s) { return s.left(3).compare("lan", Qt::CaseInsensitive) == 0; }

// The link's own progress window for one long send, just below the main transmit progress
// window; it goes when the send ends, however it ends.
class SendProgressWindow : public SendProgress {
 public:
  SendProgressWindow(QWidget* owner, const QWidget* below) : frm_(new TProgressFrm(owner)) {
    frm_->setObjectName("SendMessageProgress");
    frm_->setWindowTitle("Send Message Progress");
    // The window is placed at the left edge of `below`, just under its bottom.
    frm_->move(below->x(), below->y() + below->height());
    frm_->show();
  }
  // Deleting through the QPointer: if the window is already gone, data() is null and nothing is
  // deleted.
  ~SendProgressWindow() override { delete frm_.data(); }
  void set_progress(double fraction) override {
    // pace_ estimates the time left from the fraction done. Nothing is shown once the window is
    // gone.
    if (frm_) frm_->set_progress(fraction, pace_.time_left(fraction));
  }

 private:
  QPointer<TProgressFrm> frm_;
  ProgressPace pace_;
};

}  // namespace

TMainFrm* main_form() { return g_main_form; }

TMainFrm::TMainFrm(QWidget* parent) : QMainWindow(parent) {
  // The last window constructed wins; the destructor clears the pointer only if it is still this
  // one.
  g_main_form = this;
  setObjectName("MainFrm");
  setWindowTitle(kCaption);
  build_client_area();
  build_menus();
  wire_handlers();
  FormCreate();
  // The device list reports serial adapters coming and going; the port menu follows it.
  set_usb_ports_changed_handler([this] { refresh_device_items(); });
}

TMainFrm::~TMainFrm() {
  // The link's thread calls back into this window; it goes before anything else does.
  host.free_link();
  host.sweep_retired();
  // Each callback captures this, so all of them are cleared before the window goes.
  host.show_line = nullptr;
  host.open_com_port = nullptr;
  host.char_log_ready = nullptr;
  host.open_send_progress = nullptr;
  set_usb_ports_changed_handler({});
  set_report_log_callback({});
  if (auto* report = qobject_cast<TExceptionReportForm*>(window("TExceptionReportForm")))
    report->set_log_callback({});
  FormDestroy();
  if (g_main_form == this) g_main_form = nullptr;
}

void TMainFrm::set_closing(bool value) {
  host.closing = value;
  no_wait().closing = value;
}

void TMainFrm::FormCreate() {
  Toption& o = program_settings();
  advanced_items.clear();
  reference_points.clear();
  motor_points.clear();
  screen_lines.clear();
  // FormCreate starts with no link; OpenMenuClick makes one.
  host.free_link();
  first_activation = true;
  char_line_open = false;
  set_closing(false);

  host.show_line = [this](const std::string& text, bool stamp) { show_line(text, stamp); };
  host.open_com_port = [this] { OpenMenuClick(); };
  // Called on the link's thread: the entries are drained on the window thread.
  host.char_log_ready = [this] { QMetaObject::invokeMethod(this, [this] { user_message(); }, Qt::QueuedConnection); };
  host.open_send_progress = [this]() -> std::unique_ptr<SendProgress> {
    QWidget* main_progress = window("TProgressFrm");
    // Without the main transmit progress window there is nothing to place below, and no progress
    // object is given.
    if (!main_progress) return nullptr;
    return std::make_unique<SendProgressWindow>(this, main_progress);
  };

  LocalEchoMenu->setChecked(o.local_echo);
  set_log_location(o.directory.toStdString(), "serial");

  // Centred on the desktop until the first activation places it at the stored rectangle.
  resize(640, 480);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    // This moves the window's centre onto the available area's centre. A 1920x1040 area and a
    // 640x480 window give (959,519) − (319,239) = (640,280).
    move(avail.center() - rect().center());
  }

  show_line(std::string(kCaption) + " " + build_text() + " Started", true);
  show_line("Copyright (C) Harlo Quenby Systems. All rights reserved.", true);
}

void TMainFrm::FormDestroy() {
  advanced_items.clear();
  reference_points.clear();
  motor_points.clear();
}

const std::vector<std::pair<QString, std::vector<QString>>>& TMainFrm::advanced_controls() {
  // For each window class, the object names of the controls shown only in advanced mode.
  static const std::vector<std::pair<QString, std::vector<QString>>> table = {
      {"TMainMenuFrm",
       {"DynamicForce", "Label20", "LabelScratch", "ScratchForce", "Label26", "Label27", "BackupMultiplier", "Label22",
        "LabelRubberBackupOffset", "BackupOffset", "Label29", "LabelMaxMotionVectorLength", "VectorLength", "Label14",
        "RubberLabel", "AnticipationVinyl", "Label16", "VinylLabel", "AnticipationRubber"}},
      {"TLineMenuFrm",
       {"Label58", "LabelYTargetLocation", "SkewYTargetLocation", "Label66", "LabelXTargetLocation",
        "ScaleXTargetLocation", "ScanDirection", "SkewScanDirection", "ScaleScanDirection"}},
      {"TSetupForm", {"DynamicForce"}},
      {"TOptionForm", {"AutocadOHCommand", "ExpandMode", "HighResolutionForce", "JoyOffset"}},
  };
  return table;
}

void TMainFrm::fill_advanced_items() {
  advanced_items.clear();
  // These are the main window's own advanced items. menuAction() lets the whole "Label
  // Interconnect" submenu be hidden through its entry.
  const QAction* own[] = {OpenMenu,
                          CloseMenu,
                          SaveEEROM1,
                          RestoreEEROM1,
                          CustomerDiagnosticsDiag1,
                          ButtonDiagnostic31Menu,
                          ConfidenceTest02Menu,
                          FlagPosition34Menu,
                          FlagSetup58Menu,
                          LabelMode1,
                          LEDandHEXDisplay29Menu,
                          LineSensor211,
                          MotorBalance51Menu,
                          PWMAmplifierStatus1,
                          ReedSwitch24Menu,
                          ManufacturingDiagnostics1,
                          CollectMotorPosition1,
                          DacRampTestClosedRelay16Menu,
                          DacRampTestOpenRelay12Menu,
                          DefaultGains48Menu,
                          FlagandForceSetup49Menu,
                          LiftLowerContinuous37Menu,
                          LiftLowerDemand38Menu,
                          ManualZero1,
                          MotorPositionPlotMenu,
                          ReadCalibrationConstantsMenu,
                          TuningMenu,
                          VelocityFeedbackSetup17Menu,
                          WritePlotDatatoExcelMenu,
                          ChartMenu,
                          EnableCharacterLogMenu,
                          EnableDebugLogMenu,
                          LabelInterconnect1->menuAction(),
                          DynamicPowerAdjustMenu};
  // The items are stored as mutable QObject*, so the const is dropped.
  for (const QAction* a : own) advanced_items.push_back(const_cast<QAction*>(a));
  for (const auto& [window_class, names] : advanced_controls()) {
    QWidget* w = window(window_class);
    if (!w) continue;  // built later: its controls join when it exists
    for (const QString& name : names)
      if (QObject* c = w->findChild<QObject*>(name)) advanced_items.push_back(c);
  }
}

void TMainFrm::add_advanced_items(const std::vector<QObject*>& items) {
  advanced_items.insert(advanced_items.end(), items.begin(), items.end());
  // Before the first activation, FormActivate calls apply_advanced, so earlier additions are
  // applied then.
  if (!first_activation) apply_advanced();
}

void TMainFrm::apply_advanced() {
  // Each item is shown or hidden by the stored advanced setting.
  const bool on = program_settings().advanced;
  QString unknown;
  for (QObject* o : advanced_items) {
    // A null entry is skipped.
    if (!o) continue;
    if (auto* a = qobject_cast<QAction*>(o)) {
      a->setVisible(on);
    } else if (o->inherits("QLabel") || o->inherits("QLineEdit") || o->inherits("QAbstractSpinBox") ||
               o->inherits("QGroupBox") || QByteArray(o->metaObject()->className()).contains("RadioGroup")) {
      static_cast<QWidget*>(o)->setVisible(on);
    } else {
      // Any other type is collected by class name and reported in one message after the loop. A
      // QCheckBox item, for example, would add the line "QCheckBox".
      unknown += QString::fromLatin1(o->metaObject()->className()) + "\r\n";
    }
  }
  if (!unknown.isEmpty()) dialogs().message("New menu type needs to be added to set advanced \r\n" + unknown);
}

// Registering the same class name again replaces the earlier window.
void TMainFrm::register_window(const QString& class_name, QWidget* w) { windows_[class_name] = w; }

QWidget* TMainFrm::window(const QString& class_name) const {
  auto it = windows_.find(class_name);
  // A name that was never registered gives nullptr.
  return it == windows_.end() ? nullptr : it->second.data();
}

void TMainFrm::set_run_port(const std::string& name) { host.port_name = name; }

std::string TMainFrm::port_to_open() const {
  // A port given for this run overrides the stored one; an empty run port means the stored
  // setting.
  return host.port_name.empty() ? program_settings().port.toStdString() : host.port_name;
}

void TMainFrm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Only the first activation matters; first_activation turns later ones into no-ops.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && first_activation) FormActivate();
}

void TMainFrm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Without a window manager a window may never be activated; the first showing stands in.
  if (first_activation)
    QTimer::singleShot(0, this, [this] {
      // The 0 ms timer runs this after showing completes. The flag is checked again because a real
      // activation may have come first.
      if (first_activation) FormActivate();
    });
}

void TMainFrm::lan_list_changed() {
  // The LAN item is only ever shown here, never hidden.
  if (lan.addresses && !lan.addresses().empty()) LanMenu->setVisible(true);
}

void TMainFrm::FormActivate() {
  if (!first_activation) return;
  Toption& o = program_settings();
  fill_advanced_items();
  apply_advanced();

  // A nonzero flag sends the line to the screen; zero sends it to the log only.
  const ReportLogCallback to_report_line = [this](const std::string& text, int flag) { report_line(text, flag != 0); };
  if (auto* report = qobject_cast<TExceptionReportForm*>(window("TExceptionReportForm"))) {
    report->set_log_callback(to_report_line);
    report->report_mode = 3;
  } else {
    // Without the report window, the reports' log lines go straight to this window.
    set_report_log_callback(to_report_line);
  }

  // Clearing the flag first means that later add_advanced_items calls apply at once.
  first_activation = false;
  TerminalMenuClick();
  set_terminal_mode(true);

  if (lan.addresses && !lan.addresses().empty()) LanMenu->setVisible(true);

  // The stored port: exact lower-case names only; a "lan" value in any case names the cutter.
  const QString port = o.port;
  if (starts_with_lan(port)) {
    LanMenu->setText(port);
    // lan_selected(false) skips the chooser and saves the caption as the port when it differs.
    lan_selected(false);
  } else {
    // Com1Menu is the fallback when no item's "port" property equals the stored value exactly. The
    // comparison is case-sensitive, and a later match overrides an earlier one.
    QAction* chosen = Com1Menu;
    for (QAction* a : port_items()) {
      if (a != LanMenu && a->property("port").toString() == port) chosen = a;
    }
    // A path starting with '/' is looked up as a device item. If none comes back, select_port_item
    // returns without changing anything.
    if (port.startsWith('/')) chosen = device_item(port);
    select_port_item(chosen);
  }
  // A port given for this run is shown as chosen without replacing the stored one.
  if (!host.port_name.empty()) {
    const QString run = QString::fromStdString(host.port_name);
    QAction* shown = nullptr;
    if (starts_with_lan(run)) {
      LanMenu->setText(run);
      LanMenu->setVisible(true);
      shown = LanMenu;
    } else if (run.startsWith('/')) {
      shown = device_item(run);
    } else {
      for (QAction* a : port_items())
        if (a != LanMenu && a->property("port").toString() == run) shown = a;
    }
    // Only the check marks change; the stored port is untouched. If no item matched, shown stays
    // nullptr and every port item is unchecked.
    check_only_port(shown);
  }

  LocalEchoMenu->setChecked(o.local_echo);
  // A stored size outside 6..12 leaves the current font as it is.
  if (o.font_size >= 6 && o.font_size <= 12) font_size_click(o.font_size);
  apply_rect(this, o.main_rect);

  if (auto* splash = qobject_cast<TSplashForm*>(window("TSplashForm"))) splash->show_centred(this);

  EnableDebugLogMenu->setChecked(o.log);
  EnableCharacterLogMenu->setChecked(o.character_log);
  setToolTipDuration(10000);
}

void TMainFrm::check_only_port(QAction* chosen) {
  for (QAction* a : port_items()) a->setChecked(a == chosen);
}

void TMainFrm::select_port_item(QAction* chosen) {
  if (!chosen) return;
  // The port goes into the in-memory settings; this method does not save them.
  program_settings().port = chosen->property("port").toString();
  check_only_port(chosen);
  // The LAN item is hidden when discovery has no addresses.
  if (!lan.addresses || lan.addresses().empty()) LanMenu->setVisible(false);
  // An existing link is replaced by one on the new port; with no link, nothing opens.
  if (link()) OpenMenuClick();
}

void TMainFrm::lan_selected(bool from_menu) {
  if (from_menu) {
    // Without a select function a default Choice is used. A choice that is not ok leaves
    // everything unchanged.
    const LanSeam::Choice choice = lan.select ? lan.select() : LanSeam::Choice{};
    if (!choice.ok) return;
    // A choice without an address keeps the current caption.
    if (choice.address) LanMenu->setText("Lan" + QString::fromStdString(*choice.address));
    // Clearing the run port makes port_to_open use the stored setting, which is now the LAN
    // caption.
    host.port_name.clear();
  }
  Toption& o = program_settings();
  const QString caption = LanMenu->text();
  // Settings are written to disk only when the port actually changes.
  if (o.port != caption) {
    o.port = caption;
    o.save();
  }
  check_only_port(LanMenu);
  LanMenu->setVisible(true);
  if (link()) OpenMenuClick();
}

void TMainFrm::OpenMenuClick() {
  log_output().write("Open Menu Click", true, true);
  // The old link is freed before the new one is made, so its port can be opened again.
  host.free_link();
  Toption& o = program_settings();
  const std::string port = port_to_open();
  TPortOut* l = host.set_link(
      std::make_unique<TPortOut>(port, o.baud, o.parity, o.data_bits, o.stop_bits, kBufferSize, false, &host));
  // A link that failed to open is still kept. The caption names the port either way.
  if (!l->is_open()) {
    const std::string advice = l->open_advice();
    dialogs().message("Unable to open " + QString::fromStdString(port + (advice.empty() ? "" : "\n" + advice)),
                      kCaption, Dialogs::Kind::Error);
  }
  setWindowTitle(QString(kCaption) + " " + QString::fromStdString(port));
  // The message box above runs the message loop, where the link may have been replaced.
  l = link();
  if (!l) return;
  l->set_log_callback(host.show_line);
  l->set_local_echo(LocalEchoMenu->isChecked());
  l->set_debug_log(EnableDebugLogMenu->isChecked());
  l->set_char_log(EnableCharacterLogMenu->isChecked());
  l->set_max_lines(terminal_lines);
  set_terminal_mode(true);
  // screen_lock guards screen_lines while the link's cursor is set from its line count.
  std::lock_guard<std::recursive_mutex> g(screen_lock);
  l->set_cursor(1, static_cast<int>(screen_lines.size()));
}

void TMainFrm::CloseMenuClick() {
  log_output().write("Close Menu Click", true, true);
  host.free_link();
  setWindowTitle(kCaption);
}

void TMainFrm::report_line(const std::string& text, bool to_screen) {
  // to_screen lines go through show_line with a time stamp; the rest are only written to the log.
  if (to_screen) show_line(text, true);
  else log_output().write(text, true, true);
}

void TMainFrm::FormClose() {
  log_output().write("Form Close", true, true);
  if (TPortOut* l = link()) {
    // A one-second time-out is set before draining, so the final output cannot hold up closing
    // longer than that.
    l->set_timeout(std::chrono::milliseconds(1000));
    if (l->is_open()) {
      if (QWidget* joy = window("TJoystickFrm"); joy && joy->isVisible()) joy->hide();
      // What is still queued for the cutter goes out first (the one-second time-out bounds it).
      l->drain_output();
    }
  }
  // Pending messages run once before the closing flag is raised for the host and no_wait.
  pump_events();
  set_closing(true);
  Toption& o = program_settings();
  o.local_echo = LocalEchoMenu->isChecked();
  // The memo's point size is saved and restored at the next start when it lies in 6..12.
  o.font_size = Memo->font().pointSize();
  o.main_rect = window_rect(this);
  o.save();
  host.free_link();
}

void TMainFrm::ApplicationEvents1Exception(const std::exception* e) {
  // e may be nullptr when the thrown value was not a std::exception.
  report_exception("ApplicationEventsException", "Global Exception", e);
}

void TMainFrm::closeEvent(QCloseEvent* event) {
  // closed_ makes FormClose run only once however many close events arrive; every event is
  // accepted.
  if (!closed_) {
    closed_ = true;
    FormClose();
  }
  event->accept();
}

}  // namespace zel
