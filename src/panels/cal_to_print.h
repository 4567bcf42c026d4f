#pragma once
// "Calibrate to printer target locations": the picture of the cutter with printed media loaded,
// its origin, scale and skew targets and the axis directions, shown beside the main window
// while the calibration and mark tools ask the operator to find those points.
#include <QWidget>

class QLabel;

namespace zel {

class TCalToPrintForm : public QWidget {
  Q_OBJECT
 public:
  explicit TCalToPrintForm(QWidget* parent = nullptr);

  QLabel* Image1 = nullptr;
  QLabel* Label1 = nullptr;  // names the printable sample drawing

  // The sample drawings the picture and the mark tool refer to (in resources/samples).
  static const char* const square_sample;
  static const char* const rectangle_sample;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void show_picture();
};

}  // namespace zel
