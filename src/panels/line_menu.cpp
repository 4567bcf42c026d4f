/*
 * Runs a three-tab dialog (Line Sensor, Skew, Scale) for line-sensor settings stored as device
 * variables, each bound through settings_ to read and write callbacks. Lengths appear in inches or
 * centimetres by the units setting. Each shown length remembers both its raw device value and the
 * exact text displayed, so an untouched box writes nothing. open_panel reads every row and then
 * runs the dialog modally; on acceptance only changed rows are written, ordered by write_order.
 * Range labels and some tooltips switch with the units each time values are read.
 */
#include "panels/line_menu.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "base/option.h"
#include "base/units.h"
#include "panels/catalogue.h"
#include "platform/dialogs.h"

namespace zel {

namespace {

// A choice's position in this list is the index that the direction rows read from and write to the
// device.
const QStringList kDirections = {"+X, +Y", "+X, -Y", "-X, + Y", "-X, -Y"};

// Range labels by the Units setting: objectName, English, Metric.
struct UnitsText {
  // This is the objectName of a QLabel in kRanges and of a QLineEdit in kHints.
  const char* label;
  const char* inch;
  const char* cm;
};
// Each name must match a widget created in build, because set_units_labels dereferences the lookup
// without a check.
constexpr UnitsText kRanges[] = {
    {"RangeFindSensorOffsetX", "-4 to +4 Inches", "-10 to +10 cm"},
    {"RangeFindScanOffsetX", "-1 to +1 Inch", "-2.5 to +2.5 cm"},
    {"RangeSkewXScanOffset", "-1 to +1 Inch", "-2.5 to +2.5 cm"},
    {"RangeScaleXScanOffset", "-1 to +1 Inch", "-2.5 to +2.5 cm"},
    {"RangeFindMoveBetween", "-3 to +3 Inch", "-7.5 to +7.5 cm"},
    {"RangeFindScanLength", "0.01 to +1 Inch", "0.02 to +2.5 cm"},
    {"RangeSensorSize", "-0.05 to 0.05 Inch", "-0.13 to 0.13 cm"},
    {"LabelXTargetLocation", "0 to Max Media Height Inch", "0 to Max Media Height cm"},
    {"LabelYTargetLocation", "0 to Max Media Height Inch", "0 to Max Media Height cm"},
};
// These tooltips replace the empty hints that build gives these boxes, and they change with the
// units.
constexpr UnitsText kHints[] = {
    {"FindScanOffsetX", "Amount to move in x axis before starting y scan for target. (Normal value (0.125 to 0.25))",
     "Amount to move in x axis before starting y scan for target. (Normal value (0.3 to 0.7))"},
    {"SkewXScanOffset", "Amount to move in x axis before starting y scan for target. (Normal value (0.125 to 0.25))",
     "Amount to move in x axis before starting y scan for target. (Normal value (0.3 to 0.7))"},
    {"FindScanOffsetY", "Amount to move in y axis before starting x scan for target. (Normal value (0.125 to 0.25))",
     "Amount to move in y axis before starting x scan for target. (Normal value (0.3 to 0.7))"},
    {"ScaleYScanOffset", "Amount to move in y axis before starting x scan for target. (Normal value (0.125 to 0.25))",
     "Amount to move in y axis before starting x scan for target. (Normal value (0.3 to 0.7))"},
    {"SkewYScanOffset",
     "Amount to move in y axis before starting x scan for target. (Normal value (-0.125 to -0.25))",
     "Amount to move in y axis before starting x scan for target. (Normal value (-0.3 to -0.7))"},
    {"ScaleXScanOffset",
     "Amount to move in x axis before starting y scan for target. (Normal value (-0.125 to -0.25))",
     "Amount to move in x axis before starting y scan for target. (Normal value (-0.3 to -0.7))"},
    {"FindScanLength", "Length of target scan line. (Normal value 0.25 to 0.5)",
     "Length of target scan line. (Normal value 0.7 to 1.3)"},
};

}  // namespace

// build must come first, because bind_settings and set_units_labels both use the widgets it
// creates.
TLineMenuFrm::TLineMenuFrm(QWidget* parent) : QDialog(parent), settings_(access()) {
  setObjectName("TLineMenuFrm");
  setWindowTitle("Line Sensor Menu");
  build();
  bind_settings();
  set_units_labels();
}

void TLineMenuFrm::build() {
  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  // rows[t] is the next free row on tab t, and it is advanced as each line or group is added.
  QGridLayout* grids[3];
  int rows[3] = {0, 0, 0};
  const char* tabs[3] = {"Line Sensor", "Skew", "Scale"};
  for (int t = 0; t < 3; ++t) {
    auto* page = new QWidget;
    grids[t] = new QGridLayout(page);
    PageControl->addTab(page, tabs[t]);
  }

  auto edit = [this](const char* name, const QString& hint) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setToolTip(hint);
    return e;
  };
  auto label = [this](const QString& name, const QString& text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(name);
    return l;
  };
  // One line of a tab: caption, the box or boxes, range. Hidden boxes keep their place unseen.
  // One line of a tab: caption and box, the second caption and box of a pair, range. Hidden
  // boxes keep their place unseen.
  auto line = [&](int tab, const QString& caption_name, const QString& caption, QLineEdit* x, QLineEdit* y,
                  const QString& range_name, const QString& range = {}, const QString& y_caption = {}) {
    QGridLayout* g = grids[tab];
    // For example, the third call for tab 0 places its widgets on row 2 and leaves rows[0] at 3.
    const int r = rows[tab]++;
    g->addWidget(label(caption_name, caption), r, 0);
    g->addWidget(x, r, 1);
    // The second caption takes caption_name plus "Y" as its name, for example
    // "LabelFindOriginOffsetY", which is later hidden by name.
    if (!y_caption.isEmpty()) g->addWidget(label(caption_name + "Y", y_caption), r, 2);
    if (y) g->addWidget(y, r, 3);
    // The range label is always added, with empty text when none is given, so set_units_labels and
    // range_label can find it by name.
    g->addWidget(label(range_name, range), r, 4);
  };
  auto group = [this](const char* name, const QString& caption, const QStringList& items, const QString& hint) {
    auto* g = new TRadioGroup(caption, items, this);
    g->setObjectName(name);
    g->setToolTip(hint);
    return g;
  };

