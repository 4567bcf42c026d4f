#include "panels/main_menu.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "link/link_host.h"
#include "link/port_out.h"
#include "platform/dialogs.h"
#include "base/option.h"
#include "base/utils.h"

namespace zel {

namespace {

TMainMenuFrm* g_main_menu = nullptr;

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

bool metric_units() { return program_settings().metric(); }

const VariableSpec& variable(const char* name) {
  static const VariableSpec none;
  const VariableSpec* v = find_variable(name);
  return v ? *v : none;
}

}  // namespace

// ----- TRadioGroup ---------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
  auto* layout = new QVBoxLayout(this);
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items[i], this);
    group_->addButton(b, i);
    layout->addWidget(b);
  }
  layout->addStretch();
  connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) emit changed(id);
  });
}

int TRadioGroup::item_index() const { return group_->checkedId(); }

int TRadioGroup::count() const { return static_cast<int>(group_->buttons().size()); }

QRadioButton* TRadioGroup::button(int index) const { return qobject_cast<QRadioButton*>(group_->button(index)); }

void TRadioGroup::set_item_index(int index) {
  if (index == item_index()) return;
  if (QAbstractButton* b = group_->button(index)) {
    b->setChecked(true);
    return;
  }
  // No item: an exclusive group cannot uncheck its last button.
  group_->setExclusive(false);
  for (QAbstractButton* b : group_->buttons()) b->setChecked(false);
  group_->setExclusive(true);
  emit changed(-1);
}

// ----- the edit boxes as data ------------------------------------------------------------------

struct TMainMenuFrm::EditDef {
  const char* control;
  const char* variable;
  const char* caption_label;  // objectNames of its two labels
  const char* range_label;
  const char* hint;
  int page;                 // 1 "Knife Settings", 2 "Rubber"
  bool normalised = false;  // a length that snaps to the nearest step after typing stops
  bool shows_reply = false; // the write's reply is shown, converted, in the box
};

const std::vector<TMainMenuFrm::EditDef>& TMainMenuFrm::edit_defs() {
  static const char* const speed_hint = "This is the speed the cutter move when the pen is down";
  static const char* const backup_hint =
      "How far the knife backs up in stencil mode (backup mulltiplier * rotate angle + backup offset)";
  static const std::vector<EditDef> defs = {
      {"DrawSpeed", "downspeed", "LabelDrawSpeed", "RangeDrawSpeed", speed_hint, 1},
      {"Force", "force", "LabelForce", "RangeForce", "This is the force setting used while cutting (controls cut depth)",
       1, false, true},
      {"KnifeOffset", "offset", "LabelKnifeOffset", "RangeKnifeOffset",
       "This is the distance between the pen center an the offset of the drag knife.", 1, true},
      {"HoleDistance", "holedistance", "LabelHoleDistance", "RangeHoleDistance",
       "In pounce mode this is the distance between holes", 1, true},
      {"TearSize", "tearsize", "LabelTearSize", "RangeTearSize", "In pounce mode this is the size of the tear.", 1,
       true},
      {"MinSpeed", "minvel", "LabelMinSpeed", "RangeMinSpeed",
       "This is the minimum speed the cutter move when the pen is down", 1},
      {"MaxSpeed", "maxvel", "LabelMaxSpeed", "RangeMaxSpeed", speed_hint, 1},
      {"ScratchForce", "rubberscratchforce", "LabelScratch", "Label20",
       "In Stencil Mode this is the force the cutter uses to align the knife by dragging it on the surface.", 2, false,
       true},
      {"BackupMultiplier", "rubberbackupmultiplier", "Label26", "Label27", backup_hint, 2},
      {"BackupOffset", "rubberbackupoffset", "Label22", "LabelRubberBackupOffset", backup_hint, 2, true},
      {"MinimumAngle", "rubberminimumangle", "LabelMinimumAngle", "RangeMinimumAngle",
       "In Stencil mode the knife is lifted out of the rubber on angles > than this.", 2},
      {"VectorLength", "rubbershortvector", "Label29", "LabelMaxMotionVectorLength",
       "Vectors shorter than this are cut as one (some drivers send too many tiny vectors).", 2, true},
      {"StencilForce", "stencilforce", "LabelStencilForce", "RangeStencilForce",
       "At forces > than this stencil mode is activated on sprocket machines", 2},
      {"AnticipationVinyl", "anticipationvinyl", "Label14", "VinylLabel",
       "Amount of x axis anticipation used when not in stencil mode.", 2, true},
      {"AnticipationRubber", "anticipationrubber", "Label16", "RubberLabel",
       "Amount of x axis anticipation used when in stencil mode.", 2, true},
  };
  return defs;
}

