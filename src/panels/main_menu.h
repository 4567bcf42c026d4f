#pragma once
// The Main Menu panel: the remote copy of the cutter's front panel for its main settings. The
// panel object lives for the whole run and also hosts the variable accessors that the other
// panels, the settings files and the tools call.
#include <QDialog>
#include <functional>
#include <string>

#include "panels/catalogue.h"
#include "panels/setting_table.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;

namespace zel {

class TMainMenuFrm : public QDialog, public TVariableAccess {
  Q_OBJECT
 public:
  explicit TMainMenuFrm(QWidget* parent = nullptr);
  ~TMainMenuFrm() override;

  // The operator opened the panel: read everything, go modal, write what changed on OK.
  void open_panel();

  // Shows the panel modally and returns the result; by default exec(). Tests replace it.
  std::function<int(TMainMenuFrm&)> modal_step;
  // Whether dynamic force is on (the cutter's force table is not empty); the Dynamic Force
  // window answers it when the program has one.
  std::function<bool()> dynamic_force_query;
  // Hides the on-screen joystick when it is shown (hiding it gives the cutter its own back).
  std::function<void()> hide_joystick;

  // ----- controls ---------------------------------------------------------------------------
  QLineEdit* Version = nullptr;
  QLineEdit* MediaHeightInch = nullptr;
  QLineEdit* PositionXInch = nullptr;
  QLineEdit* PositionYInch = nullptr;
  QLineEdit* LastError = nullptr;
  QPushButton* ClearErrorButton = nullptr;
  QTabWidget* PageControl = nullptr;
  TRadioGroup* State = nullptr;
  TRadioGroup* CadOverride = nullptr;
  TRadioGroup* DynamicForce = nullptr;
  TRadioGroup* Mode = nullptr;
  QLineEdit* DrawSpeed = nullptr;
  QLineEdit* Force = nullptr;
  QLineEdit* KnifeOffset = nullptr;
  QLineEdit* HoleDistance = nullptr;
  QLineEdit* TearSize = nullptr;
  QLineEdit* MinSpeed = nullptr;
  QLineEdit* MaxSpeed = nullptr;
  QCheckBox* AllowSpeedCB = nullptr;
  QLineEdit* ScratchForce = nullptr;
  QLineEdit* BackupMultiplier = nullptr;
  QLineEdit* BackupOffset = nullptr;
  QLineEdit* MinimumAngle = nullptr;
  QLineEdit* VectorLength = nullptr;
  QLineEdit* StencilForce = nullptr;
  QLineEdit* AnticipationVinyl = nullptr;
  QLineEdit* AnticipationRubber = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
  QTimer* Timer1 = nullptr;
  QLabel* HeightUnitLabel = nullptr;
  QLabel* PositionUnitLabel = nullptr;

  // The caption and range labels of an edit box, by the box's objectName.
  QLabel* caption_label(const QString& edit) const;
  QLabel* range_label(const QString& edit) const;

  // ----- the sequence, public so the main window and tests can drive each step --------------
  void set_range_labels();
  void read_all();
  void write_changed();
  // Runs on every attempt to close the modal window; false keeps it open.
  bool close_check();
  void apply_mode_rule();
  void apply_dynamic_force_rule();
  void apply_allow_speed_rule();
  void ClearErrorButtonClick();
  void Timer1Timer();

  static const QString read_error_text;

  // The settings the panel reads and writes, one row per control (see bind_settings).
  const TSettingTable& settings() const { return settings_; }

  void done(int result) override;

 private:
  struct EditDef;
  static const std::vector<EditDef>& edit_defs();

  void build();
  void bind_settings();
  QLineEdit* edit(const QString& name) const;
  bool read_dynamic_force();

  TSettingTable settings_{*this};
  bool open_ = false;
};

// The program's Main Menu panel while one exists, else nullptr.
TMainMenuFrm* main_menu_form();

}  // namespace zel
