/*
 * The calibration dialog, which fills the four drawn and measured edits either from the operator
 * (manual mode) or from three digitized corners of a printed square (digitize mode). Calibrate
 * reads the current factors, runs the chosen mode, may show the dialog, and hands the four numbers
 * to send_calibration. In digitize mode the cutter is put into draw and jog mode and the carriage
 * is read at each corner while the square's sides are traced. Then fit_printed_square turns the
 * corners into counts. The window height is set per mode, hiding the digitize rows in manual mode.
 */
#include "panels/calibrate_frm.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <cmath>

#include "base/utils.h"
#include "panels/calibration.h"
#include "panels/tool_link.h"
#include "platform/dialogs.h"

namespace zel {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A typed size times its unit as whole plotter units, kept to a range any long holds.
long whole_units(double v) {
  // The value is truncated toward zero. NaN, infinities and anything beyond ±1e15 fail the range
  // test and become 0.
  v = std::trunc(v);
  if (!(v > -1e15 && v < 1e15)) return 0;
  return static_cast<long>(v);
}

constexpr int kWidth = 440;
constexpr int kRow = 32;

}  // namespace

TCalibrateFrm::TCalibrateFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("TCalibrateFrm");
  setWindowTitle("CALIBRATE DIAGNOSTIC MENU");
  build();
}

