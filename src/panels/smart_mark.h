#pragma once
// "Smart Mark Setup": finds the mark sensor's spot size and its offset from the knife by scanning
// a printed rectangle, then has the operator put the pointer on the same corner. OK writes the
// values found; Cancel writes back what the cutter had when the window opened.
#include <QDialog>
#include <chrono>
#include <functional>

#include "panels/catalogue.h"
#include "panels/line_menu_access.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zel {

class TSmartMarkForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSmartMarkForm(QWidget* parent = nullptr);

  // The menu entry: read the cutter's values, show the window modally, write the values.
  void SmartMarkSetup();
  void FindSensorSizeButtonClick();
  void RetryButtonClick();
  void CancelButtonClick();

  // Shows the window modally and returns the result; by default exec(). Tests replace it.
  std::function<int(TSmartMarkForm&)> modal_step;
  // Waits while the operator brings the pointer onto the corner; unset, a message box.
  std::function<void(const QString& text)> corner_prompt;
  // Set by whoever composes the windows: the main window (moved aside) and the target picture.
  QWidget* main_window = nullptr;
  QWidget* picture = nullptr;
  // How long the cutter may take to come to rest after a scan, and the pause before the scan.
  std::chrono::milliseconds rest_limit{20000};
  std::chrono::milliseconds settle{1000};

  // The values the cutter had when the window opened (device units).
  WirePoint entry_offset;
  WirePoint entry_size;
  bool scanning() const { return scanning_; }

  QPlainTextEdit* Memo = nullptr;
  QLineEdit* XSize = nullptr;
  QLineEdit* YSize = nullptr;
  QLineEdit* FindSensorOffsetX = nullptr;
  QLineEdit* FindSensorOffsetY = nullptr;
  QLineEdit* SensorSize = nullptr;
  QLineEdit* YSensorSize = nullptr;
  QLabel* LabelSizeX = nullptr;
  QLabel* LabelSizeY = nullptr;
  QLabel* LabelXSensorOffset = nullptr;
  QLabel* LabelYSensorOffset = nullptr;
  QLabel* LabelSensorSize = nullptr;
  QLabel* LabelYSensorSize = nullptr;
  QPushButton* FindSensorSizeButton = nullptr;
  QPushButton* RetryButton = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

  static const QStringList instructions;

 private:
  void build();
  void set_range_labels();
  void show_values(WirePoint offset, WirePoint size);
  void show_length(QLineEdit* box, long device_units);
  long typed(const QLineEdit* box) const;
  void write_values();
  void set_scanning(bool on);

  TLineMenuAccess access_;
  bool scanning_ = false;
};

}  // namespace zel
