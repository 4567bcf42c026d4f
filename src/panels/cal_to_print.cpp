/*
 * A top-level window showing a picture of where the calibration targets lie, scaled to the window
 * with its aspect kept, and a label naming the sample drawing to print. The picture is scaled
 * again on each resize.
 */
#include "panels/cal_to_print.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace zel {

const char* const TCalToPrintForm::square_sample = "calibrate_square_6x6.svg";
const char* const TCalToPrintForm::rectangle_sample = "mark_rectangle_6x3.svg";

TCalToPrintForm::TCalToPrintForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("TCalToPrintForm");
  setWindowTitle("Calibrate to printer target locations");
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setMinimumSize(320, 210);
  // Ignored lets the label shrink below the size of the pixmap, so the window can be made smaller.
  Image1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  Label1 = new QLabel(QString("Sample to print at 100 %: samples/%1 (a 6 by 6 inch square)").arg(square_sample), this);
  Label1->setObjectName("Label1");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(Image1, 1);
  layout->addWidget(Label1);
  resize(648, 452);
  show_picture();
}

void TCalToPrintForm::show_picture() {
  const QPixmap picture(":/cal_to_print.jpg");
  // A missing resource leaves the label without a picture.
  if (picture.isNull()) return;
  // expandedTo(1,1) keeps the target size non-zero before the label has been laid out.
  Image1->setPixmap(picture.scaled(Image1->size().expandedTo(QSize(1, 1)), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TCalToPrintForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  show_picture();
}

}  // namespace zel
