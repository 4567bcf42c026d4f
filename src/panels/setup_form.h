#pragma once
// The Settings panel: the settings that make up one stored setting of the cutter, with loading,
// saving and restoring the factory defaults of a stored setting. One table drives its reads and
// writes; the accessors are those of the Main Menu panel object.
#include <QDialog>
#include <functional>

#include "panels/setting_table.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace zel {

class TVariableAccess;

class TSetupForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSetupForm(TVariableAccess& access, QWidget* parent = nullptr);

  // The operator chose "Settings": read everything, go modal, write what changed on OK.
  void open_panel();

  // Shows the panel modally and returns the result; by default exec(). Tests replace it.
  std::function<int(TSetupForm&)> modal_step;
  // Whether the cutter's dynamic force table is in use (the Dynamic Force window answers it).
  std::function<bool()> dynamic_force_query;

  QLineEdit *SetupNumber = nullptr, *DrawSpeed = nullptr, *MoveSpeed = nullptr, *Force = nullptr,
            *KnifeOffset = nullptr, *MinimumAngle = nullptr, *HoleDistance = nullptr, *TearSize = nullptr,
            *Acceleration = nullptr, *LoadSpeed = nullptr, *LoadLengthInch = nullptr;
  TRadioGroup *CoordinateSystem = nullptr, *SpeedResolution = nullptr, *Mode = nullptr, *ServiceLoop = nullptr,
              *CadOverride = nullptr, *DynamicForce = nullptr;
  QPushButton *SaveSetupButton = nullptr, *LoadSetupButton = nullptr, *RestoreDefaultButton = nullptr,
              *OKButton = nullptr, *CancelButton = nullptr;
  QTimer* Timer1 = nullptr;

  QLabel* caption_label(const QLineEdit* box) const;
  QLabel* range_label(const QLineEdit* box) const;

  void set_units_labels();
  void read_all();
  void write_changed();
  void SaveSetupButtonClick();
  void LoadSetupButtonClick();
  void RestoreDefaultButtonClick();
  void Timer1Timer();
  void apply_mode_rule();
  void apply_dynamic_force_rule();

  const TSettingTable& settings() const { return settings_; }

 private:
  void build();
  void bind_settings();
  bool read_dynamic_force();

  TVariableAccess& access_;
  TSettingTable settings_;
  bool open_ = false;
};

}  // namespace zel
