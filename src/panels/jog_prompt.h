#pragma once
// The operator's instruction while the carriage must be brought somewhere: the text, four jog
// buttons (one step of the cutter's jog distance per click, repeated while held) and the
// position they lead to, and OK. The calibration and mark tools ask through it.
#include <QDialog>
#include <functional>

#include "panels/catalogue.h"

class QLabel;
class QLineEdit;
class QToolButton;
class QPushButton;

namespace zel {

class TJogPromptDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TJogPromptDlg(QWidget* parent = nullptr);

  // Shows `text` and returns once the operator clicked OK (or closed the window).
  void ask(const QString& text);
  // Shows the window modally and returns the result; by default exec(). Tests replace it.
  std::function<int(TJogPromptDlg&)> modal_step;

  // One jog step and the position read back; what the buttons do.
  void jog_click(JogAxis axis, int direction);
  void refresh_position();

  QLabel* Message = nullptr;
  QToolButton* UpButton = nullptr;     // +X (media)
  QToolButton* DownButton = nullptr;   // -X
  QToolButton* LeftButton = nullptr;   // +Y (carriage)
  QToolButton* RightButton = nullptr;  // -Y
  QLineEdit* PositionXInch = nullptr;
  QLineEdit* PositionYInch = nullptr;
  QLabel* PositionUnitLabel = nullptr;
  QPushButton* OKButton = nullptr;

 private:
  TVariableAccess access_;
};

}  // namespace zel
