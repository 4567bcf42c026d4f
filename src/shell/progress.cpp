/*
 * Builds the always-on-top transmit progress window and moves its bar. A fraction is scaled to
 * 0…1000, clamped and shown, then pending events are pumped. The optional time left becomes the
 * label under the bar.
 */
#include "shell/progress.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>

#include "panels/file_operation.h"
#include "platform/event_pump.h"

namespace zel {

TProgressFrm::TProgressFrm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
  setObjectName("ProgressFrm");
  setWindowTitle("Transmit Progress");
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setRange(0, 1000);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  TimeLeftLabel = new QLabel(this);
  TimeLeftLabel->setObjectName("TimeLeftLabel");
  TimeLeftLabel->hide();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ProgressBar);
  layout->addWidget(TimeLeftLabel);
  resize(420, 60);
}

void TProgressFrm::set_progress(double fraction) {
  fraction_ = fraction;
  // For example, 0.4567 gives 456. A fraction of 1.2 pins to 1000, and NaN fails v >= 0 and
  // becomes 0.
  double v = std::floor(fraction * 1000.0);
  // Out-of-range fractions pin to the ends instead of wrapping or being ignored by the bar.
  if (!(v >= 0)) v = 0;
  if (v > 1000) v = 1000;
  ProgressBar->setValue(static_cast<int>(v));
  pump_events();
}

void TProgressFrm::set_progress(double fraction, std::optional<std::chrono::seconds> left) {
  // The label is set before the bar, so the event pump inside set_progress repaints both together.
  set_time_left(left ? QString::fromStdString(time_left_text(*left)) : QString());
  set_progress(fraction);
}

void TProgressFrm::set_time_left(const QString& text) {
  TimeLeftLabel->setText(text);
  TimeLeftLabel->setVisible(!text.isEmpty());
}

}  // namespace zel
