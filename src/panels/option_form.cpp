/*
 * The Options dialog: radio groups for the cutter's option variables plus the program's units and
 * menu level, each bound as one TSettingRow in settings_. The model, units and menus rows supply
 * their own read and write functions. open_panel reads every row while the panel is briefly shown,
 * then runs it modally. On acceptance it writes the changed rows and saves the program settings.
 * The Language and Menus groups carry rules that react as soon as their selection changes.
 */
#include "panels/option_form.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "base/option.h"
#include "base/units.h"
#include "panels/catalogue.h"
#include "platform/dialogs.h"

namespace zel {

namespace {

// Index of the Other item in the Model group, just past the four model codes.
constexpr int kOtherModel = 4;

}  // namespace

const std::vector<std::string>& model_codes() {
  // The last two are the safety-cover models.
  static const std::vector<std::string> codes = {"ZC24", "ZC48", "ZC24S", "ZC48S"};
  return codes;
}

const QString TOptionForm::model_warning =
    "Warning: changing the model # will default the\r\ncalibration constants to the nominal tolerances of the "
    "mechananical parts\r\nin the cutter.  This will erase any calibrate (07) and will change the\r\nthe size of cut "
    "objects.  After changing the model number you will need to\r\nrecalibrate the cutter using calibrate (07) "
    "diagnostic.\r\nAre you sure you want to change the model number?";

TOptionForm::TOptionForm(TVariableAccess& access, QWidget* parent)
    : QDialog(parent), access_(access), settings_(access) {
  setObjectName("TOptionForm");
  setWindowTitle("Options Menu");
  build();
  bind_settings();
}

void TOptionForm::build() {
  // Creates one named radio group with its caption, items and tool tip.
  auto group = [this](const char* name, const QString& caption, const QStringList& items, const QString& hint) {
    auto* g = new TRadioGroup(caption, items, this);
    g->setObjectName(name);
    g->setToolTip(hint);
    return g;
  };
  AutocadOHCommand = group("AutocadOHCommand", " Autocad OH Command", {"On", "Off"},
                           "Some Cad packages require a different output for the OH HPGL command.");
  AutoFO = group("AutoFO", " Auto SmartMark Scan ", {"On", "Off"},
                 "If language select is gerber you can enable this command to have Zazor preform a SmartMark target "
                 "scan at the beginning of a job.");
  ExpandMode = group("ExpandMode", " Expand Mode ", {"On", "Off"}, "If Expand mode is on margins are reduced slighly.");
  Language = group("Language", " Language ", {"Hpgl", "Gerber", "Dmpl"},
                   "There are two interpretations for the D and R DMPL/CAMM1 graphics language.");
  MediaHeightSensor = group("MediaHeightSensor", " Media Heght Sensor ", {"On", "Off"},
                            "Enable/Disable measurment of media height during load");
  HighResolutionForce =
      group("HighResolutionForce", " High Resolution Force ", {"On", "Off"}, "On force steps 1-1000, off 1-100");
  OriginOffset = group("OriginOffset", " Auto Origin Offset ", {"On", "Off"},
                       "If On a joystick move sets origin to 0,0.  If off move joystick does not effect origin");
  JoyOffset = group("JoyOffset", " Joystick Knife Offset ", {"exclude", "include"},
                    "This option controls whether contour cutting data point location includes or excludes knife "
                    "offset");
  QStringList models;
  // Items 2 and 3 get the safety suffix, and Other is appended last at index 4, matching
  // kOtherModel.
  for (size_t i = 0; i < model_codes().size(); ++i)
    models << QString::fromStdString(model_codes()[i]) + (i >= 2 ? " (safety)" : "");
  models << "Other";
  Model = group("Model", " Model ", models,
                "Look and the Serial # tag on your cutter and find the appropriate model and serial number sufix.  "
                "Safety mode models have cover.");
  Units = group("Units", " Units ", {"English", "Metric"}, "Set unit type to english for inches or metric for cm.");
  Menus = group("Menus", "Menus", {"Normal", "Advanced"}, "Normal or Advanced Menus");
  // read_all checks that this group is hidden before forcing it to Off.
  MediaHeightSensor->setVisible(false);

  auto* grid = new QGridLayout;
  const std::vector<TRadioGroup*> placed = {AutocadOHCommand, AutoFO,       ExpandMode, Language, HighResolutionForce,
                                            OriginOffset,     JoyOffset,    Units,      Menus,    MediaHeightSensor};
  // Three groups per row: the ten placed groups fill rows 0 to 3, with the hidden
  // MediaHeightSensor alone in row 3, column 0. Model spans those four rows in column 3.
  for (size_t i = 0; i < placed.size(); ++i) grid->addWidget(placed[i], static_cast<int>(i / 3), static_cast<int>(i % 3));
  grid->addWidget(Model, 0, 3, 4, 1);

  QHBoxLayout* buttons = add_ok_cancel(this, "Save Changes", OKButton, CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);

  // Both rules run on every selection change, and the language rule also runs as that row's rule.
  connect(Language, &TRadioGroup::changed, this, [this] { apply_language_rule(); });
  connect(Menus, &TRadioGroup::changed, this, [this] { apply_menus_rule(); });
}

void TOptionForm::bind_settings() {
  auto add = [this](const char* variable, QWidget* control, int write_order,
                    const std::function<void(TSettingRow&)>& more = {}) {
    TSettingRow r;
    r.variable = variable;
    r.control = control;
    r.write_order = write_order;
    if (more) more(r);
    settings_.add(std::move(r));
  };
  // In reading order; the numbers give the writing order.
  add("oldoh", AutocadOHCommand, 1);
  add("autofo", AutoFO, 2);
  add("expandmode", ExpandMode, 3);
  add("language", Language, 4, [this](TSettingRow& r) { r.rule = [this] { apply_language_rule(); }; });
  add("media_height_sensor", MediaHeightSensor, 5);
  add("highresolution", HighResolutionForce, 6);
  // origin_offset is read before model but written after it (8 against 7).
  add("origin_offset", OriginOffset, 8);
  add("model", Model, 7, [this](TSettingRow& r) {
    r.read = [this] {
      // Only an exact code picks its item.
      const std::string reply = access_.read_wire("model");
      // A reply that matches no code exactly, an empty one for example, selects Other.
      int index = kOtherModel;
      for (size_t i = 0; i < model_codes().size(); ++i)
        if (reply == model_codes()[i]) index = static_cast<int>(i);
      return std::optional<QString>(Model->button(index)->text());
    };
    r.write = [this](const QString&) {
      const int index = Model->item_index();
      // Other has no code to send.
      if (index < 0 || index >= static_cast<int>(model_codes().size())) return;
      if (dialogs().yes_no(model_warning)) access_.write_wire("model", model_codes()[static_cast<size_t>(index)]);
      else set_control_value(Model, settings_.last_value(Model));
    };
  });
  add("joyoffset", JoyOffset, 9);
  // The program's own two settings, stored last.
  add("", Units, 10, [this](TSettingRow& r) {
    r.read = [] { return std::optional<QString>(metric_units() ? "Metric" : "English"); };
    // Metric is stored as 1; any other selection, including none, is stored as 0.
    r.write = [this](const QString&) { program_settings().units = Units->item_index() == 1 ? 1 : 0; };
  });
  add("", Menus, 11, [this](TSettingRow& r) {
    r.read = [] { return std::optional<QString>(program_settings().advanced ? "Advanced" : "Normal"); };
    r.write = [this](const QString&) { program_settings().advanced = Menus->item_index() == 1; };
  });
}

// AutoFO is usable only while Gerber (item 1) is selected.
void TOptionForm::apply_language_rule() { AutoFO->setEnabled(Language->item_index() == 1); }

void TOptionForm::apply_menus_rule() {
  // Skipped while read_all fills the controls, so only the user's own change applies at once; with
  // no item selected nothing happens.
  if (reading_ || Menus->item_index() < 0) return;
  // At once, and it stays even when the panel is cancelled.
  program_settings().advanced = Menus->item_index() == 1;
  if (menus_changed) menus_changed();
}

void TOptionForm::read_all() {
  // reading_ stays set only for the duration of the table read, which is what keeps
  // apply_menus_rule quiet.
  reading_ = true;
  settings_.read_all();
  reading_ = false;
  // The group is not shown: it reads as Off, so OK turns a sensor the cutter reports on off.
  if (MediaHeightSensor->isHidden()) MediaHeightSensor->set_item_index(1);
}

void TOptionForm::write_changed() {
  settings_.write_changed();
  program_settings().save();
}

void TOptionForm::open_panel() {
  // A second call while the panel is running only brings it to the front.
  if (open_) {
    raise();
    activateWindow();
    return;
  }
  open_ = true;
  prepare_panel_link();
  // The panel is shown modeless while it reads, with OK and Cancel disabled. It is then hidden and
  // run modally through modal_step when that is set, otherwise through exec.
  setModal(false);
  show();
  OKButton->setEnabled(false);
  CancelButton->setEnabled(false);
  read_all();
  if (panel_read_failed()) dialogs().message(panel_read_error_text);
  if (hide_joystick) hide_joystick();
  OKButton->setEnabled(true);
  CancelButton->setEnabled(true);
  hide();
  const int result = modal_step ? modal_step(*this) : exec();
  open_ = false;
  // Only an accepted dialog writes; Cancel leaves the cutter as it was, although any Menus change
  // has already been applied.
  if (result == QDialog::Accepted) write_changed();
}

}  // namespace zel
