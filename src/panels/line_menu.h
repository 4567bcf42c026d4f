#pragma once
// The Line Sensor Menu: the variables that drive the cutter's search for printed registration
// targets, on three tabs. One table drives its reads and writes; the object hosts the line
// sensor accessors.
#include <QDialog>
#include <QHash>
#include <functional>

#include "panels/line_menu_access.h"
#include "panels/setting_table.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace zel {

class TLineMenuFrm : public QDialog, public TLineMenuAccess {
  Q_OBJECT
 public:
  explicit TLineMenuFrm(QWidget* parent = nullptr);

  void open_panel();

  std::function<int(TLineMenuFrm&)> modal_step;
  std::function<void()> hide_joystick;

  QTabWidget* PageControl = nullptr;
  QLineEdit *FindSensorOffsetX = nullptr, *FindSensorOffsetY = nullptr, *FindScanOffsetX = nullptr,
            *FindScanOffsetY = nullptr, *FindOriginOffsetX = nullptr, *FindOriginOffsetY = nullptr,
            *FindMoveBetween = nullptr, *FindScanLength = nullptr, *FindScanVelocity = nullptr,
            *TargetCount = nullptr, *SensorSize = nullptr, *YSensorSize = nullptr;
  QLineEdit *SkewXTargetLocation = nullptr, *SkewYTargetLocation = nullptr, *SkewXScanOffset = nullptr,
            *SkewYScanOffset = nullptr;
  QLineEdit *ScaleXTargetLocation = nullptr, *ScaleYTargetLocation = nullptr, *ScaleXScanOffset = nullptr,
            *ScaleYScanOffset = nullptr;
  TRadioGroup *ScanDirection = nullptr, *SkewScanDirection = nullptr, *SkewPointRG = nullptr,
              *ScaleScanDirection = nullptr;
  QPushButton *OKButton = nullptr, *CancelButton = nullptr;

  // The range label beside a box (for a pair, beside its x box).
  QLabel* range_label(const QLineEdit* box) const;

  void set_units_labels();
  void read_all();
  void write_changed();

  const TSettingTable& settings() const { return settings_; }

 private:
  void build();
  void bind_settings();
  // Shows a wire length and keeps it as the box's last known value.
  void show_length(QLineEdit* box, long wire);
  // The wire value a length box stands for: the last known one while the box still shows it,
  // else the typed text converted.
  long length_value(const QLineEdit* box) const;

  TSettingTable settings_;
  QHash<const QLineEdit*, long> last_wire_;
  QHash<const QLineEdit*, QString> last_shown_;
  bool open_ = false;
};

}  // namespace zel
