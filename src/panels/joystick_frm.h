#pragma once
// "Joy Stick": moves the head and media from the screen, a step per click (jog) or at a speed
// while a button is held (slew), and shows the position. The arrow keys act as the buttons.
#include <QWidget>

#include "panels/catalogue.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

namespace zel {

class TJoystickFrm : public QWidget {
  Q_OBJECT
 public:
  explicit TJoystickFrm(QWidget* parent = nullptr);

  // Reads the values on a reload, validates, stores the mode, writes what changed. False when
  // there is no link or a value is invalid (its message shown): no move may follow.
  bool CheckJoystickSettings();
  // What the buttons do: a jog step, or the start and stop of a slew.
  void move_click(JogAxis axis, int direction);
  void move_press(JogAxis axis, int direction);
  void move_release(JogAxis axis);
  void TimerTimer();
  void Timer1Timer();
  bool jog_mode() const;
  bool held() const { return held_; }

  QCheckBox* JogSlewCheckBox = nullptr;
  QLineEdit* JogDistance = nullptr;
  QLabel* JogDistanceLabel = nullptr;
  QLineEdit* SlewSpeed = nullptr;
  QLineEdit* PositionXInch = nullptr;
  QLineEdit* PositionYInch = nullptr;
  QLabel* PositionUnitLabel = nullptr;
  QToolButton* UpButton = nullptr;
  QToolButton* DownButton = nullptr;
  QToolButton* LeftButton = nullptr;
  QToolButton* RightButton = nullptr;
  QTimer* Timer = nullptr;   // position refresh
  QTimer* Timer1 = nullptr;  // tidy-up of the jog distance after typing

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  void set_unit_captions();
  void set_mode_caption();
  bool arrow_key(int key, JogAxis& axis, int& direction) const;

  TVariableAccess access_;
  std::string known_speed_, known_distance_;
  bool reload_ = true, busy_ = false, held_ = false, first_activation_ = true;
};

}  // namespace zel
