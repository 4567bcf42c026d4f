/*
 * Runs a stay-on-top window that moves the head and media from on-screen arrows or the arrow keys.
 * In jog mode each click is one step; in slew mode motion runs from press to release. Every move
 * first goes through CheckJoystickSettings, which on a reload reads slew speed and jog distance
 * from the device, validates both boxes, saves the mode, and writes back only values that differ
 * from the known ones. Timer polls the position every second while the window is visible and no
 * button is held. Timer1 reformats the jog distance two seconds after the last edit. Showing the
 * window calls joystick_off and forces a reload; hiding it calls joystick_on and saves the
 * geometry.
 */
#include "panels/joystick_frm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/option.h"
#include "base/units.h"
#include "base/screen_position.h"
#include "panels/motor_data.h"
#include "panels/tool_link.h"
#include "platform/dialogs.h"

namespace zel {

namespace {
// Trims the text, so surrounding spaces neither fail validation nor count as a change against
// known_speed_ or known_distance_.
std::string text_of(const QLineEdit* e) { return e->text().trimmed().toStdString(); }
}  // namespace

// Qt::Window makes this a separate top-level window even when it has a parent.
TJoystickFrm::TJoystickFrm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
  setObjectName("TJoystickFrm");
  setWindowTitle("Joy Stick");
  // StrongFocus lets the window hold keyboard focus, so the arrow keys reach keyPressEvent and
  // keyReleaseEvent.
  setFocusPolicy(Qt::StrongFocus);

  JogSlewCheckBox = new QCheckBox(this);
  JogSlewCheckBox->setObjectName("JogSlewCheckBox");
  JogSlewCheckBox->setToolTip("Method of movement.  Jog or Slew");
  // Checked means jog mode, and the stored setting decides the mode the window opens in.
  JogSlewCheckBox->setChecked(program_settings().jog_slew);
  set_mode_caption();
  connect(JogSlewCheckBox, &QCheckBox::toggled, this, [this] { set_mode_caption(); });

  JogDistance = new QLineEdit(this);
  JogDistance->setObjectName("JogDistance");
  JogDistance->setToolTip("If Jog/Slew is Jog this is the amount to move head for each click.");
  JogDistanceLabel = new QLabel(this);
  SlewSpeed = new QLineEdit(this);
  SlewSpeed->setObjectName("SlewSpeed");
  SlewSpeed->setToolTip("If Jog/Slew = Slew this is the rate of speed head moves while button pressed.");

  // Each button is wired three ways, and the mode decides which wiring acts. In jog mode only
  // clicked sends a move. In slew mode pressed starts the motion and released stops it.
  auto arrow = [this](const char* name, Qt::ArrowType type, JogAxis axis, int direction) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setArrowType(type);
    b->setMinimumSize(44, 44);
    // With no focus on the button, focus stays on the window, so the arrow keys still reach this
    // window's key handlers.
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QToolButton::clicked, this, [this, axis, direction] {
      if (jog_mode()) move_click(axis, direction);
    });
    connect(b, &QToolButton::pressed, this, [this, axis, direction] {
      if (!jog_mode()) move_press(axis, direction);
    });
    connect(b, &QToolButton::released, this, [this, axis] {
      if (!jog_mode()) move_release(axis);
    });
    return b;
  };
  UpButton = arrow("UpButton", Qt::UpArrow, JogAxis::x, 1);
  DownButton = arrow("DownButton", Qt::DownArrow, JogAxis::x, -1);
  LeftButton = arrow("LeftButton", Qt::LeftArrow, JogAxis::y, 1);
  RightButton = arrow("RightButton", Qt::RightArrow, JogAxis::y, -1);
  auto* pad = new QGridLayout;
  pad->addWidget(UpButton, 0, 1);
  pad->addWidget(LeftButton, 1, 0);
  pad->addWidget(RightButton, 1, 2);
  pad->addWidget(DownButton, 2, 1);

  auto read_only = [this](const char* name) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    e->setToolTip("Current position relative to power up.");
    e->setMinimumWidth(64);
    e->setMaximumWidth(90);
    return e;
  };
  PositionXInch = read_only("PositionXInch");
  PositionYInch = read_only("PositionYInch");
  PositionUnitLabel = new QLabel(this);
  PositionUnitLabel->setObjectName("PositionUnitLabel");

  auto* form = new QGridLayout;
  form->addWidget(JogSlewCheckBox, 0, 0, 1, 3);
  form->addWidget(JogDistanceLabel, 1, 0);
  form->addWidget(JogDistance, 1, 1, 1, 2);
  form->addWidget(new QLabel("Joystick Slew Speed (1 - 101)", this), 2, 0);
  form->addWidget(SlewSpeed, 2, 1, 1, 2);
  form->addWidget(new QLabel("Position (X, Y)", this), 3, 0);
  auto* pos = new QHBoxLayout;
  pos->addWidget(PositionXInch);
  pos->addWidget(PositionYInch);
  pos->addWidget(PositionUnitLabel);
  form->addLayout(pos, 3, 1, 1, 2);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(pad);
  layout->addSpacing(10);
  layout->addLayout(form, 1);

  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  // The position is polled once a second. TimerTimer stops the timer and restarts it itself, so a
  // slow reply cannot stack up ticks.
  Timer->setInterval(1000);
  connect(Timer, &QTimer::timeout, this, &TJoystickFrm::TimerTimer);
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(2000);
  // textEdited fires only on user typing, not on setText, so each keystroke restarts the
  // two-second wait while programmatic updates never trigger the tidy-up.
  Timer1->setSingleShot(true);
  connect(Timer1, &QTimer::timeout, this, &TJoystickFrm::Timer1Timer);
  connect(JogDistance, &QLineEdit::textEdited, this, [this] { Timer1->start(); });
  // Runs last because it needs both JogDistanceLabel and PositionUnitLabel to exist.
  set_unit_captions();
}

