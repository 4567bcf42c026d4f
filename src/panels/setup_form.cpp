/*
 * Builds the cutter setup dialog from a table of edit boxes, six radio groups and three buttons,
 * then registers each control as a row of the settings table, so reads and writes go through it in
 * one order. Each row names the cutter variable its control shows. The Mode and Dynamic Force
 * rules grey out or enable boxes and their labels whenever those groups change. Timer1 normalises
 * the length boxes once typing pauses. open_panel reads everything once, runs the dialog, and
 * calls write_changed only when it is accepted.
 */
#include "panels/setup_form.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "base/option.h"
#include "base/units.h"
#include "base/utils.h"
#include "link/port_out.h"
#include "panels/catalogue.h"
#include "panels/settings_files.h"
#include "platform/dialogs.h"

namespace zel {

namespace {

// One row per edit box: the form member it fills, the object name that also keys its caption and
// range labels ("Label" or "Range" plus the name), the cutter variable it is bound to, its caption
// and its tooltip.
struct EditDef {
  // A pointer to a TSetupForm member, so build() can store each new box in its named field through
  // this->*member.
  QLineEdit* TSetupForm::*member;
  const char* name;
  const char* variable;
  const char* caption;
  const char* range;  // empty: set by the Units setting
  const char* hint;
};

// Built once, on the first call. build() and bind_settings() both walk it, so a row's place gives
// both its grid row and its write order.
const std::vector<EditDef>& edit_defs() {
  static const std::vector<EditDef> defs = {
      {&TSetupForm::SetupNumber, "SetupNumber", "setting", "Setup Number", "1 - 6",
       "Setting number displayed, to load, or to save."},
      {&TSetupForm::DrawSpeed, "DrawSpeed", "downspeed", "Draw Speed", "1 - 100 %",
       "This is the rate the head moves with the knife is down."},
      {&TSetupForm::MoveSpeed, "MoveSpeed", "upspeed", "Move Speed", "1 - 100 %",
       "This is the rate head moves when the knife is up."},
      {&TSetupForm::Force, "Force", "force", "Force", "1 - 100.0 %",
       "This is the force setting used while cutting (controls cut depth)"},
      {&TSetupForm::KnifeOffset, "KnifeOffset", "offset", "Knife Offset", "",
       "The tip of the drag knife is off center.  This is how much off center."},
      {&TSetupForm::MinimumAngle, "MinimumAngle", "minangle", "Minimum Angle", "1 - 35 degrees",
       "This value is used to decide when to do a knife rotate when drawing a shape on the cutter.  Larger number cut "
       "faster at poorer quality."},
      {&TSetupForm::HoleDistance, "HoleDistance", "holedistance", "Hole Distance", "",
       "In pounce mode this is the distance between holes."},
      {&TSetupForm::TearSize, "TearSize", "tearsize", "Tear Size", "",
       "In pounce mode this is how much the cutter moves while the pounce tool is down."},
      {&TSetupForm::Acceleration, "Acceleration", "acceleration", "Acceleration", "1 - 16    8 feet / sec / sec",
       "This is the rate at which vectors accelerate"},
      {&TSetupForm::LoadSpeed, "LoadSpeed", "loadspeed", "Load Speed", "1 - 66 %",
       "During the load cycle this is the rate the x axis moves."},
      {&TSetupForm::LoadLengthInch, "LoadLengthInch", "loadlength", "Load Length", "",
       "This is the size of the frame loaded during the load cycle in units of inches"},
  };
  return defs;
}

// The range labels the Units setting chooses: English, Metric.
struct UnitsLabel {
  // The edit box's object name; its range label is found as "Range" plus this.
  const char* box;
  const char* inch;
  const char* cm;
};
// These four are exactly the boxes whose range is empty in edit_defs, so their range text comes
// only from here.
constexpr UnitsLabel kUnitsLabels[] = {
    {"KnifeOffset", "0.001 - 0.1 inch", "0.0025 - 0.254 cm"},
    {"HoleDistance", "0.01 - 1 inch", "0.025 - 2.54 cm"},
    {"TearSize", "0.008 - 0.1 inch", "0.02 - 0.254 cm"},
    {"LoadLengthInch", "1 - 100 inch", "3 - 254 cm"},
};

}  // namespace

// The order matters: bind_settings reads the member pointers that build() has just filled, and
// set_units_labels finds, by name, the range labels that build() created.
TSetupForm::TSetupForm(TVariableAccess& access, QWidget* parent)
    : QDialog(parent), access_(access), settings_(access) {
  setObjectName("TSetupForm");
  setWindowTitle("SetupForm");
  build();
  bind_settings();
  set_units_labels();
}

void TSetupForm::build() {
  auto* grid = new QGridLayout;
  int row = 0;
  for (const EditDef& d : edit_defs()) {
    auto* e = new QLineEdit(this);
    e->setObjectName(d.name);
    e->setToolTip(d.hint);
    auto* caption = new QLabel(d.caption, this);
    caption->setObjectName(QString("Label") + d.name);
    auto* range = new QLabel(d.range, this);
    range->setObjectName(QString("Range") + d.name);
    grid->addWidget(caption, row, 0);
    grid->addWidget(e, row, 1);
    grid->addWidget(range, row, 2);
    ++row;
    // Stores the box in its member; bind_settings, the rules and the timer all use these members
    // after build() returns.
    this->*d.member = e;
  }

  auto group = [this](const char* name, const QString& caption, const QStringList& items, const QString& hint) {
    auto* g = new TRadioGroup(caption, items, this);
    g->setObjectName(name);
    g->setToolTip(hint);
    return g;
  };
  CoordinateSystem = group("CoordinateSystem", " Coordinate System ", {"Long X", "Long Y", "Center", "Rotate 180"},
                           "Selected coordinate systems for the setting.");
  SpeedResolution = group("SpeedResolution", " Speed Resolution ", {"1 - 100 %", "1 - 1000 %"},
                          "Selected Units of measure for speed.  Use 1-1000% for fine control on Cinder cutter.");
  Mode = group("Mode", " Mode", {"Cut", "Draw", "Pounce"}, "Current State.");
  ServiceLoop = group("ServiceLoop", " Service Loop ", {"On", "Off"},
                      "If you are pulling from a roll of media you can turn service loop on to have the cutter make a "
                      "service loop.");
  CadOverride = group("CadOverride", " Cad Override ", {"On", "Off"}, "If set to On, several HPGL commands are ignored.");
  DynamicForce = group("DynamicForce", " Dynamic Force ", {"On", "Off"},
                       "If dynamic is selected the Force and Speed are selected from the dynamic force menu.");
  auto* groups = new QGridLayout;
  groups->addWidget(CoordinateSystem, 0, 0);
  groups->addWidget(SpeedResolution, 0, 1);
  groups->addWidget(Mode, 0, 2);
  groups->addWidget(ServiceLoop, 1, 0);
  groups->addWidget(CadOverride, 1, 1);
  groups->addWidget(DynamicForce, 1, 2);

  auto button = [this](const char* name, const QString& text, const QString& hint) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setToolTip(hint);
    // Without this, a button that has had the focus would be pressed by Enter in a box.
    b->setAutoDefault(false);
    return b;
  };
  SaveSetupButton = button("SaveSetupButton", "Save Setup", "Save Data to cutter and then save to eerom.");
  LoadSetupButton = button("LoadSetupButton", "Load Setup",
                           "After entering a setup number click here to load the setup and update form.");
  RestoreDefaultButton =
      button("RestoreDefaultButton", "Restore Default", "Run Diagnostic 43 to set the settings to their default values");
  QHBoxLayout* buttons = add_ok_cancel(this, "Save Changes", OKButton, CancelButton);
  // Enter in a box takes OK only, not whichever button last had the focus.
  OKButton->setAutoDefault(false);
  CancelButton->setAutoDefault(false);
  auto* setup_buttons = new QHBoxLayout;
  setup_buttons->addWidget(SaveSetupButton);
  setup_buttons->addWidget(LoadSetupButton);
  setup_buttons->addWidget(RestoreDefaultButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(groups);
  layout->addLayout(setup_buttons);
  layout->addLayout(buttons);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  // textEdited fires only on the user's typing, not on setText. Each keystroke restarts the 2 s
  // wait, and Timer1Timer's own setText does not start it again.
  Timer1->setInterval(2000);
  for (QLineEdit* box : {KnifeOffset, HoleDistance, TearSize, LoadLengthInch})
    connect(box, &QLineEdit::textEdited, this, [this] { Timer1->start(); });

  connect(SaveSetupButton, &QPushButton::clicked, this, [this] { SaveSetupButtonClick(); });
  connect(LoadSetupButton, &QPushButton::clicked, this, [this] { LoadSetupButtonClick(); });
  connect(RestoreDefaultButton, &QPushButton::clicked, this, [this] { RestoreDefaultButtonClick(); });
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(Mode, &TRadioGroup::changed, this, [this] { apply_mode_rule(); });
  connect(DynamicForce, &TRadioGroup::changed, this, [this] { apply_dynamic_force_rule(); });
}

void TSetupForm::bind_settings() {
  using Write = TSettingTable::Write;
  // Reading follows the table; edits are written before groups, each in table order.
  int order = 0;
  for (const EditDef& d : edit_defs()) {
    TSettingRow r;
    r.variable = d.variable;
    r.control = this->*d.member;
    // write_order counts up from 1 across all rows: the eleven boxes get 1 to 11, the five groups
    // 12 to 16, and Dynamic Force 17.
    r.write_order = ++order;
    // The setting number goes to the cutter only through Save Setup.
    r.when = r.control == SetupNumber ? Write::never : Write::when_modified;
    settings_.add(std::move(r));
  }
  // Of these groups only Mode carries a rule. Dynamic Force gets a row of its own below, with its
  // own read and write and no variable.
  const std::pair<const char*, TRadioGroup*> groups[] = {
      {"coordsys", CoordinateSystem}, {"speedres", SpeedResolution}, {"mode", Mode},
      {"serviceloop", ServiceLoop},   {"override", CadOverride}};
  for (const auto& [variable, group] : groups) {
    TSettingRow r;
    r.variable = variable;
    r.control = group;
    r.write_order = ++order;
    if (group == Mode) r.rule = [this] { apply_mode_rule(); };
    settings_.add(std::move(r));
  }
  TSettingRow dynamic;
  dynamic.control = DynamicForce;
  dynamic.write_order = ++order;
  // Reads as "On" when read_dynamic_force finds at least one dynamic-force point.
  dynamic.read = [this] { return std::optional<QString>(read_dynamic_force() ? "On" : "Off"); };
  // Only the Dynamic Force window can give the cutter a table; Off means the one force shown.
  dynamic.write = [this](const QString& value) {
    // Turning dynamic force off is done by writing the Force box's row, not by sending a value for
    // this group.
    if (value == "Off") settings_.write(Force);
    else dialogs().message("Use Dynamic Menu to turn on dynamic force");
  };
  dynamic.rule = [this] { apply_dynamic_force_rule(); };
  settings_.add(std::move(dynamic));
}

// Depends on the naming in build(): "Label" plus the box's object name.
QLabel* TSetupForm::caption_label(const QLineEdit* box) const {
  return findChild<QLabel*>("Label" + box->objectName());
}

QLabel* TSetupForm::range_label(const QLineEdit* box) const {
  return findChild<QLabel*>("Range" + box->objectName());
}

// The Units setting is read on each call, so open_panel's call picks up a change made since the
// form was built.
void TSetupForm::set_units_labels() {
  const bool metric = metric_units();
  for (const UnitsLabel& u : kUnitsLabels)
    if (auto* l = findChild<QLabel*>(QString("Range") + u.box)) l->setText(metric ? u.cm : u.inch);
}

// ----- rules -------------------------------------------------------------------------------------

void TSetupForm::apply_mode_rule() {
  // Mode's items are Cut, Draw and Pounce. Knife Offset is live only in Cut (0); Hole Distance and
  // Tear Size only in Pounce (2). Draw (1) greys all three.
  const int mode = Mode->item_index();
  auto enable = [this](QLineEdit* box, bool on) {
    box->setEnabled(on);
    caption_label(box)->setEnabled(on);
    range_label(box)->setEnabled(on);
  };
  enable(KnifeOffset, mode == 0);
  enable(HoleDistance, mode == 2);
  enable(TearSize, mode == 2);
}

void TSetupForm::apply_dynamic_force_rule() {
  // Index 0 is "On". While it is on, Force and Draw Speed are greyed along with their labels.
  const bool on = DynamicForce->item_index() == 0;
  for (QLineEdit* box : {Force, DrawSpeed}) {
    box->setEnabled(!on);
    caption_label(box)->setEnabled(!on);
    range_label(box)->setEnabled(!on);
  }
}

void TSetupForm::Timer1Timer() {
  // The timer repeats unless stopped, so stopping it makes each pause in typing give one pass.
  Timer1->stop();
  const bool metric = metric_units();
  for (QLineEdit* box : {KnifeOffset, HoleDistance, TearSize, LoadLengthInch}) {
    // A box still showing what the cutter said is left alone: converting it back and forth
    // could move it by a step nobody asked for.
    if (box->text() == settings_.last_value(box)) continue;
    const VariableSpec* v = find_variable(settings_.row(box)->variable);
    // The text is redone by normalised_length for the box's variable and the current units. For
    // example, with a different result the box takes it. setModified(true) follows because setText
    // clears QLineEdit's modified flag.
    const QString n = QString::fromStdString(normalised_length(*v, box->text().toStdString(), metric));
    if (n != box->text()) {
      box->setText(n);
      box->setModified(true);
    }
  }
}

// ----- reading and writing -------------------------------------------------------------------------

bool TSetupForm::read_dynamic_force() {
  // When dynamic_force_query is set, it answers instead of the cutter. Otherwise the field at
  // index 1 of the comma-split "dynamicforce" answer is taken as a whole number. The result is On
  // when that number is 1 or more, and Off when it is not a whole number.
  if (dynamic_force_query) return dynamic_force_query();
  const auto points = whole_number(field(access_.read_wire("dynamicforce"), ',', 1));
  return points && *points >= 1;
}

void TSetupForm::read_all() { settings_.read_all(); }

void TSetupForm::write_changed() {
  // The wait cursor stays up for as long as the writes take.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  settings_.write_changed();
  QGuiApplication::restoreOverrideCursor();
}

void TSetupForm::SaveSetupButtonClick() {
  // Pending edits go out first. The setup number, which bind_settings marks never to be written,
  // is then sent alone through write_setting. An unsendable number stops after the edits are
  // already written.
  write_changed();
  const std::string n = SetupNumber->text().toStdString();
  if (const auto why = unsendable_reason(n)) {
    dialogs().message(QString::fromStdString("Setup Number: value not sent, " + *why));
    return;
  }
  access_.write_setting(std::string_view(n));
}

void TSetupForm::LoadSetupButtonClick() {
  // Unlike Save, pending edits are not written first. "loadsetup" is sent, then every row is read
  // back, so the boxes show the loaded setting.
  const std::string n = SetupNumber->text().toStdString();
  if (const auto why = unsendable_reason(n)) {
    dialogs().message(QString::fromStdString("Setup Number: value not sent, " + *why));
    return;
  }
  access_.run_command("loadsetup", {n});
  read_all();
}

// When there is no link, nothing is sent and nothing is reported.
void TSetupForm::RestoreDefaultButtonClick() {
  // The diagnostic answers only when it is done; nothing here waits for it.
  if (TPortOut* link = access_.link()) link->send_string(device_command("diag_run", {"43"}));
}

// ----- opening -------------------------------------------------------------------------------------

void TSetupForm::open_panel() {
  // A second call while the first is still inside exec only brings the window forward.
  if (open_) {
    raise();
    activateWindow();
    return;
  }
  open_ = true;
  // The panel's link is made ready before any read.
  prepare_panel_link();
  set_units_labels();
  setModal(false);
  show();
  // The form is shown with OK and Cancel disabled while the read runs, so neither can be pressed
  // before the boxes hold the cutter's values.
  OKButton->setEnabled(false);
  CancelButton->setEnabled(false);
  read_all();
  if (panel_read_failed()) dialogs().message(panel_read_error_text);
  OKButton->setEnabled(true);
  CancelButton->setEnabled(true);
  // Hidden again, so that exec shows it afresh as a modal dialog.
  hide();
  // When modal_step is set, it runs in place of exec and its result is taken as the dialog's.
  const int result = modal_step ? modal_step(*this) : exec();
  // Cleared before writing, so a later call opens the panel again rather than only raising it.
  open_ = false;
  // Only Accepted, from Save Changes, writes. Cancel leaves the edited boxes unsent.
  if (result == QDialog::Accepted) write_changed();
}

}  // namespace zel
