/*
 * Builds the Smart Mark Setup dialog and runs one session of it. The boxes show lengths converted
 * between device units and the current unit system, and every read or write of the cutter goes
 * through the Line Menu accessor. SmartMarkSetup reads the cutter's offset and sensor size, shows
 * the window modally with the target picture beside it, then writes the boxes back. The scan
 * buttons zero the values on the cutter, run scan_marks on the typed rectangle size and show what
 * it finds. scanning_ keeps a second scan from starting while one runs, and Cancel raises the
 * link's cancel flag to end it.
 */
#include "panels/smart_mark.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "base/option.h"
#include "base/units.h"
#include "link/link_host.h"
#include "panels/mark_scan.h"
#include "panels/tool_link.h"

namespace zel {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Shared by both sensor-size boxes, X and Y.
const char* const kSizeHint = "Size of optical sensor dot on vinyl. (Decrease value to increase vector lengths in 3 "
                              "point scaling)";

}  // namespace

const QStringList TSmartMarkForm::instructions = {
    "1. Run Calibrate To Printer first, so that the cutter draws to the printer's scale.",
    "2. Print samples/mark_rectangle_6x3.svg (a 6 by 3 inch rectangle with corner",
    "   targets) on the same printer at 100 %.",
    "3. Enter the rectangle's designed size in X and Y Rectangle Size.",
    "4. Load the printed media into the cutter.",
    "5. Jog until the sensor's light spot is near the rectangle's lower right corner",
    "   (Origin in the picture).",
    "6. Click Find Sensor Size and Offset: the cutter scans the scale, skew and origin",
    "   targets.",
    "7. When asked, joystick the carriage until the bomb site pointer sits exactly on the",
    "   lower right corner, then click OK there.",
    "8. OK saves the values in the cutter; Cancel restores the values it had before.",
};

TSmartMarkForm::TSmartMarkForm(QWidget* parent) : QDialog(parent) {
  setObjectName("TSmartMarkForm");
  setWindowTitle("Smart Mark Setup");
  build();
}

void TSmartMarkForm::build() {
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setReadOnly(true);
  // One instruction per list entry; with wrapping off each entry is one line, so the indented
  // entries read as continuations of the numbered step above them.
  Memo->setPlainText(instructions.join('\n'));
  Memo->setMinimumSize(560, 200);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);

  auto* grid = new QGridLayout;
  auto header = [this](const QString& text) {
    auto* l = new QLabel(text, this);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
  };
  grid->addWidget(header("Description"), 0, 0);
  grid->addWidget(header("Range"), 0, 1);
  grid->addWidget(header("Value"), 0, 2);
  int row = 1;
  // Each call fills one grid row (caption, range label, value box) and assigns the new label and
  // box through the reference parameters, so the members are set once build returns; rows count on
  // from 1, under the header row.
  auto add = [&](const QString& caption, const char* range_name, const char* edit_name, const QString& hint,
                 QLabel*& range, QLineEdit*& edit) {
    grid->addWidget(new QLabel(caption, this), row, 0);
    range = new QLabel(this);
    range->setObjectName(range_name);
    grid->addWidget(range, row, 1);
    edit = new QLineEdit(this);
    edit->setObjectName(edit_name);
    edit->setToolTip(hint);
    edit->setMaximumWidth(110);
    grid->addWidget(edit, row, 2);
    ++row;
  };
  add("X Rectangle Size", "LabelSizeX", "XSize", "Amount to move media in x axis to get sensor to pen location.",
      LabelSizeX, XSize);
  add("Y Rectangle Size", "LabelSizeY", "YSize", "Amount to move carriage in y axis to get sensor to pen location.",
      LabelSizeY, YSize);
  add("X Sensor Offset", "LabelXSensorOffset", "FindSensorOffsetX",
      "Amount to move media in x axis to get sensor to pen location. (Increase value to move plot in negative x "
      "direction)",
      LabelXSensorOffset, FindSensorOffsetX);
  add("Y Sensor Offset", "LabelYSensorOffset", "FindSensorOffsetY",
      "Amount to move carriage in y axis to get sensor to pen location. (Increase value to move plot in negative y "
      "direction)",
      LabelYSensorOffset, FindSensorOffsetY);
  add("X Sensor Size", "LabelSensorSize", "SensorSize", kSizeHint, LabelSensorSize, SensorSize);
  add("Y Sensor Size", "LabelYSensorSize", "YSensorSize", kSizeHint, LabelYSensorSize, YSensorSize);
  grid->setColumnStretch(0, 1);

  auto button = [this](const char* name, const QString& caption, const QString& hint) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    b->setToolTip(hint);
    // Auto-default off keeps Enter typed in a value box from pressing one of these buttons.
    b->setAutoDefault(false);
    return b;
  };
  FindSensorSizeButton = button("FindSensorSizeButton", "Find Sensor Size and Offset", {});
  RetryButton = button("RetryButton", "Retry", "Moves sensor to corner and preforms find sensor size and offset again.");
  OKButton = button("OKButton", "OK", "Save Data to Cutter");
  CancelButton = button("CancelButton", "Cancel", "Do not save any changes.");
  auto* scan = new QHBoxLayout;
  scan->addWidget(FindSensorSizeButton);
  scan->addWidget(RetryButton);
  scan->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Memo);
  layout->addLayout(grid);
  layout->addLayout(scan);
  layout->addLayout(buttons);

  connect(FindSensorSizeButton, &QPushButton::clicked, this, [this] { FindSensorSizeButtonClick(); });
  connect(RetryButton, &QPushButton::clicked, this, [this] { RetryButtonClick(); });
  // OK only accepts; the values are written in SmartMarkSetup after the modal step returns.
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
  set_range_labels();
}