bool TJoystickFrm::jog_mode() const { return JogSlewCheckBox->isChecked(); }

void TJoystickFrm::set_mode_caption() {
  JogSlewCheckBox->setText(JogSlewCheckBox->isChecked() ? "Jog/Slew = Jog" : "Jog/Slew = Slew");
}

void TJoystickFrm::set_unit_captions() {
  const bool metric = metric_units();
  // These ranges are what jog_distance_valid is expected to enforce for the same units flag.
  JogDistanceLabel->setText(metric ? "Jog Distance 0.0025 - 0.637 cm" : "Jog Distance 0.001 - 0.250 inch");
  PositionUnitLabel->setText(length_unit_label(metric));
}

bool TJoystickFrm::CheckJoystickSettings() {
  // This is a re-entry guard. A nested call made while a check is running returns true at once,
  // without a link check or validation.
  if (busy_) return true;
  busy_ = true;
  // The position poll is paused during the exchanges. The Done destructor clears busy_ and
  // restarts Timer only if it was running, and it does so on every return path below.
  const bool timer_was = Timer->isActive();
  Timer->stop();
  struct Done {
    TJoystickFrm* f;
    bool timer;
    ~Done() {
      f->busy_ = false;
      if (timer) f->Timer->start();
    }
  } done{this, timer_was};

  // Without a ready link the check fails before any exchange, so no move follows.
  if (!tool_link_ready(access_)) return false;
  set_reply_timeout(access_, std::chrono::seconds(5));
  const bool metric = metric_units();
  // On a reload both values come from the device. An empty jog reply is treated as "1" device
  // unit, and the distance is kept in its shown form, so a later comparison with the box text
  // finds no change.
  if (reload_) {
    reload_ = false;
    known_speed_ = access_.exchange(read_command("joyslew"), 80);
    SlewSpeed->setText(QString::fromStdString(known_speed_));
    std::string jog = access_.exchange(read_command("jog"), 80);
    if (jog.empty()) jog = "1";
    known_distance_ = jog_shown(leading_number(jog), metric);
    JogDistance->setText(QString::fromStdString(known_distance_));
  }
  const std::string speed = text_of(SlewSpeed), distance = text_of(JogDistance);
  // An empty box skips validation here and is also skipped when writing below.
  if (!speed.empty() && !slew_speed_valid(speed)) {
    dialogs().message("Joystick Slew Speed is invalid");
    return false;
  }
  if (!distance.empty() && !jog_distance_valid(distance, metric)) {
    dialogs().message("Jog Distance is invalid");
    return false;
  }
  // The mode is saved only after both values pass validation.
  program_settings().jog_slew = jog_mode();
  program_settings().save();
  // The device's reply becomes the new known speed, so the next check compares against what the
  // device answered.
  if (speed != known_speed_ && !speed.empty()) known_speed_ = access_.exchange(write_command("joyslew", speed), 80);
  if (distance != known_distance_ && !distance.empty()) {
    // The distance has already passed jog_distance_valid above, and the optional from the
    // conversion is dereferenced without its own check.
    const long units = *jog_device_units(distance, metric);
    const std::string reply = access_.exchange(write_command("jog", std::to_string(units)), 80);
    // The box shows the distance built from the device's reply, which can differ from what was
    // typed once it is rounded to whole device units.
    known_distance_ = jog_shown(leading_number(reply), metric);
    JogDistance->setText(QString::fromStdString(known_distance_));
  }
  return true;
}

