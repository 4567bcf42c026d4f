#pragma once
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/link_host.h"
#include "base/extended_point.h"

class QAction;
class QUrl;
class QChart;
class QChartView;
class QLineSeries;
class QMenu;
class QScatterSeries;
class QScrollArea;
class QStatusBar;
class QTimer;
class QValueAxis;

namespace zel {

class TPortOut;
class TTerminalMemo;

// What the main window needs from the LAN discovery and its selection dialog. Unset members
// mean "no LAN": an empty cutter list and a dialog that is cancelled.
struct LanSeam {
  struct Choice {
    bool ok = false;
    std::optional<std::string> address;  // the selected cutter, when the list had one
  };
  std::function<std::vector<std::string>()> addresses;  // cutters found by discovery
  std::function<Choice()> select;  // the "Lan Select" dialog, modal
};

// Where "&Manual" looks for the manual and how it shows it. Unset members take the real
// ones: manual_places() beside the program, and the desktop's web browser.
struct ManualSeam {
  std::function<QStringList()> places;    // candidate files; the first that exists is shown
  std::function<bool(const QUrl&)> open;  // false when nothing could show the page
};

// The manual's candidate files for a program in `program_dir`: beside it (the build folder,
// where the build copies it) and in the doc folder of the installed layout (PREFIX/bin and
// PREFIX/share/doc/zel-vuduvo-dodud).
QStringList manual_places(const QString& program_dir);

// The main window: menus, the terminal (or the chart) and the one link to the cutter.
class TMainFrm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TMainFrm(QWidget* parent = nullptr);
  ~TMainFrm() override;

  // ----- state ------------------------------------------------------------------------------
  TLinkHost host;  // owns the link, the terminal lines and their lock
  TPortOut* link() const { return host.link(); }
  std::vector<std::string>& screen_lines = host.screen_lines;
  std::recursive_mutex& screen_lock = host.screen_lock;
  std::vector<QObject*> advanced_items;
  std::vector<std::unique_ptr<TExtendedPointClass>> reference_points;
  std::vector<std::unique_ptr<TExtendedPointClass>> motor_points;
  bool first_activation = true;
  std::atomic<bool>& cancel_requested = host.cancel_requested;
  int cancel_hold = 0;
  bool closing() const { return host.closing; }
  void set_closing(bool value);
  bool terminal_mode = false;
  bool char_line_open = false;  // guarded by screen_lock
  std::atomic<bool> display_dirty{false};

  // Characters a display line shows before it is cut (or a character-log line is ended).
  static constexpr int display_width = 100;
  static constexpr int terminal_lines = 40;
  // The memo's font size as designed.
  static constexpr int design_font_size = 10;

  // ----- controls ---------------------------------------------------------------------------
  TTerminalMemo* Memo = nullptr;
  QScrollArea* ScrollBox = nullptr;
  QChartView* chart = nullptr;
  QChart* chart_model = nullptr;
  QValueAxis* axis_x = nullptr;
  QValueAxis* axis_y = nullptr;
  QLineSeries* Series1 = nullptr;
  QLineSeries* Series2 = nullptr;
  QLineSeries* Series3 = nullptr;
  QLineSeries* Series4 = nullptr;
  QScatterSeries* Series5 = nullptr;
  QScatterSeries* Series6 = nullptr;
  QStatusBar* StatusBar = nullptr;
  QTimer* Timer = nullptr;