const QString TMainMenuFrm::read_error_text =
    "An error occurred reading parameters from cutter.\rClick cancel, Correct communication problem, bring up menu "
    "again";

// ----- construction --------------------------------------------------------------------------

TMainMenuFrm::TMainMenuFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("TMainMenuFrm");
  setWindowTitle("Main Menu");
  build();
  g_main_menu = this;
}

TMainMenuFrm::~TMainMenuFrm() {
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

  QWidget* pages[3] = {state_page, new QWidget, new QWidget};
  pages[1]->setObjectName("KnifePage");
  pages[2]->setObjectName("RubberPage");
  QGridLayout* grids[3] = {state_layout, new QGridLayout(pages[1]), new QGridLayout(pages[2])};
  int rows[3] = {0, 0, 0};
  const bool metric = metric_units();
  for (const EditDef& d : edit_defs()) {
    const VariableSpec& v = variable(d.variable);
    auto* e = new QLineEdit(this);
    e->setObjectName(d.control);
    e->setToolTip(d.hint);
    QLabel* caption = label(d.caption_label, q(v.caption));
    QLabel* range = label(d.range_label, q(range_text(v, metric)));
    QGridLayout* grid = grids[d.page];
    const int row = rows[d.page]++;
    grid->addWidget(caption, row, 0);
    grid->addWidget(e, row, 1);
    grid->addWidget(range, row, 2);
    if (d.normalised) connect(e, &QLineEdit::textEdited, this, [this] { Timer1->start(); });
  }
  AllowSpeedCB = new QCheckBox("Allow Auto Speed Change", this);
  AllowSpeedCB->setObjectName("AllowSpeedCB");
  grids[1]->addWidget(AllowSpeedCB, rows[1]++, 0, 1, 3);
  for (int p = 1; p < 3; ++p) grids[p]->setRowStretch(rows[p], 1);
  PageControl->addTab(pages[1], "Knife Settings");
  PageControl->addTab(pages[2], "Rubber");
  caption_label("AnticipationVinyl")->setToolTip("Amount of backlash when cutting vinyl.");
  caption_label("AnticipationRubber")->setToolTip("Amount of backlash when cutting rubber");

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

  OKButton = new QPushButton("OK", this);
  OKButton->setObjectName("OKButton");
  OKButton->setToolTip("Save Data to Cutter");
  OKButton->setDefault(true);
  CancelButton = new QPushButton("Cancel", this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setToolTip("Do not save any changes.");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(PageControl);
  layout->addLayout(buttons);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);

  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(ClearErrorButton, &QPushButton::clicked, this, [this] { ClearErrorButtonClick(); });
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(Mode, &TRadioGroup::changed, this, [this] { apply_mode_rule(); });
  connect(DynamicForce, &TRadioGroup::changed, this, [this] { apply_dynamic_force_rule(); });
  connect(AllowSpeedCB, &QCheckBox::toggled, this, [this] { apply_allow_speed_rule(); });
  apply_allow_speed_rule();
}

QLineEdit* TMainMenuFrm::edit(const QString& name) const { return findChild<QLineEdit*>(name); }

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
  const bool metric = metric_units();
  for (const EditDef& d : edit_defs())
    if (QLabel* l = findChild<QLabel*>(d.range_label)) l->setText(q(range_text(variable(d.variable), metric)));
  HeightUnitLabel->setText(metric ? "cm" : "Inches");
  PositionUnitLabel->setText(metric ? "cm" : "Inches");
}

void TMainMenuFrm::apply_mode_rule() {
  const int mode = Mode->item_index();
  auto enable = [this](QLineEdit* box, bool on) {
    box->setEnabled(on);
    caption_label(box->objectName())->setEnabled(on);
    range_label(box->objectName())->setEnabled(on);
  };
  enable(KnifeOffset, mode == 0);
  enable(HoleDistance, mode == 2);
  enable(TearSize, mode == 2);
}

void TMainMenuFrm::apply_dynamic_force_rule() {
  const bool on = DynamicForce->item_index() == 0;
  for (QLineEdit* box : {Force, DrawSpeed}) {
    box->setEnabled(!on);
    caption_label(box->objectName())->setEnabled(!on);
    range_label(box->objectName())->setEnabled(!on);
  }
}

void TMainMenuFrm::apply_allow_speed_rule() {
  MinSpeed->setEnabled(AllowSpeedCB->isChecked());
  MaxSpeed->setEnabled(AllowSpeedCB->isChecked());
}