void TJoystickFrm::move_click(JogAxis axis, int direction) {
  if (!CheckJoystickSettings()) return;
  access_.exchange(jog_command(axis, direction), jog_reply_limit);
}

void TJoystickFrm::move_press(JogAxis axis, int direction) {
  // held_ is set before the check, so position polling pauses even when the check fails and no
  // slew starts.
  held_ = true;
  if (!CheckJoystickSettings()) return;
  access_.exchange(slew_command(axis, direction, text_of(SlewSpeed)), slew_reply_limit);
}

void TJoystickFrm::move_release(JogAxis axis) {
  held_ = false;
  // The stop goes through the same check, so the stop command is sent only when the check returns
  // true.
  if (!CheckJoystickSettings()) return;
  access_.exchange(slew_stop_command(axis), slew_reply_limit);
}

void TJoystickFrm::TimerTimer() {
  // The timer restarts only while the window is visible, so hiding the window ends polling after
  // the current tick.
  Timer->stop();
  // No position is read while a slew button or key is held.
  if (access_.link() && !held_) {
    const PositionReading p = access_.read_position();
    if (p.has_comma) {
      PositionXInch->setText(QString::fromStdString(p.x_text));
      PositionYInch->setText(QString::fromStdString(p.y_text));
    }
  }
  if (isVisible()) Timer->start();
}

void TJoystickFrm::Timer1Timer() {
  Timer1->stop();
  const bool metric = metric_units();
  // Text that does not convert is left as typed. Valid text is rewritten in the shown form of its
  // whole device units.
  if (auto units = jog_device_units(text_of(JogDistance), metric))
    JogDistance->setText(QString::fromStdString(jog_shown(*units, metric)));
}

void TJoystickFrm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The saved rectangle is applied once per window lifetime, and only if it has a positive size.
  // It is clamped to the screen when the screen size is known.
  if (first_activation_) {
    first_activation_ = false;
    const QRect r = program_settings().joy_rect;
    const auto screen = available_screen_size();
    if (r.width() > 0 && r.height() > 0) setGeometry(screen ? clamp_rect(r, *screen) : r);
  }
  // Order matters here: joystick_off, then polling, then captions, then reload_, so the check that
  // follows reads fresh values from the device in the current units.
  access_.joystick_off();
  Timer->start();
  set_unit_captions();
  reload_ = true;
  CheckJoystickSettings();
}

void TJoystickFrm::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  Timer->stop();
  // Only with a link: joystick_on is called, and the check writes any edited values that are still
  // pending.
  if (access_.link()) {
    access_.joystick_on();
    CheckJoystickSettings();
  }
  // The geometry is saved on every hide and restored by showEvent on the first show.
  program_settings().joy_rect = geometry();
  program_settings().save();
}

// Maps the arrow keys the same way as the on-screen buttons. It returns false for any other key
// and leaves axis and direction untouched.
bool TJoystickFrm::arrow_key(int key, JogAxis& axis, int& direction) const {
  switch (key) {
    case Qt::Key_Up: axis = JogAxis::x, direction = 1; return true;
    case Qt::Key_Down: axis = JogAxis::x, direction = -1; return true;
    case Qt::Key_Left: axis = JogAxis::y, direction = 1; return true;
    case Qt::Key_Right: axis = JogAxis::y, direction = -1; return true;
    default: return false;
  }
}

void TJoystickFrm::keyPressEvent(QKeyEvent* e) {
  JogAxis axis;
  int direction;
  // Keys that are not arrows go to the base class, so other shortcuts keep working.
  if (!arrow_key(e->key(), axis, direction)) return QWidget::keyPressEvent(e);
  e->accept();
  if (jog_mode())
    move_click(axis, direction);  // a held key repeats as a held button would be clicked
  else if (!e->isAutoRepeat())
    move_press(axis, direction);
}

void TJoystickFrm::keyReleaseEvent(QKeyEvent* e) {
  JogAxis axis;
  int direction;
  if (!arrow_key(e->key(), axis, direction)) return QWidget::keyReleaseEvent(e);
  e->accept();
  // Auto-repeat also produces release events. Ignoring those means the slew stops only at the real
  // key release.
  if (!jog_mode() && !e->isAutoRepeat()) move_release(axis);
}

}  // namespace zel