void TCalibrateFrm::build() {
  // Each edit starts with "19". Each label is named "Label" plus the edit's name, which
  // set_mode_height relies on.
  auto edit = [this](const char* name, const char* label_name, const QString& caption, const QString& hint, int y) {
    auto* l = new QLabel(caption, this);
    l->setObjectName(label_name);
    l->setGeometry(16, y + 3, 120, 20);
    auto* e = new QLineEdit("19", this);
    e->setObjectName(name);
    e->setToolTip(hint);
    e->setGeometry(140, y, 100, 24);
    return e;
  };
  XDrawn = edit("XDrawn", "LabelXDrawn", "X Drawn", "distance in the x axis that you requested to be drawn.", 16);
  XMeasured = edit("XMeasured", "LabelXMeasured", "X Measured", "Distance in the X axis that Actually was drawn.",
                   16 + kRow);
  YDrawn = edit("YDrawn", "LabelYDrawn", "Y Drawn", "Distance in the Y axis that you requested to be drawn.",
                16 + 2 * kRow);
  YMeasured = edit("YMeasured", "LabelYMeasured", "Y Measured", "Distance in the Y axis that Actually was drawn.",
                   16 + 3 * kRow);
  // The digitize mode's numbers sit below; the manual mode cuts the window off above them.
  const int lower = 16 + 4 * kRow + 16;
  Xentered = edit("Xentered", "LabelXentered", "X Entered", "size of x axis drawn square in units", lower);
  YEntered = edit("YEntered", "LabelYEntered", "Y Entered", "size of y axis drawn square in units", lower + kRow);
  Rotation = edit("Rotation", "LabelRotation", "Rotate (degrees)", "Amount of rotation found in digitized points",
                  lower + 2 * kRow);

  OKButton = new QPushButton("OK", this);
  OKButton->setObjectName("OKButton");
  OKButton->setGeometry(300, 16, 100, 26);
  OKButton->setDefault(true);
  CancelButton = new QPushButton("Cancel", this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setGeometry(300, 16 + kRow, 100, 26);
  auto* current = new QLabel("Current", this);
  current->setObjectName("LabelCurrent");
  current->setGeometry(270, 16 + 2 * kRow + 4, 150, 18);
  auto* calibration = new QLabel("Calibration", this);
  calibration->setObjectName("LabelCalibration");
  calibration->setGeometry(270, 16 + 2 * kRow + 22, 150, 18);
  curcal = new QLabel("1.000, 1.000", this);
  curcal->setObjectName("curcal");
  curcal->setGeometry(270, 16 + 3 * kRow + 12, 165, 20);
  QFont bold = curcal->font();
  bold.setBold(true);
  curcal->setFont(bold);

  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

  // The height is lower (160) + 96 + 16 = 272, enough for all three digitize rows.
  designed_height_ = lower + 3 * kRow + 16;
  setFixedSize(kWidth, designed_height_);
}

// The height is 160 + 16 = 176, which cuts into the Xentered row; that is why set_mode_height
// hides those widgets.
int TCalibrateFrm::manual_height() const { return Xentered->y() + 16; }

void TCalibrateFrm::set_mode_height() {
  // The manual mode's edge falls just inside the first digitize row: hide that part outright.
  for (QLineEdit* e : {Xentered, YEntered, Rotation}) {
    e->setVisible(digitizeMode);
    if (auto* label = findChild<QLabel*>("Label" + e->objectName())) label->setVisible(digitizeMode);
  }
  setFixedSize(kWidth, digitizeMode ? designed_height_ : manual_height());
}

void TCalibrateFrm::prompt(const QString& text) {
  if (point_prompt)
    point_prompt(text);
  else
    dialogs().message(text);
}

void TCalibrateFrm::digitize() {
  Dialogs& d = dialogs();
  // Input boxes give their default when cancelled; only a valid answer leaves the loop.
  double factor = 0;
  for (;;) {
    // Cancelling gives "inch", so the loop ends on a cancel. It repeats only for typed text other
    // than "inch" or "mm".
    const QString answer = d.input("Units", "Enter units of measure (inch, mm)", "inch").value_or("inch");
    if (const auto f = unit_factor(answer)) {
      factor = *f;
      break;
    }
  }
  auto ask_size = [&d](const QString& caption, const QString& prompt_text) {
    for (;;)
      if (const auto size = square_size(d.input(caption, prompt_text, "6").value_or("6"))) return *size;
  };
  const double x_size = ask_size("X (media movement) axis size", "X size of printed square");
  Xentered->setText(q(format_general(x_size)));
  // The measured edit holds the typed size in plotter units with no decimals; for 6 inches it is 6
  // times device_units_per_inch.
  XMeasured->setText(q(format_fixed(0, x_size * factor)));
  const long x = whole_units(x_size * factor);
  const double y_size = ask_size("Y (pen movement) axis size", "Y size of printed square");
  YEntered->setText(q(format_general(y_size)));
  YMeasured->setText(q(format_fixed(0, y_size * factor)));
  const long y = whole_units(y_size * factor);

  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect();
  if (picture) {
    // The picture goes to the left edge of the available screen area and the main window just to
    // its right, so both stay visible.
    picture->move(area.left(), picture->y());
    picture->show();
    if (main_window) main_window->move(picture->frameGeometry().right() + 1, main_window->y());
  }

  set_reply_timeout(access_, std::chrono::seconds(2));
  // Their answers are read here rather than left for the next exchange to find.
  access_.exchange(write_command("mode", "draw"), mode_reply_limit);
  access_.exchange(write_command("jog", "1"), mode_reply_limit);
  send_text(access_, pen_down_here);
  const std::string xm = XMeasured->text().toStdString(), ym = YMeasured->text().toStdString();

  prompt("Load media with printed form and move joystick to lower right corner\r\nof printed square and click ok (min "
         "x, min y)");
  // The corners are read in a fixed order. Between reads, a side of the square is sent, using the
  // measured texts captured above.
  const WirePoint lower_right = read_position_counts(access_);
  send_text(access_, square_side_x(xm));
  prompt("Move joystick to upper right corner\r\nof printed square and click ok (max x, min y)");
  const WirePoint upper_right = read_position_counts(access_);
  send_text(access_, square_side_y(ym));
  prompt("Move joystick to upper left corner\r\nof printed square and click ok (max x, max y)");
  const WirePoint upper_left = read_position_counts(access_);
  send_text(access_, square_leave(xm, ym));
  if (picture) picture->hide();

  const SquareFit fit = fit_printed_square(x, y, lower_right, upper_right, upper_left);
  // The fit's counts fill the Drawn edits, while the requested sizes stay in the Measured edits.
  XDrawn->setText(QString::number(fit.x_drawn));
  YDrawn->setText(QString::number(fit.y_drawn));
  Rotation->setText(q(format_fixed(6, static_cast<double>(fit.rotation_degrees))));
}

void TCalibrateFrm::Calibrate() {
  // Nothing happens without a ready link; the dialog is not shown.
  if (!tool_link_ready(access_)) return;
  set_reply_timeout(access_, std::chrono::seconds(5));
  curcal->setText(q(read_current_calibration(access_)));

  int result;
  if (!digitizeMode) {
    set_mode_height();
    result = modal_step ? modal_step(*this) : exec();
  } else {
    digitize();
    set_mode_height();
    result = QDialog::Accepted;
    // Without a preview the digitized numbers go on as accepted. With one, Cancel drops them.
    if (dialogs().yes_no("Preview calibration numbers?")) result = modal_step ? modal_step(*this) : exec();
  }
  if (result != QDialog::Accepted) return;

  auto number = [](const QLineEdit* e) { return parse_number(e->text()); };
  CalibrateRun run;
  run.terminal_mode_on = terminal_mode_on;
  // The edits' text is parsed as it stands, so values edited in the preview are the ones sent.
  send_calibration(access_, dialogs(), number(XDrawn), number(XMeasured), number(YDrawn), number(YMeasured), run);
}

}  // namespace zel
