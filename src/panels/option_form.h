#pragma once
// The Options panel: the cutter's option switches and two settings of the program itself, the
// display units and the menu level. One table drives its reads and writes.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "panels/setting_table.h"

class QPushButton;

namespace zel {

class TVariableAccess;

// The supported model codes, in the order of the first four Model items (Other has none).
const std::vector<std::string>& model_codes();

class TOptionForm : public QDialog {
  Q_OBJECT
 public:
  explicit TOptionForm(TVariableAccess& access, QWidget* parent = nullptr);

  void open_panel();

  std::function<int(TOptionForm&)> modal_step;
  std::function<void()> hide_joystick;
  // The menu level changed: the main window shows or hides its advanced items.
  std::function<void()> menus_changed;

  TRadioGroup *AutocadOHCommand = nullptr, *AutoFO = nullptr, *ExpandMode = nullptr, *Language = nullptr,
              *MediaHeightSensor = nullptr, *HighResolutionForce = nullptr, *OriginOffset = nullptr,
              *JoyOffset = nullptr, *Model = nullptr, *Units = nullptr, *Menus = nullptr;
  QPushButton *OKButton = nullptr, *CancelButton = nullptr;

  static const QString model_warning;

  void read_all();
  void write_changed();
  void apply_language_rule();
  void apply_menus_rule();

  const TSettingTable& settings() const { return settings_; }

 private:
  void build();
  void bind_settings();

  TVariableAccess& access_;
  TSettingTable settings_;
  bool reading_ = false;
  bool open_ = false;
};

}  // namespace zel
