#pragma once
#include <QWidget>
#include <chrono>
#include <optional>

class QLabel;
class QProgressBar;

namespace zel {

// The transmit progress window: one bar from 0 to 1000, kept above the other windows.
// Operations set its caption, show it, move it with set_progress and hide it again.
class TProgressFrm : public QWidget {
  Q_OBJECT
 public:
  explicit TProgressFrm(QWidget* parent = nullptr);

  // fraction 0 … 1; the bar shows floor(fraction × 1000) and pending events run, so the
  // window repaints and clicks are handled while the caller keeps working.
  void set_progress(double fraction);
  // The same with the time left under the bar (none known: the line goes).
  void set_progress(double fraction, std::optional<std::chrono::seconds> left);
  double progress() const { return fraction_; }
  // The line under the bar telling how long a long operation still needs; empty hides it.
  void set_time_left(const QString& text);

  QProgressBar* ProgressBar = nullptr;
  QLabel* TimeLeftLabel = nullptr;

 private:
  double fraction_ = 0;
};

}  // namespace zel