void TSmartMarkForm::set_range_labels() {
  // Both axes share one range text for each kind of value. The texts follow the current unit
  // system, which is why SmartMarkSetup calls this again on every opening.
  const MarkRanges r = mark_ranges(metric_units());
  LabelSizeX->setText(r.size);
  LabelSizeY->setText(r.size);
  LabelXSensorOffset->setText(r.offset);
  LabelYSensorOffset->setText(r.offset);
  LabelSensorSize->setText(r.sensor);
  LabelYSensorSize->setText(r.sensor);
}

void TSmartMarkForm::show_length(QLineEdit* box, long device_units) {
  box->setText(q(mark_length_text(device_units, metric_units())));
}

// Parses the box's text in the current unit system back to device units, the reverse of
// show_length.
long TSmartMarkForm::typed(const QLineEdit* box) const {
  return mark_length_units(box->text().toStdString(), metric_units());
}

void TSmartMarkForm::show_values(WirePoint offset, WirePoint size) {
  show_length(FindSensorOffsetX, offset.x);
  show_length(FindSensorOffsetY, offset.y);
  show_length(SensorSize, size.x);
  show_length(YSensorSize, size.y);
}

void TSmartMarkForm::write_values() {
  // The offset goes out as one pair under the scansensorxoffset name, X then Y.
  access_.write_pair("scansensorxoffset", {typed(FindSensorOffsetX), typed(FindSensorOffsetY)});
  access_.write_sensor_size({typed(SensorSize), typed(YSensorSize)});
}

void TSmartMarkForm::set_scanning(bool on) {
  scanning_ = on;
  // One scan at a time; Cancel stays live to end it.
  for (QPushButton* b : {FindSensorSizeButton, RetryButton, OKButton}) b->setEnabled(!on);
}

void TSmartMarkForm::SmartMarkSetup() {
  TVariableAccess& link = access_.access();
  set_terminal_line_limit(link, 700);
  set_range_labels();
  // The rectangle sizes are preset in device units on every opening; the operator may overwrite
  // them before scanning.
  show_length(XSize, 3048);
  show_length(YSize, 6096);
  entry_offset = access_.read_pair("scansensorxoffset");
  entry_size = access_.read_sensor_size();
  show_values(entry_offset, entry_size);

  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the area is an empty rectangle, and the windows are placed from 0,0.
  const QRect area = screen ? screen->availableGeometry() : QRect();
  if (picture) {
    picture->move(area.topLeft());
    picture->show();
    // The main window goes just right of the picture's frame, and this dialog 100 pixels left of
    // the main window and 200 below the picture's top.
    if (main_window) main_window->move(picture->frameGeometry().right() + 1, area.top());
    if (main_window) move(main_window->x() - 100, picture->y() + 200);
  }

  const int result = modal_step ? modal_step(*this) : exec();
  // Any result other than Accepted counts as Cancel, Escape and closing the window included. The
  // cancel flag is cleared before write_values, because while it is set every exchange returns at
  // once and the write-back would not reach the cutter.
  if (result != QDialog::Accepted) {
    link_host().cancel_requested = false;
    show_values(entry_offset, entry_size);
  }
  // Runs on both paths: after OK it writes the boxes as they stand, after Cancel the entry values
  // just put back.
  write_values();

  if (picture) picture->hide();
  if (main_window) main_window->move(area.left(), main_window->y());
  // The line limit goes to 40 whatever it was before the window opened.
  set_terminal_line_limit(link, 40);
}

void TSmartMarkForm::FindSensorSizeButtonClick() {
  if (scanning_) return;
  set_scanning(true);
  // The cutter's offset and size are set to zero before the scan, so the scan starts from zero
  // values; if no offset is found, the offset boxes keep showing 0.
  show_values({0, 0}, {0, 0});
  write_values();

  MarkScanSteps steps;
  steps.rest_limit = rest_limit;
  steps.settle = settle;
  // Sizes appear as soon as the scan reports them, before the offset search ends.
  steps.sizes_found = [this](WirePoint size) {
    show_length(SensorSize, size.x);
    show_length(YSensorSize, size.y);
  };
  steps.corner = corner_prompt;
  const MarkScanResult r = scan_marks(access_.access(), typed(XSize), typed(YSize), steps);
  if (r.status == MarkScanResult::Status::found) {
    show_length(FindSensorOffsetX, r.offset.x);
    show_length(FindSensorOffsetY, r.offset.y);
  }
  set_scanning(false);
}

void TSmartMarkForm::RetryButtonClick() {
  if (scanning_) return;
  // The move is built from the offsets in the boxes before FindSensorSizeButtonClick zeroes them;
  // in the other order it would be built from zeroed boxes.
  send_text(access_.access(), sensor_to_corner(typed(FindSensorOffsetX), typed(FindSensorOffsetY)));
  FindSensorSizeButtonClick();
}

void TSmartMarkForm::CancelButtonClick() {
  // Ends a scan in progress: every exchange returns at once while the flag is set.
  link_host().cancel_requested = true;
  // reject ends the modal step with a result other than Accepted, so SmartMarkSetup restores and
  // writes back the entry values.
  reject();
}

}  // namespace zel