  // Line Sensor.
  FindSensorOffsetX = edit("FindSensorOffsetX",
                           "Amount to move media in x axis to get sensor to pen location. (See diagnostic Smart Mark "
                           "Setup)  (Increase value to move plot in negative x direction)");
  FindSensorOffsetY = edit("FindSensorOffsetY",
                           "Amount to move carriage in y axis to get sensor to pen location. (See diagnostic Smart "
                           "Mark Setup) (Increase value to move plot in negative y direction)");
  // The empty range text here is filled from kRanges by set_units_labels.
  line(0, "LabelFindSensorOffset", "X Sensor Offset", FindSensorOffsetX, FindSensorOffsetY,
       "RangeFindSensorOffsetX", {}, "Y Sensor Offset");
  FindScanOffsetX = edit("FindScanOffsetX", {});
  FindScanOffsetY = edit("FindScanOffsetY", {});
  line(0, "LabelFindScanOffset", "X Scan Offset", FindScanOffsetX, FindScanOffsetY,
       "RangeFindScanOffsetX", {}, "Y Scan Offset");
  FindOriginOffsetX =
      edit("FindOriginOffsetX", "Amount to move in x axis after finding target to align to new origin.");
  FindOriginOffsetY =
      edit("FindOriginOffsetY", "Amount to move in y axis after finding target to align to new origin.");
  line(0, "LabelFindOriginOffset", "X Origin Offset", FindOriginOffsetX, FindOriginOffsetY,
       "RangeFindOriginOffsetX", "-29 to +29 Inch", "Y Origin Offset");
  // Hides the origin-offset row. Its boxes stay bound to "scanoriginxoffset", so they are still
  // read and written.
  for (const char* hidden : {"LabelFindOriginOffset", "LabelFindOriginOffsetY", "RangeFindOriginOffsetX"}) findChild<QLabel*>(hidden)->hide();
  FindOriginOffsetX->hide();
  FindOriginOffsetY->hide();
  FindMoveBetween = edit("FindMoveBetween", "Amount to move in x axis to get to new target.");
  line(0, "LabelFindMoveBetween", "X Move between jobs", FindMoveBetween, nullptr, "RangeFindMoveBetween");
  FindScanLength = edit("FindScanLength", {});
  line(0, "LabelFindScanLength", "Scan Length", FindScanLength, nullptr, "RangeFindScanLength");
  FindScanVelocity = edit("FindScanVelocity", "Speed of scan 1 normal - 4 high");
  line(0, "LabelFindScanVelocity", "Scan Velocity", FindScanVelocity, nullptr, "RangeFindScanVelocity", "1 - 4");
  TargetCount = edit("TargetCount", "Number of allowed missed targets before pause.");
  line(0, "LabelTargetCount", "Target Fail Count", TargetCount, nullptr, "RangeTargetCount", "0 to 255");
  const char* size_hint =
      "Size of optical sensor dot on vinyl (See diagnostic Smart Mark Setup) (Decrease value to increase vector "
      "lengths in 3 point scaling)";
  SensorSize = edit("SensorSize", size_hint);
  YSensorSize = edit("YSensorSize", size_hint);
  line(0, "LabelSensorSize", "X Sensor Size", SensorSize, YSensorSize, "RangeSensorSize", {}, "Y Sensor Size");
  ScanDirection = group("ScanDirection", " Target Scan Direction ", kDirections, "Normally +x , + y");
  // The group spans four columns of the next free row.
  grids[0]->addWidget(ScanDirection, rows[0]++, 0, 1, 4);

