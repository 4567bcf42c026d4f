#pragma once
#include <QWidget>
#include <cstdint>

#include "base/exception_reporting.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace zel {

// The stay-on-top report window: a short entry per report that goes away by itself after 5 s
// unless the operator holds it, and on demand the details with the call chains. Creating it
// makes it the receiver of every report (from any thread); destroying it hands reports back to
// the log alone.
class TExceptionReportForm : public QWidget {
  Q_OBJECT
 public:
  explicit TExceptionReportForm(QWidget* parent = nullptr);
  ~TExceptionReportForm() override;

  static constexpr int memo_lines = 500;
  static constexpr int user_panel_height = 170;

  // 3: reports fill the memos and show the window; other modes only reach the log.
  int report_mode = 3;
  void set_log_callback(ReportLogCallback callback);

  // One report, on the window thread.
  void show_report(const ExceptionReport& report);

  QWidget* UserExceptionDodud = nullptr;
  QLabel* disappear = nullptr;
  QPlainTextEdit* UserMemo = nullptr;
  QPushButton* MoreButton = nullptr;
  QPushButton* PauseButton = nullptr;
  QPushButton* IgnoreButton = nullptr;
  QCheckBox* NoRedisplayCheckBox = nullptr;
  QWidget* ProgrammerExceptionDodud = nullptr;
  QPlainTextEdit* ProgrammerMemo = nullptr;
  QTimer* Timer = nullptr;

  void FormCreate();
  void TimerTimer();
  void PauseButtonClick();
  void MoreButtonClick();
  void IgnoreButtonClick();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void set_height(int extra);
};

}  // namespace zel
