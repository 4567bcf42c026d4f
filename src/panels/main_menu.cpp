/*
 * Remote Main Menu panel. `build` lays out read-only status boxes, a State tab of radio groups and
 * two tabs of edit boxes taken from the `EditDef` table. `bind_settings` then ties each control to
 * a catalogue variable as a `TSettingTable` row carrying reading order, writing order and any
 * extra read, write or rule behaviour. `open_panel` runs the cycle: prepare the link, read every
 * row while the window is shown non-modally, go modal, and write changed rows only on OK. `done`
 * routes each close attempt through `close_check`, and `Timer1` snaps typed lengths a second after
 * typing pauses.
 */
#include "panels/main_menu.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "link/link_host.h"
#include "link/port_out.h"
#include "platform/dialogs.h"
#include "base/option.h"
#include "base/units.h"
#include "base/utils.h"

namespace zel {

namespace {

// Set by the constructor and cleared by the destructor; `main_menu_form` returns it.
TMainMenuFrm* g_main_menu = nullptr;

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Rows bound with an empty variable name, such as Version or DynamicForce, resolve here to the
// default spec instead of failing the lookup.
const VariableSpec& variable(const std::string& name) {
  static const VariableSpec none;
  const VariableSpec* v = find_variable(name);
  return v ? *v : none;
}

}  // namespace

// ----- the edit boxes as data ------------------------------------------------------------------

// Their layout; what they hold is bound in bind_settings.
struct TMainMenuFrm::EditDef {
  // The box's objectName, also the key that `caption_label`, `range_label` and `edit` search by.
  const char* control;
  const char* caption_label;  // objectNames of its two labels
  const char* range_label;
  const char* hint;
  // Used directly as an index into the `pages`, `grids` and `rows` arrays in `build`; index 0 is
  // the State page, which no entry uses.
  int page;                 // 1 "Knife Settings", 2 "Rubber"
  bool normalised = false;  // a length that snaps to the nearest step after typing stops
};

const std::vector<TMainMenuFrm::EditDef>& TMainMenuFrm::edit_defs() {
  static const char* const speed_hint = "This is the speed the cutter move when the pen is down";
  static const char* const backup_hint =
      "How far the knife backs up in stencil mode (backup mulltiplier * rotate angle + backup offset)";
  // Order within a page is grid row order. Knife Settings gets DrawSpeed at row 0 through MaxSpeed
  // at row 6, then AllowSpeedCB at row 7. Rubber gets ScratchForce at row 0 through
  // AnticipationRubber at row 7.
  static const std::vector<EditDef> defs = {
      {"DrawSpeed", "LabelDrawSpeed", "RangeDrawSpeed", speed_hint, 1},
      {"Force", "LabelForce", "RangeForce", "This is the force setting used while cutting (controls cut depth)", 1},
      {"KnifeOffset", "LabelKnifeOffset", "RangeKnifeOffset",
       "This is the distance between the pen center an the offset of the drag knife.", 1, true},
      {"HoleDistance", "LabelHoleDistance", "RangeHoleDistance", "In pounce mode this is the distance between holes",
       1, true},
      {"TearSize", "LabelTearSize", "RangeTearSize", "In pounce mode this is the size of the tear.", 1, true},
      {"MinSpeed", "LabelMinSpeed", "RangeMinSpeed", "This is the minimum speed the cutter move when the pen is down",
       1},
      {"MaxSpeed", "LabelMaxSpeed", "RangeMaxSpeed", speed_hint, 1},
      {"ScratchForce", "LabelScratch", "Label20",
       "In Stencil Mode this is the force the cutter uses to align the knife by dragging it on the surface.", 2},
      {"BackupMultiplier", "Label26", "Label27", backup_hint, 2},
      {"BackupOffset", "Label22", "LabelRubberBackupOffset", backup_hint, 2, true},
      {"MinimumAngle", "LabelMinimumAngle", "RangeMinimumAngle",
       "In Stencil mode the knife is lifted out of the rubber on angles > than this.", 2},
      {"VectorLength", "Label29", "LabelMaxMotionVectorLength",
       "Vectors shorter than this are cut as one (some drivers send too many tiny vectors).", 2, true},
      {"StencilForce", "LabelStencilForce", "RangeStencilForce",
       "At forces > than this stencil mode is activated on sprocket machines", 2},
      {"AnticipationVinyl", "Label14", "VinylLabel", "Amount of x axis anticipation used when not in stencil mode.", 2,
       true},
      {"AnticipationRubber", "Label16", "RubberLabel", "Amount of x axis anticipation used when in stencil mode.", 2,
       true},
  };
  return defs;
}

// Shown by `open_panel` when, after reading, the host has no link or the link's error flag is set.
const QString TMainMenuFrm::read_error_text =
    "An error occurred reading parameters from cutter.\rClick cancel, Correct communication problem, bring up menu "
    "again";

// ----- construction --------------------------------------------------------------------------

TMainMenuFrm::TMainMenuFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("TMainMenuFrm");
  setWindowTitle("Main Menu");
  build();
  // Registered only after `build` has created every control and bound every row.
  g_main_menu = this;
}