void TMainMenuFrm::Timer1Timer() {
  Timer1->stop();
  const bool metric = metric_units();
  for (const EditDef& d : edit_defs()) {
    if (!d.normalised) continue;
    QLineEdit* box = edit(d.control);
    // A box still showing what the cutter said stays as it is: converting it back and forth
    // could move it by a step the operator never asked for.
    if (box->text() == last_text_[d.control]) continue;
    const QString n = q(normalised_length(variable(d.variable), s(box->text()), metric));
    if (n != box->text()) {
      box->setText(n);
      box->setModified(true);
    }
  }
}

// ----- reading ---------------------------------------------------------------------------------

void TMainMenuFrm::read_edit(const EditDef& d) {
  QLineEdit* box = edit(d.control);
  const VariableSpec& v = variable(d.variable);
  const QString text =
      v.form == ValueForm::integer ? QString::number(read_integer(d.variable)) : q(read_text(d.variable));
  box->setText(text);
  box->setModified(false);
  last_text_[d.control] = text;
}

bool TMainMenuFrm::read_dynamic_force() {
  if (dynamic_force_query) return dynamic_force_query();
  // Without the Dynamic Force window: the table's first field is its number of points.
  const std::string reply = exchange(read_command("dynamicforce"), 80);
  const auto points = whole_number(field(reply, ',', 1));
  return points && *points >= 1;
}

void TMainMenuFrm::read_all() {
  auto read = [this](const char* control) {
    for (const EditDef& d : edit_defs())
      if (!std::strcmp(d.control, control)) read_edit(d);
  };
  last_override_ = read_index("override");
  CadOverride->set_item_index(last_override_);
  LastError->setText(q(read_error_message()));
  read("Force");
  MediaHeightInch->setText(q(read_height()));
  read("DrawSpeed");
  last_state_ = read_index("state");
  State->set_item_index(last_state_);
  Version->setText(q(read_version()));
  const PositionReading p = read_position();
  if (p.has_comma) {
    PositionXInch->setText(q(p.x_text));
    PositionYInch->setText(q(p.y_text));
  }
  read("HoleDistance");
  read("KnifeOffset");
  last_mode_ = read_index("mode");
  Mode->set_item_index(last_mode_);
  apply_mode_rule();
  read("TearSize");
  read("MinSpeed");
  last_min_speed_ = MinSpeed->text().toLong();
  read("MaxSpeed");
  last_max_speed_ = MaxSpeed->text().toLong();
  for (const char* c : {"BackupMultiplier", "BackupOffset", "MinimumAngle", "ScratchForce", "VectorLength"}) read(c);
  last_dynamic_ = read_dynamic_force() ? 0 : 1;
  DynamicForce->set_item_index(last_dynamic_);
  apply_dynamic_force_rule();
  for (const char* c : {"AnticipationVinyl", "AnticipationRubber", "StencilForce"}) read(c);
  last_allow_speed_ = read_on("allowspeed");
  AllowSpeedCB->setChecked(last_allow_speed_);
  apply_allow_speed_rule();
}

// ----- writing ---------------------------------------------------------------------------------

void TMainMenuFrm::write_edit_if_changed(const EditDef& d) {
  QLineEdit* box = edit(d.control);
  if (box->text() == last_text_[d.control]) return;
  const std::string reply = write_text(d.variable, s(box->text()));
  if (d.shows_reply && !reply.empty()) box->setText(q(shown_text(variable(d.variable), reply, metric_units())));
  last_text_[d.control] = box->text();
}

