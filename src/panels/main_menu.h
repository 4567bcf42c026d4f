#pragma once
// The Main Menu panel: the remote copy of the cutter's front panel for its main settings. The
// panel object lives for the whole run and also hosts the variable accessors that the other
// panels, the settings files and the tools call.
#include <QDialog>
#include <QGroupBox>
#include <QStringList>
#include <functional>
#include <map>
#include <string>

#include "panels/catalogue.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;

namespace zel {

// A captioned group of radio buttons with an item index (-1: none chosen).
class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);
  int item_index() const;
  void set_item_index(int index);
  int count() const;
  QRadioButton* button(int index) const;

 signals:
  // The item index changed, by a click or by set_item_index.
  void changed(int index);

 private:
  QButtonGroup* group_;
};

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

  void done(int result) override;

 private:
  struct EditDef;
  static const std::vector<EditDef>& edit_defs();

  void build();
  QLineEdit* edit(const QString& name) const;
  void read_edit(const EditDef& e);
  void write_edit_if_changed(const EditDef& e);
  void write_speed(QLineEdit* box, const char* variable, const QString& invalid_text, long below, long above,
                   bool read_back);
  bool read_dynamic_force();

  std::map<QString, QString> last_text_;  // by edit name: the text last read or written
  int last_state_ = -1;
  int last_mode_ = -1;
  int last_override_ = -1;
  int last_dynamic_ = -1;
  long last_min_speed_ = 0;
  long last_max_speed_ = 0;
  bool last_allow_speed_ = false;
  bool open_ = false;
};

// The program's Main Menu panel while one exists, else nullptr.
TMainMenuFrm* main_menu_form();

}  // namespace zel