TMainMenuFrm::~TMainMenuFrm() {
  // Cleared only if this panel is still the registered one, so a newer panel's registration is
  // left alone.
  if (g_main_menu == this) g_main_menu = nullptr;
}

TMainMenuFrm* main_menu_form() { return g_main_menu; }

void TMainMenuFrm::build() {
  auto label = [this](const QString& name, const QString& text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(name);
    return l;
  };
  auto read_only = [this](const QString& name, const QString& hint) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::ClickFocus);  // the operator tabs through what can be changed
    e->setToolTip(hint);
    return e;
  };

  auto* top = new QGridLayout;
  // These boxes are filled by rows whose write order is 0, so they are only ever shown.
  Version = read_only("Version", "Current Version of Firmware Loaded in Vinyl Cutter");
  MediaHeightInch = read_only("MediaHeightInch", "This is the height of the maximum size image that can be drawn.");
  PositionXInch = read_only("PositionXInch", "Current position relative to power up position.");
  PositionYInch = read_only("PositionYInch", "Current position relative to power up position.");
  LastError = read_only("LastError",
                        "Errors displayed here may be old.  This error occurred as some point in the cutters life.");
  HeightUnitLabel = label("HeightUnitLabel", "Inches");
  PositionUnitLabel = label("PositionUnitLabel", "Inches");
  ClearErrorButton = new QPushButton("Clear Error", this);
  ClearErrorButton->setObjectName("ClearErrorButton");
  ClearErrorButton->setToolTip("Clear error below");
  top->addWidget(label("LabelVersion", "Zel Cutter Firmware Version"), 0, 0);
  top->addWidget(Version, 0, 1, 1, 3);
  top->addWidget(label("LabelMediaHeight", "Media Height"), 1, 0);
  top->addWidget(MediaHeightInch, 1, 1);
  top->addWidget(HeightUnitLabel, 1, 2);
  top->addWidget(label("LabelPosition", "Position (X, Y)"), 2, 0);
  auto* position = new QHBoxLayout;
  position->addWidget(PositionXInch);
  position->addWidget(PositionYInch);
  top->addLayout(position, 2, 1);
  top->addWidget(PositionUnitLabel, 2, 2);
  top->addWidget(label("LabelLastError", "Last Saved Error Message"), 3, 0);
  top->addWidget(ClearErrorButton, 3, 3);
  top->addWidget(LastError, 4, 0, 1, 4);

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");

  auto* state_page = new QWidget;
  state_page->setObjectName("StatePage");
  auto* state_layout = new QGridLayout(state_page);
  auto group = [this](const char* name, const QString& caption, const QStringList& items, const QString& hint) {
    auto* g = new TRadioGroup(caption, items, this);
    g->setObjectName(name);
    g->setToolTip(hint);
    return g;
  };
  State = group("State", " State ", {"Unload", "Pause", "Ready"}, "Current State.");
  CadOverride = group("CadOverride", " Cad Override ", {"On", "Off"}, "If set to On, several HPGL commands are ignored.");
  DynamicForce = group("DynamicForce", " Dynamic Force ", {"On", "Off"},
                       "If dynamic is selected the Force and Speed are selected from the dynamic power menu.");
  Mode = group("Mode", " Mode", {"Cut", "Draw", "Pounce"}, "Current Mode");
  state_layout->addWidget(State, 0, 0);
  state_layout->addWidget(Mode, 0, 1);
  state_layout->addWidget(CadOverride, 1, 0);
  state_layout->addWidget(DynamicForce, 1, 1);
  PageControl->addTab(state_page, "State");

  // Slot 0 reuses the State page and grid, so `EditDef::page` values 1 and 2 index straight into
  // these arrays.
  QWidget* pages[3] = {state_page, new QWidget, new QWidget};
  pages[1]->setObjectName("KnifePage");
  pages[2]->setObjectName("RubberPage");
  QGridLayout* grids[3] = {state_layout, new QGridLayout(pages[1]), new QGridLayout(pages[2])};
  int rows[3] = {0, 0, 0};
  for (const EditDef& d : edit_defs()) {
    auto* e = new QLineEdit(this);
    e->setObjectName(d.control);
    e->setToolTip(d.hint);
    // Caption and range come from the catalogue once the box is bound to its variable.
    QLabel* caption = label(d.caption_label, {});
    QLabel* range = label(d.range_label, {});
    QGridLayout* grid = grids[d.page];
    // Post-increment gives each box the next free row on its own page.
    const int row = rows[d.page]++;
    grid->addWidget(caption, row, 0);
    grid->addWidget(e, row, 1);
    grid->addWidget(range, row, 2);
    // `textEdited` fires only for operator typing, not for `setText`, so values read from the
    // cutter never start the timer. Each keystroke restarts the one-second interval, so
    // `Timer1Timer` runs once typing pauses.
    if (d.normalised) connect(e, &QLineEdit::textEdited, this, [this] { Timer1->start(); });
  }
  AllowSpeedCB = new QCheckBox("Allow Auto Speed Change", this);
  AllowSpeedCB->setObjectName("AllowSpeedCB");
  // The checkbox takes the row after the last Knife Settings box and spans caption, box and range
  // columns.
  grids[1]->addWidget(AllowSpeedCB, rows[1]++, 0, 1, 3);
  // A stretch row below the last used row keeps the rows packed at the top of each tab.
  for (int p = 1; p < 3; ++p) grids[p]->setRowStretch(rows[p], 1);
  PageControl->addTab(pages[1], "Knife Settings");
  PageControl->addTab(pages[2], "Rubber");
  // The labels exist already because the loop above created them; the boxes themselves keep their
  // `EditDef` hints.
  caption_label("AnticipationVinyl")->setToolTip("Amount of backlash when cutting vinyl.");
  caption_label("AnticipationRubber")->setToolTip("Amount of backlash when cutting rubber");

  // Looked up by objectName after the loop created them, so these assignments do not depend on
  // table order.
  DrawSpeed = edit("DrawSpeed");
  Force = edit("Force");
  KnifeOffset = edit("KnifeOffset");
  HoleDistance = edit("HoleDistance");
  TearSize = edit("TearSize");
  MinSpeed = edit("MinSpeed");
  MaxSpeed = edit("MaxSpeed");
  ScratchForce = edit("ScratchForce");
  BackupMultiplier = edit("BackupMultiplier");
  BackupOffset = edit("BackupOffset");
  MinimumAngle = edit("MinimumAngle");
  VectorLength = edit("VectorLength");
  StencilForce = edit("StencilForce");
  AnticipationVinyl = edit("AnticipationVinyl");
  AnticipationRubber = edit("AnticipationRubber");

  QHBoxLayout* buttons = add_ok_cancel(this, "Save Data to Cutter", OKButton, CancelButton);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(PageControl);
  layout->addLayout(buttons);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  // Not single-shot; `Timer1Timer` stops it itself.
  Timer1->setInterval(1000);

  connect(ClearErrorButton, &QPushButton::clicked, this, [this] { ClearErrorButtonClick(); });
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(Mode, &TRadioGroup::changed, this, [this] { apply_mode_rule(); });
  connect(DynamicForce, &TRadioGroup::changed, this, [this] { apply_dynamic_force_rule(); });
  connect(AllowSpeedCB, &QCheckBox::toggled, this, [this] { apply_allow_speed_rule(); });
  // Run once so Min and Max Speed start enabled or disabled to match the checkbox before any
  // reading.
  apply_allow_speed_rule();

  // Rows must exist before captions and ranges are set, since both come from each row's variable.
  // Rows whose control is not in `EditDef`, like the radio groups, get no label.
  bind_settings();
  for (const TSettingRow& r : settings_.rows())
    if (QLabel* l = caption_label(r.control->objectName())) l->setText(q(variable(r.variable).caption));
  set_range_labels();
}