  // Skew.
  SkewXTargetLocation = edit("SkewXTargetLocation", "Location of Target from origin if FO X param < 0");
  SkewYTargetLocation = edit("SkewYTargetLocation", "Location of Target from origin if FO Y param < 0");
  // Only the Y target location is shown on the Skew tab. The hidden X box still takes part in the
  // pair's read and write.
  line(1, "Label58", "Y Target Location", SkewXTargetLocation, SkewYTargetLocation, "LabelYTargetLocation");
  SkewXTargetLocation->hide();
  SkewXScanOffset = edit("SkewXScanOffset", {});
  SkewYScanOffset = edit("SkewYScanOffset", {});
  line(1, "LabelSkewScanOffset", "X Scan Offset", SkewXScanOffset, SkewYScanOffset,
       "RangeSkewXScanOffset", {}, "Y Scan Offset");
  SkewScanDirection = group("SkewScanDirection", " Target Scan Direction ", kDirections, "Normally +x, -y");
  SkewPointRG = group("SkewPointRG", " Scan Skew Point ", {"Off", "On"},
                      "Set to On for 3 point scaling, Off uses Scale and Origin targets only.");
  grids[1]->addWidget(SkewScanDirection, rows[1]++, 0, 1, 4);
  grids[1]->addWidget(SkewPointRG, rows[1]++, 0, 1, 4);

  // Scale.
  ScaleXTargetLocation = edit("ScaleXTargetLocation", "Location of Target from origin if FO X param < 0");
  ScaleYTargetLocation = edit("ScaleYTargetLocation", "Location of Target from origin if FO Y param < 0");
  // The Scale tab shows only the X target location, and the hidden Y box still carries its half of
  // the pair.
  line(2, "Label66", "X Target Location", ScaleXTargetLocation, ScaleYTargetLocation, "LabelXTargetLocation");
  ScaleYTargetLocation->hide();
  ScaleXScanOffset = edit("ScaleXScanOffset", {});
  ScaleYScanOffset = edit("ScaleYScanOffset", {});
  line(2, "LabelScaleScanOffset", "X Scan Offset", ScaleXScanOffset, ScaleYScanOffset,
       "RangeScaleXScanOffset", {}, "Y Scan Offset");
  ScaleScanDirection = group("ScaleScanDirection", " Target Scan Direction ", kDirections, "Normally -x +y");
  grids[2]->addWidget(ScaleScanDirection, rows[2]++, 0, 1, 4);
  // A stretch row after the last one pushes each tab's rows to the top.
  for (int t = 0; t < 3; ++t) grids[t]->setRowStretch(rows[t], 1);

  QHBoxLayout* buttons = add_ok_cancel(this, "Save Data to Cutter", OKButton, CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl);
  layout->addLayout(buttons);
}