  // Menus and their items; each objectName is its member name.
  QMenu* ActionMenu = nullptr;
  QAction *OpenMenu = nullptr, *SendFileMenu = nullptr, *CloseMenu = nullptr, *UploadFirmwareMenu = nullptr,
          *CancelMenu = nullptr, *PauseMenu = nullptr, *ContinueMenu = nullptr, *SaveEEROM1 = nullptr,
          *SaveSettingsfromCuttertoFile1 = nullptr, *SaveCalibration1 = nullptr, *RestoreEEROM1 = nullptr,
          *LoadSettingsfromFiletoCutter1 = nullptr, *RestoreCalibration1 = nullptr;
  QMenu* SetupMenu = nullptr;
  QAction *MainMenuMenu = nullptr, *LineSensorMenu1 = nullptr, *SettingsMenu = nullptr, *OptionsMenu = nullptr,
          *DynamicPowerAdjustMenu = nullptr, *SamePointSearch1 = nullptr;
  QMenu* ComPortMenu = nullptr;
  QAction *LanMenu = nullptr, *Com1Menu = nullptr, *Com2Menu = nullptr, *Com3Menu = nullptr, *Com4Menu = nullptr,
          *Com5Menu = nullptr, *Com6Menu = nullptr, *Com7Menu = nullptr, *Com8Menu = nullptr, *NoComm = nullptr,
          *SimulatorMenu = nullptr, *LocalEchoMenu = nullptr, *TerminalModeMenu = nullptr,
          *N9600baudMenu = nullptr, *NoParityMenu = nullptr, *N8DatabitsMenu = nullptr, *N1StopbitMenu = nullptr;
  QAction* device_separator = nullptr;  // serial devices the system reports are listed after it
  QMenu* FontSizeMenu = nullptr;
  QAction *FontSize6Menu = nullptr, *FontSize7Menu = nullptr, *FontSize8Menu = nullptr, *FontSize9Menu = nullptr,
          *FontSize10Menu = nullptr, *FontSize11Menu = nullptr, *FontSize12Menu = nullptr;
  QMenu* DianosticMenu = nullptr;
  QAction *CustomerDiagnosticsDiag1 = nullptr, *ButtonDiagnostic31Menu = nullptr, *ConfidenceTest02Menu = nullptr,
          *FlagPosition34Menu = nullptr, *FlagSetup58Menu = nullptr, *LabelMode1 = nullptr,
          *LEDandHEXDisplay29Menu = nullptr, *LineSensor211 = nullptr, *MotorBalance51Menu = nullptr,
          *PWMAmplifierStatus1 = nullptr, *ReedSwitch24Menu = nullptr, *ManufacturingDiagnostics1 = nullptr,
          *CollectMotorPosition1 = nullptr, *DacRampTestClosedRelay16Menu = nullptr,
          *DacRampTestOpenRelay12Menu = nullptr, *DefaultGains48Menu = nullptr, *FlagandForceSetup49Menu = nullptr,
          *LiftLowerContinuous37Menu = nullptr, *LiftLowerDemand38Menu = nullptr, *ManualZero1 = nullptr,
          *MotorPositionPlotMenu = nullptr, *ReadCalibrationConstantsMenu = nullptr, *TuningMenu = nullptr,
          *VelocityFeedbackSetup17Menu = nullptr, *WritePlotDatatoExcelMenu = nullptr, *SetupDiagnostics1 = nullptr,
          *Calibrate07Menu = nullptr, *CalibrateToPrinter071 = nullptr, *DefaultCalibration08Menu = nullptr,
          *SmartMarkSetup1 = nullptr, *LineSensorTest1 = nullptr, *CalibrationSquareOutput1 = nullptr,
          *FOOutputDebug1 = nullptr, *SpareOut1 = nullptr;
  QMenu* WindowMenu = nullptr;
  QAction *TerminalMenu = nullptr, *ChartMenu = nullptr;
  QMenu* HelpMenu = nullptr;
  QAction *AboutMenu = nullptr, *EnableDebugLogMenu = nullptr, *EnableCharacterLogMenu = nullptr,
          *ClearLogMenu = nullptr, *DoStashMenu = nullptr, *DumpStashMenu = nullptr;
  QAction* ManualMenu = nullptr;
  QAction* JoyStickMenu = nullptr;
  QMenu* LabelInterconnect1 = nullptr;
  QAction *ResetServiceLoopSensor = nullptr, *SupplyMotorOff = nullptr, *SupplyMotorOn = nullptr,
          *TakeupMotorOff = nullptr, *TakeupMotorOn = nullptr, *SetRev2high1 = nullptr, *SetRev2low1 = nullptr,
          *GetBoardRev1 = nullptr, *DynamicInterconnectPresent1 = nullptr, *ReadLoopSensors = nullptr;