// ----- what the panel reads and writes -----------------------------------------------------------

namespace {

// The label-mode and draw speeds: a whole number or a message; out-of-range values fall back as
// the cutter's own panel does.
std::function<std::optional<std::string>(const QString&)> speed(const char* invalid, long at_or_below_zero,
                                                                 long above_hundred) {
  // Examples: Draw Speed (1, 100) turns "0" into "1", "150" into "100" and keeps "50". Min Speed
  // (1, 10) turns "150" into "10". Max Speed (90, 100) turns "-5" into "90". Text that is not a
  // whole number shows the message and returns no value.
  return [=](const QString& value) -> std::optional<std::string> {
    const auto n = whole_number(s(value));
    if (!n) {
      dialogs().message(invalid);
      return std::nullopt;
    }
    return std::to_string(*n <= 0 ? at_or_below_zero : *n > 100 ? above_hundred : *n);
  };
}

}  // namespace

// Rows are added in reading order; `write_order` gives a separate writing order. Force goes first
// and mode second, while state, override and dynamic force come after all the lengths and speeds.
void TMainMenuFrm::bind_settings() {
  using Write = TSettingTable::Write;
  using After = TSettingTable::After;
  // A row of a catalogue variable; `write_order` 0 marks one that is only shown.
  auto add = [this](const char* variable, QWidget* control, int write_order,
                    std::function<void(TSettingRow&)> more = {}) {
    TSettingRow r;
    r.variable = variable;
    r.control = control;
    r.write_order = write_order;
    // A zero order also marks the row as never written, so shown-only rows are skipped on writing.
    if (!write_order) r.when = Write::never;
    if (more) more(r);
    settings_.add(std::move(r));
  };
  auto show_reply = [](TSettingRow& r) { r.after = After::reply; };

  // In reading order; the numbers give the writing order.
  add("override", CadOverride, 15);
  add("error_message", LastError, 0);
  add("force", Force, 1, show_reply);
  add("height", MediaHeightInch, 0);
  add("downspeed", DrawSpeed, 3, [](TSettingRow& r) {
    r.to_wire = speed("Invalid value for Draw Speed", 1, 100);
    // What the cutter was given is what the close check tests, not the text typed.
    r.after = After::sent;
  });
  add("state", State, 14);
  // An empty variable name with its own `read` function: the table takes the returned text, here
  // the firmware version.
  add("", Version, 0, [this](TSettingRow& r) { r.read = [this] { return std::optional(q(read_version())); }; });
  add("", PositionXInch, 0, [this](TSettingRow& r) {
    r.read = [this]() -> std::optional<QString> {
      // Without a comma both boxes keep what they show.
      const PositionReading p = read_position();
      if (p.has_comma) {
        PositionXInch->setText(q(p.x_text));
        PositionYInch->setText(q(p.y_text));
      }
      // Returning no value leaves the table to set nothing; PositionYInch has no row of its own
      // and is filled only by this read.
      return std::nullopt;
    };
  });
  add("holedistance", HoleDistance, 7);
  add("offset", KnifeOffset, 6);
  // The rule re-applies the enabling of mode-dependent boxes; the Mode `changed` signal triggers
  // it too.
  add("mode", Mode, 2, [this](TSettingRow& r) { r.rule = [this] { apply_mode_rule(); }; });
  add("tearsize", TearSize, 8);
  add("minvel", MinSpeed, 4, [](TSettingRow& r) {
    r.to_wire = speed("Invalid value for Min Speed", 1, 10);
    r.after = After::read_back;
  });
  add("maxvel", MaxSpeed, 5, [](TSettingRow& r) {
    r.to_wire = speed("Invalid value for max Speed", 90, 100);
    r.after = After::read_back;
  });
  add("rubberbackupmultiplier", BackupMultiplier, 10);
  add("rubberbackupoffset", BackupOffset, 11);
  add("rubberminimumangle", MinimumAngle, 12);
  add("rubberscratchforce", ScratchForce, 9, show_reply);
  add("rubbershortvector", VectorLength, 13);
  // No catalogue variable: reading asks `read_dynamic_force`, and writing order 16 comes after the
  // force itself.
  add("", DynamicForce, 16, [this](TSettingRow& r) {
    r.read = [this] { return std::optional<QString>(read_dynamic_force() ? "On" : "Off"); };
    // Only the Dynamic Force window can give the cutter a table; turning it off here means
    // going back to the one force shown.
    r.write = [this](const QString& value) {
      // Writing "Off" sends the Force row again through the table; "On" only shows the message and
      // writes nothing.
      if (value == "Off") settings_.write(Force);
      else dialogs().message("Use Dynamic Menu to turn on dynamic force");
    };
    r.rule = [this] { apply_dynamic_force_rule(); };
  });
  add("anticipationvinyl", AnticipationVinyl, 18);
  add("anticipationrubber", AnticipationRubber, 19);
  add("stencilforce", StencilForce, 20);
  add("allowspeed", AllowSpeedCB, 17, [this](TSettingRow& r) { r.rule = [this] { apply_allow_speed_rule(); }; });
}