QLabel* TLineMenuFrm::range_label(const QLineEdit* box) const {
  // The target-location range labels do not follow the "Range" plus objectName pattern, so they
  // are mapped here. Other boxes resolve by name, for example FindScanLength to
  // RangeFindScanLength, and a box with no such label gets nullptr.
  if (box == SkewYTargetLocation) return findChild<QLabel*>("LabelYTargetLocation");
  if (box == ScaleXTargetLocation) return findChild<QLabel*>("LabelXTargetLocation");
  return findChild<QLabel*>("Range" + box->objectName());
}

void TLineMenuFrm::set_units_labels() {
  const bool metric = metric_units();
  // Runs on construction and before every read_all, so ranges and hints follow a units change
  // between openings.
  for (const UnitsText& u : kRanges) findChild<QLabel*>(u.label)->setText(metric ? u.cm : u.inch);
  for (const UnitsText& u : kHints) findChild<QLineEdit*>(u.label)->setToolTip(metric ? u.cm : u.inch);
}

// ----- the rows ------------------------------------------------------------------------------------

void TLineMenuFrm::show_length(QLineEdit* box, long wire) {
  // Both the raw value and the exact text are stored, so length_value can tell an untouched box
  // from an edited one.
  const QString text = QString::fromStdString(shown_length(wire, metric_units()));
  box->setText(text);
  last_wire_[box] = wire;
  last_shown_[box] = text;
}

long TLineMenuFrm::length_value(const QLineEdit* box) const {
  // A box showing what was read stands for the value read: its 3-decimal form need not convert
  // back to the same number (4985 shows 4.906, which is 4984), and nobody asked for a change.
  if (box->text() == last_shown_.value(box)) return last_wire_.value(box);
  // An edited box is converted from the typed text in the current units.
  return typed_length(box->text().toStdString(), metric_units());
}