void TMainMenuFrm::write_changed() {
  auto write = [this](const char* control) {
    for (const EditDef& d : edit_defs())
      if (!std::strcmp(d.control, control)) write_edit_if_changed(d);
  };
  write("Force");
  if (Mode->item_index() != last_mode_ && Mode->item_index() >= 0) {
    write_index("mode", Mode->item_index());
    last_mode_ = Mode->item_index();
  }

  if (DrawSpeed->text() != last_text_["DrawSpeed"]) {
    if (auto n = whole_number(s(DrawSpeed->text()))) {
      const long speed = *n <= 0 ? 1 : *n > 100 ? 100 : *n;
      write_wire("downspeed", std::to_string(speed));
      last_text_["DrawSpeed"] = QString::number(speed);
    } else {
      dialogs().message("Invalid value for Draw Speed");
    }
  }
  // The label-mode speeds: out-of-range values fall back as the cutter's own panel does.
  struct Speed {
    QLineEdit* box;
    const char* variable;
    long& last;
    const char* invalid;
    long at_or_below_zero, above_hundred;
  };
  for (Speed sp : {Speed{MinSpeed, "minvel", last_min_speed_, "Invalid value for Min Speed", 1, 10},
                   Speed{MaxSpeed, "maxvel", last_max_speed_, "Invalid value for max Speed", 90, 100}}) {
    if (sp.box->text() == QString::number(sp.last)) continue;
    const auto n = whole_number(s(sp.box->text()));
    if (!n) {
      dialogs().message(sp.invalid);
      continue;
    }
    write_integer(sp.variable, *n <= 0 ? sp.at_or_below_zero : *n > 100 ? sp.above_hundred : *n);
    sp.last = read_integer(sp.variable);
    sp.box->setText(QString::number(sp.last));
  }

  for (const char* c : {"KnifeOffset", "HoleDistance", "TearSize", "ScratchForce", "BackupMultiplier", "BackupOffset",
                        "MinimumAngle", "VectorLength"})
    write(c);

  if (State->item_index() != last_state_ && State->item_index() >= 0) {
    write_index("state", State->item_index());
    last_state_ = State->item_index();
  }
  if (CadOverride->item_index() != last_override_ && CadOverride->item_index() >= 0) {
    write_index("override", CadOverride->item_index());
    last_override_ = CadOverride->item_index();
  }
  if (DynamicForce->item_index() != last_dynamic_ && DynamicForce->item_index() >= 0) {
    // Only the Dynamic Force window can give the cutter a table; turning it off here means
    // going back to the one force shown.
    if (DynamicForce->item_index() == 1) {
      const std::string reply = write_text("force", s(Force->text()));
      if (!reply.empty()) Force->setText(q(shown_text(variable("force"), reply, metric_units())));
      last_text_["Force"] = Force->text();
    } else {
      dialogs().message("Use Dynamic Menu to turn on dynamic force");
    }
    last_dynamic_ = DynamicForce->item_index();
  }
  if (AllowSpeedCB->isChecked() != last_allow_speed_) {
    write_on("allowspeed", AllowSpeedCB->isChecked());
    last_allow_speed_ = AllowSpeedCB->isChecked();
  }
  for (const char* c : {"AnticipationVinyl", "AnticipationRubber", "StencilForce"}) write(c);
  program_settings().save();
}

// ----- closing ---------------------------------------------------------------------------------

bool TMainMenuFrm::close_check() {
  const auto draw = whole_number(s(last_text_["DrawSpeed"]));
  if (!draw) {
    dialogs().message("Invalid draw speed");
    return true;
  }
  auto speed = [](QLineEdit* box, const char* invalid) {
    if (auto n = whole_number(s(box->text()))) return *n;
    dialogs().message(invalid);
    return leading_number(s(box->text()));
  };
  const long min = speed(MinSpeed, "Invalid min speed");
  const long max = speed(MaxSpeed, "Invalid max speed");
  if (AllowSpeedCB->isChecked() && (max < *draw || min > 50 || max < 50 || *draw < min)) {
    const QString text = QString("Warning: Unusual setting for min(%1) and max(%2) speed in label mode.\r\n"
                                 "Is this what you intended?")
                             .arg(min)
                             .arg(max);
    if (!dialogs().yes_no(text)) return false;
  }
  return true;
}

void TMainMenuFrm::done(int result) {
  if (!close_check()) return;
  QDialog::done(result);
}

void TMainMenuFrm::ClearErrorButtonClick() {
  clear_error_message();
  LastError->clear();
}

// ----- opening ---------------------------------------------------------------------------------

void TMainMenuFrm::open_panel() {
  if (open_) {
    // Chosen again while reading or open: the window already on screen is the one.
    raise();
    activateWindow();
    return;
  }
  open_ = true;
  OKButton->setEnabled(false);
  CancelButton->setEnabled(false);

  TLinkHost& host = link_host();
  TPortOut* l = host.link();
  if (!l) l = ensure_link();
  if (l) {
    l->reset_errors();
    // Setting the time-out opens the port: one that does not open leaves error_flag set.
    l->set_timeout(std::chrono::seconds(2));
  }
  if (hide_joystick) hide_joystick();
  set_range_labels();

  setModal(false);
  show();
  PageControl->setCurrentIndex(0);
  read_all();
  l = host.link();
  if (!l || l->error_flag()) dialogs().message(read_error_text);

  OKButton->setEnabled(true);
  CancelButton->setEnabled(true);
  hide();
  const int result = modal_step ? modal_step(*this) : exec();
  open_ = false;
  if (result == QDialog::Accepted) write_changed();
}

}  // namespace zel