  // ----- menu plumbing ----------------------------------------------------------------------
  // The item (QAction) or menu (its QAction) with this member name, or nullptr.
  QAction* item(const QString& member) const;
  QMenu* menu(const QString& member) const;
  // Gives the item its click handler; a handler given later replaces the earlier one. Items
  // that only open a window write their log line and ensure the link first (see the table).
  void attach(const QString& member, std::function<void()> handler);
  bool has_handler(const QString& member) const;

  // Secondary windows, by class name ("TAboutFrm"), registered by whoever creates them.
  void register_window(const QString& class_name, QWidget* window);
  QWidget* window(const QString& class_name) const;

  // Controls of other windows whose visibility follows "Advanced": by window class, by name.
  // Looked up when the first activation builds the list; add_advanced_items adds more later.
  static const std::vector<std::pair<QString, std::vector<QString>>>& advanced_controls();
  void add_advanced_items(const std::vector<QObject*>& items);

  // A port for this run only (--port): opened instead of the stored "Port", never stored.
  void set_run_port(const std::string& name);
  const std::string& run_port() const { return host.port_name; }
  // The port the next "&Open Com Port" opens.
  std::string port_to_open() const;

  LanSeam lan;
  ManualSeam manual;

  // ----- operations and handlers ------------------------------------------------------------
  void FormCreate();
  void FormActivate();
  void FormClose();
  void FormDestroy();
  void apply_advanced();
  // An exception escaped an event handler: the global report, and the program goes on.
  static void ApplicationEvents1Exception(const std::exception* e);

  void OpenMenuClick();
  void CloseMenuClick();
  void Com1MenuClick() { select_port_item(Com1Menu); }
  void Com2MenuClick() { select_port_item(Com2Menu); }
  void Com3MenuClick() { select_port_item(Com3Menu); }
  void Com4MenuClick() { select_port_item(Com4Menu); }
  void Com5MenuClick() { select_port_item(Com5Menu); }
  void Com6MenuClick() { select_port_item(Com6Menu); }
  void Com7MenuClick() { select_port_item(Com7Menu); }
  void Com8MenuClick() { select_port_item(Com8Menu); }
  void NoCommClick() { select_port_item(NoComm); }
  void SimulatorMenuClick() { select_port_item(SimulatorMenu); }
  // "Lan": from the menu shows the selection dialog first; from start-up it does not.
  void LanMenuClick() { lan_selected(true); }
  // A discovery found cutters: the Lan item shows.
  void lan_list_changed();
  void lan_selected(bool from_menu);
  // Selects the item whose port name this is ("com3", "sim", a device path ...).
  void select_port_item(QAction* item);
  // Every port item: Lan, Com&1..Com8, No Comm Port, Simulator and the listed devices.
  std::vector<QAction*> port_items() const;
  // The item listing a serial device path, added when missing.
  QAction* device_item(const QString& path);
  void refresh_device_items();

  // report_line(text, to_screen): where the exception report's lines go.
  void report_line(const std::string& text, bool to_screen);

  // Terminal.
  void show_line(const std::string& text, bool stamp);
  void set_terminal_mode(bool on);
  void TimerTimer();
  void user_message();  // drains the link's character-log lists
  void MemoKeyPress(uint16_t key);
  void LocalEchoMenuClick();
  void TerminalModeMenuClick();
  void font_size_click(int size);
  void TerminalMenuClick();
  void ChartMenuClick();
  void EnableDebugLogMenuClick();
  void EnableCharacterLogMenuClick();
  void ClearLogMenuClick();
  void DoStashMenuClick();
  void DumpStashMenuClick();
  void AboutMenuClick();
  // Shows the local manual, or says where it was looked for when it is not there.
  void ManualMenuClick();

  // The display text the memo shows for the current lines (for the timer and tests).
  QString display_text();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void build_menus();
  void build_client_area();
  void wire_handlers();
  void fill_advanced_items();
  QAction* font_item(int size) const;
  void check_only_port(QAction* item);
  void place_caret(int changes, int cursor_column, int cursor_line);

  std::map<QString, std::function<void()>> handlers_;
  std::map<QString, QPointer<QWidget>> windows_;
  bool closed_ = false;
};

// The program's main window while one exists, else nullptr.
TMainFrm* main_form();

}  // namespace zel