// `findChild` searches all descendants, so boxes moved into tab page layouts are still found; an
// unknown name gives nullptr.
QLineEdit* TMainMenuFrm::edit(const QString& name) const { return findChild<QLineEdit*>(name); }

// A linear scan of the `EditDef` table. Controls outside it, such as Version or the radio groups,
// give nullptr, and `build` relies on this when labelling every row.
QLabel* TMainMenuFrm::caption_label(const QString& edit_name) const {
  for (const EditDef& d : edit_defs())
    if (edit_name == d.control) return findChild<QLabel*>(d.caption_label);
  return nullptr;
}

QLabel* TMainMenuFrm::range_label(const QString& edit_name) const {
  for (const EditDef& d : edit_defs())
    if (edit_name == d.control) return findChild<QLabel*>(d.range_label);
  return nullptr;
}

// ----- rules -----------------------------------------------------------------------------------

void TMainMenuFrm::set_range_labels() {
  // Units are read on each call, so `open_panel` refreshes range and unit labels if the metric
  // setting changed between openings.
  const bool metric = metric_units();
  for (const TSettingRow& r : settings_.rows())
    if (QLabel* l = range_label(r.control->objectName())) l->setText(q(range_text(variable(r.variable), metric)));
  HeightUnitLabel->setText(length_unit_label(metric));
  PositionUnitLabel->setText(length_unit_label(metric));
}

