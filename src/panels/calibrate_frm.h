#pragma once
// "CALIBRATE DIAGNOSTIC MENU": the four numbers of an axis calibration, typed by the operator
// (manual) or measured from a printed square with the jog buttons and the three-point fit
// (digitize), then the question and the calibrate command.
#include <QDialog>
#include <functional>

#include "panels/catalogue.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace zel {

class TCalibrateFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TCalibrateFrm(QWidget* parent = nullptr);

  // The procedure in the mode `digitizeMode` selects; run() sets the mode first.
  void Calibrate();
  void run(bool digitize) {
    digitizeMode = digitize;
    Calibrate();
  }
  bool digitizeMode = false;

  // Shows the window modally and returns the result; by default exec(). Tests replace it.
  std::function<int(TCalibrateFrm&)> modal_step;
  // Waits while the operator brings the carriage onto a corner; unset, a message box.
  std::function<void(const QString& text)> point_prompt;
  // The main window's terminal mode on (it shows the cutter's answer to the calibration).
  std::function<void()> terminal_mode_on;
  // Set by whoever composes the windows: the main window (moved aside) and the target picture.
  QWidget* main_window = nullptr;
  QWidget* picture = nullptr;

  int designed_height() const { return designed_height_; }
  int manual_height() const;

  QLineEdit* XDrawn = nullptr;
  QLineEdit* XMeasured = nullptr;
  QLineEdit* YDrawn = nullptr;
  QLineEdit* YMeasured = nullptr;
  QLineEdit* Xentered = nullptr;
  QLineEdit* YEntered = nullptr;
  QLineEdit* Rotation = nullptr;
  QLabel* curcal = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  void build();
  void set_mode_height();
  // The digitize mode's steps up to the numbers in the edits.
  void digitize();
  void prompt(const QString& text);

  TVariableAccess access_;
  int designed_height_ = 0;
};

}  // namespace zel