void TLineMenuFrm::bind_settings() {
  // A pair of lengths kept as two variables, named by the x one.
  auto pair = [this](const char* x_name, QLineEdit* x, QLineEdit* y, int write_order) {
    TSettingRow r;
    r.variable = x_name;
    r.control = x;
    r.second = y;
    r.write_order = write_order;
    r.read = [this, x_name, x, y]() -> std::optional<QString> {
      const WirePoint p = read_pair(x_name);
      show_length(x, p.x);
      show_length(y, p.y);
      return std::nullopt;
    };
    r.write = [this, x_name, x, y](const QString&) {
      const WirePoint p{length_value(x), length_value(y)};
      if (p == WirePoint{last_wire_.value(x), last_wire_.value(y)}) return;
      write_pair(x_name, p);
      last_wire_[x] = p.x;
      last_wire_[y] = p.y;
    };
    settings_.add(std::move(r));
  };
  auto single = [this](const char* name, QLineEdit* box, int write_order) {
    TSettingRow r;
    r.variable = name;
    r.control = box;
    r.write_order = write_order;
    r.read = [this, name, box]() -> std::optional<QString> {
      show_length(box, read_value(name));
      return std::nullopt;
    };
    r.write = [this, name, box](const QString&) {
      const long v = length_value(box);
      if (v == last_wire_.value(box)) return;
      write_value(name, v);
      last_wire_[box] = v;
    };
    settings_.add(std::move(r));
  };
  // Once called, a direction row's write sends the group's current index with no comparison of its
  // own.
  auto direction = [this](const char* name, TRadioGroup* group, int write_order) {
    TSettingRow r;
    r.variable = name;
    r.control = group;
    r.write_order = write_order;
    r.read = [this, name, group]() -> std::optional<QString> {
      group->set_item_index(read_index(name));
      return std::nullopt;
    };
    r.write = [this, name, group](const QString&) { write_index(name, group->item_index()); };
    settings_.add(std::move(r));
  };

  // In reading order; the numbers give the writing order.
  pair("scansensorxoffset", FindSensorOffsetX, FindSensorOffsetY, 1);
  pair("scanxoffset", FindScanOffsetX, FindScanOffsetY, 2);
  pair("scanoriginxoffset", FindOriginOffsetX, FindOriginOffsetY, 3);
  single("scanmovebetween", FindMoveBetween, 4);
  single("scanlength", FindScanLength, 5);
  {
    TSettingRow r;
    r.variable = "scanvelocity";
    r.control = FindScanVelocity;
    r.write_order = 6;
    // The device value is divided by 10 with integer division, so 25 shows "2".
    r.read = [this]() -> std::optional<QString> { return QString::number(read_value("scanvelocity") / 10); };
    // Written when the number differs from the one shown: "2" left as "2" sends nothing even
    // though the cutter holds 25.
    r.write = [this](const QString& value) {
      const long n = whole_number(value.toStdString()).value_or(0);
      // Text that is not a whole number becomes 0. "3" sends 30, and any number differing from the
      // last shown one is written.
      if (QString::number(n) != settings_.last_value(FindScanVelocity)) write_value("scanvelocity", n * 10);
    };
    settings_.add(std::move(r));
  }
  {
    TSettingRow r;
    r.variable = "sensorsize";
    r.control = SensorSize;
    r.second = YSensorSize;
    r.write_order = 7;
    r.read = [this]() -> std::optional<QString> {
      // The sensor size has its own read and write functions, but it keeps the same rule as pair:
      // nothing is written unless a half changed.
      const WirePoint p = read_sensor_size();
      show_length(SensorSize, p.x);
      show_length(YSensorSize, p.y);
      return std::nullopt;
    };
    r.write = [this](const QString&) {
      const WirePoint p{length_value(SensorSize), length_value(YSensorSize)};
      if (p == WirePoint{last_wire_.value(SensorSize), last_wire_.value(YSensorSize)}) return;
      write_sensor_size(p);
      last_wire_[SensorSize] = p.x;
      last_wire_[YSensorSize] = p.y;
    };
    settings_.add(std::move(r));
  }
  {
    TSettingRow r;
    r.variable = "target";
    r.control = TargetCount;
    r.write_order = 9;
    r.read = [this]() -> std::optional<QString> { return QString::number(read_value("target")); };
    // Text that is not a whole number is written as 0.
    r.write = [this](const QString& value) { write_value("target", whole_number(value.toStdString()).value_or(0)); };
    settings_.add(std::move(r));
  }
  direction("scalescandirection", ScaleScanDirection, 10);
  // The rows are added in reading order. The scan direction is read after the scale direction but
  // written before it (8 against 10).
  direction("scandirection", ScanDirection, 8);
  pair("scalexscanoffset", ScaleXScanOffset, ScaleYScanOffset, 11);
  pair("scalextargetlocation", ScaleXTargetLocation, ScaleYTargetLocation, 12);
  direction("skewpoint", SkewPointRG, 13);
  direction("skewscandirection", SkewScanDirection, 14);
  pair("skewxscanoffset", SkewXScanOffset, SkewYScanOffset, 15);
  pair("skewxtargetlocation", SkewXTargetLocation, SkewYTargetLocation, 16);
}

// ----- reading and writing -------------------------------------------------------------------------

void TLineMenuFrm::read_all() {
  // Labels are refreshed first, so ranges and shown lengths use the same units during the read.
  set_units_labels();
  settings_.read_all();
}

void TLineMenuFrm::write_changed() {
  settings_.write_changed();
  // Program settings are saved after the device writes.
  program_settings().save();
}

void TLineMenuFrm::open_panel() {
  // A second call while the panel is open only brings the existing window forward.
  if (open_) {
    raise();
    activateWindow();
    return;
  }
  open_ = true;
  prepare_panel_link();
  // OK and Cancel stay disabled while the values load, so the dialog cannot be accepted with a
  // half-read form.
  OKButton->setEnabled(false);
  CancelButton->setEnabled(false);
  if (hide_joystick) hide_joystick();
  // The read happens with the window visible and modeless. The window is then hidden so exec, or
  // modal_step, can reopen it as a modal dialog.
  setModal(false);
  show();
  PageControl->setCurrentIndex(0);
  read_all();
  // A read failure shows its message, but the dialog still opens with whatever was read.
  if (panel_read_failed()) dialogs().message(panel_read_error_text);
  OKButton->setEnabled(true);
  CancelButton->setEnabled(true);
  hide();
  const int result = modal_step ? modal_step(*this) : exec();
  open_ = false;
  // Only acceptance writes anything. Cancel or closing the window leaves the device unchanged.
  if (result == QDialog::Accepted) write_changed();
}

}  // namespace zel