// Item 0 (Cut) enables only KnifeOffset, and item 2 (Pounce) enables only HoleDistance and
// TearSize. Item 1 (Draw) disables all three, along with their labels.
void TMainMenuFrm::apply_mode_rule() {
  const int mode = Mode->item_index();
  auto enable = [this](QLineEdit* box, bool on) {
    box->setEnabled(on);
    // Both lookups are non-null here because every box passed in is in the `EditDef` table.
    caption_label(box->objectName())->setEnabled(on);
    range_label(box->objectName())->setEnabled(on);
  };
  enable(KnifeOffset, mode == 0);
  enable(HoleDistance, mode == 2);
  enable(TearSize, mode == 2);
}

void TMainMenuFrm::apply_dynamic_force_rule() {
  // Item 0 is "On": Force and DrawSpeed are greyed out while dynamic force is on and enabled again
  // when it is off.
  const bool on = DynamicForce->item_index() == 0;
  for (QLineEdit* box : {Force, DrawSpeed}) {
    box->setEnabled(!on);
    caption_label(box->objectName())->setEnabled(!on);
    range_label(box->objectName())->setEnabled(!on);
  }
}

void TMainMenuFrm::apply_allow_speed_rule() {
  // Only the boxes follow the checkbox; their caption and range labels stay enabled.
  MinSpeed->setEnabled(AllowSpeedCB->isChecked());
  MaxSpeed->setEnabled(AllowSpeedCB->isChecked());
}

void TMainMenuFrm::Timer1Timer() {
  // Stopped first, so one pause gives one pass; the next keystroke restarts the timer.
  Timer1->stop();
  const bool metric = metric_units();
  for (const EditDef& d : edit_defs()) {
    if (!d.normalised) continue;
    QLineEdit* box = edit(d.control);
    // A box still showing what the cutter said stays as it is: converting it back and forth
    // could move it by a step the operator never asked for.
    if (box->text() == settings_.last_value(box)) continue;
    // Every normalised box in `EditDef` has a row in `bind_settings`, so `row(box)` finds its
    // variable.
    const QString n = q(normalised_length(variable(settings_.row(box)->variable), s(box->text()), metric));
    if (n != box->text()) {
      box->setText(n);
      // `setText` clears QLineEdit's modified flag, so it is set again to keep the snapped value
      // counted as an operator edit.
      box->setModified(true);
    }
  }
}

// ----- reading and writing -------------------------------------------------------------------------

bool TMainMenuFrm::read_dynamic_force() {
  // A supplied query takes precedence. Otherwise a table reading like "3,…" counts as on, while
  // "0,…" or a first field that is not a number counts as off.
  if (dynamic_force_query) return dynamic_force_query();
  // Without the Dynamic Force window: the table's first field is its number of points.
  const auto points = whole_number(field(read_wire("dynamicforce"), ',', 1));
  return points && *points >= 1;
}

void TMainMenuFrm::read_all() { settings_.read_all(); }

void TMainMenuFrm::write_changed() {
  settings_.write_changed();
  // Program settings are saved after every accepted write, whether or not any row changed.
  program_settings().save();
}

// ----- closing ---------------------------------------------------------------------------------

bool TMainMenuFrm::close_check() {
  // Tests the draw speed last given to or read from the cutter, not the box text. If it is not a
  // whole number, the message is shown and the window is allowed to close.
  const auto draw = whole_number(s(settings_.last_value(DrawSpeed)));
  if (!draw) {
    dialogs().message("Invalid draw speed");
    return true;
  }
  // A box that is not a whole number shows its message, then its leading number is used for the
  // comparison below.
  auto speed = [](QLineEdit* box, const char* invalid) {
    if (auto n = whole_number(s(box->text()))) return *n;
    dialogs().message(invalid);
    return leading_number(s(box->text()));
  };
  const long min = speed(MinSpeed, "Invalid min speed");
  const long max = speed(MaxSpeed, "Invalid max speed");
  // Checked only while auto speed is allowed. With draw 60, min 10 and max 100 there is no
  // warning. Min 70 warns because it is above 50 and above draw. Draw 30, min 20 and max 40 warns
  // because max is below 50.
  if (AllowSpeedCB->isChecked() && (max < *draw || min > 50 || max < 50 || *draw < min)) {
    const QString text = QString("Warning: Unusual setting for min(%1) and max(%2) speed in label mode.\r\n"
                                 "Is this what you intended?")
                             .arg(min)
                             .arg(max);
    // Answering No keeps the window open; Yes lets it close.
    if (!dialogs().yes_no(text)) return false;
  }
  return true;
}

void TMainMenuFrm::done(int result) {
  // OK, Cancel and Escape all end in `done`, so the speed check runs even when cancelling.
  if (!close_check()) return;
  QDialog::done(result);
}

void TMainMenuFrm::ClearErrorButtonClick() {
  // Clears the message on the cutter, then the local box.
  clear_error_message();
  LastError->clear();
}

// ----- opening ---------------------------------------------------------------------------------

void TMainMenuFrm::open_panel() {
  // `open_` stays set through both the reading and modal phases, so choosing the menu again at
  // either point only raises this window.
  if (open_) {
    // Chosen again while reading or open: the window already on screen is the one.
    raise();
    activateWindow();
    return;
  }
  open_ = true;
  // Disabled while reading, so the panel cannot be accepted or cancelled before every row has been
  // read.
  OKButton->setEnabled(false);
  CancelButton->setEnabled(false);

  TLinkHost& host = link_host();
  TPortOut* l = host.link();
  // When the host holds no link, `ensure_link` is asked for one; without any link the reading
  // still runs and the error message follows.
  if (!l) l = ensure_link();
  if (l) {
    l->reset_errors();
    // Setting the time-out opens the port: one that does not open leaves error_flag set.
    l->set_timeout(std::chrono::seconds(2));
  }
  if (hide_joystick) hide_joystick();
  set_range_labels();

  // Shown without modality while `read_all` fills the controls; the modal phase comes after.
  setModal(false);
  show();
  PageControl->setCurrentIndex(0);
  read_all();
  l = host.link();
  // The host is asked again after reading. No link, or an error flag raised while opening or
  // reading, shows the error text, but the panel still goes modal with whatever it read.
  if (!l || l->error_flag()) dialogs().message(read_error_text);

  OKButton->setEnabled(true);
  CancelButton->setEnabled(true);
  // Hidden so that `exec` or `modal_step` shows it again as a modal window.
  hide();
  const int result = modal_step ? modal_step(*this) : exec();
  open_ = false;
  // Only an Accepted result writes; Cancel sends nothing from this panel.
  if (result == QDialog::Accepted) write_changed();
}

}  // namespace zel
