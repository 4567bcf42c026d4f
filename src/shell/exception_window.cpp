/*
 * Builds the stay-on-top report window from two panels placed by hand: a user panel on top and a
 * programmer panel below. The user panel holds a countdown label, a short memo,
 * Details/Pause/Ignore buttons and a no-redisplay box; the programmer panel holds the full
 * details. The constructor makes show_report the receiver of every report, and the destructor
 * removes it. In mode 3 each report is added to both memos and restarts a 5 s timer that hides the
 * window. Every report is also logged. Pause stops the timer and shows Ignore. Details toggles the
 * lower panel and the window height.
 */
#include "shell/exception_window.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/call_chain.h"

namespace zel {

namespace {

constexpr int kWidth = 480;

// "\r\n" is replaced first so it does not become two newlines, then any lone '\r'. Trailing
// newlines are dropped because appendPlainText already starts a new paragraph, so "a\r\nb\r\n"
// becomes "a\nb".
QString memo_text(const std::string& text) {
  QString t = QString::fromStdString(text);
  t.replace("\r\n", "\n");
  t.replace('\r', '\n');
  while (t.endsWith('\n')) t.chop(1);
  return t;
}

void caret_to_end(QPlainTextEdit* memo) {
  memo->moveCursor(QTextCursor::End);
  memo->ensureCursorVisible();
}

}  // namespace

TExceptionReportForm::TExceptionReportForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
  setObjectName("ExceptionReportForm");
  setWindowTitle("Exception Reporting ");

  UserExceptionDodud = new QWidget(this);
  UserExceptionDodud->setObjectName("UserExceptionDodud");
  disappear = new QLabel("This form will disappear in 5 second(s)", UserExceptionDodud);
  disappear->setObjectName("disappear");
  UserMemo = new QPlainTextEdit(UserExceptionDodud);
  UserMemo->setObjectName("UserMemo");
  MoreButton = new QPushButton("Details ...", UserExceptionDodud);
  MoreButton->setObjectName("MoreButton");
  PauseButton = new QPushButton("Pause", UserExceptionDodud);
  PauseButton->setObjectName("PauseButton");
  IgnoreButton = new QPushButton("Ignore", UserExceptionDodud);
  IgnoreButton->setObjectName("IgnoreButton");
  NoRedisplayCheckBox = new QCheckBox("Check to Disable this box until restart", UserExceptionDodud);
  NoRedisplayCheckBox->setObjectName("NoRedisplayCheckBox");

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(MoreButton);
  buttons->addWidget(PauseButton);
  buttons->addWidget(IgnoreButton);
  buttons->addStretch();
  auto* user = new QVBoxLayout(UserExceptionDodud);
  user->addWidget(disappear);
  user->addWidget(UserMemo, 1);
  user->addLayout(buttons);
  user->addWidget(NoRedisplayCheckBox);

  ProgrammerExceptionDodud = new QWidget(this);
  ProgrammerExceptionDodud->setObjectName("ProgrammerExceptionDodud");
  ProgrammerMemo = new QPlainTextEdit(ProgrammerExceptionDodud);
  ProgrammerMemo->setObjectName("ProgrammerMemo");
  auto* programmer = new QVBoxLayout(ProgrammerExceptionDodud);
  programmer->addWidget(ProgrammerMemo);

  for (QPlainTextEdit* memo : {UserMemo, ProgrammerMemo}) {
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Each memo keeps at most memo_lines (500) blocks and discards the oldest lines from the top.
    memo->setMaximumBlockCount(memo_lines);
  }

  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  // The 5000 ms interval matches the "5 second(s)" label.
  Timer->setInterval(5000);

  connect(Timer, &QTimer::timeout, this, &TExceptionReportForm::TimerTimer);
  connect(PauseButton, &QPushButton::clicked, this, &TExceptionReportForm::PauseButtonClick);
  connect(MoreButton, &QPushButton::clicked, this, &TExceptionReportForm::MoreButtonClick);
  connect(IgnoreButton, &QPushButton::clicked, this, &TExceptionReportForm::IgnoreButtonClick);

  FormCreate();
  // From here on, reports reach show_report. The destructor clears this registration so that no
  // report reaches a destroyed window.
  set_report_window(this, [this](const ExceptionReport& r) { show_report(r); });
}

TExceptionReportForm::~TExceptionReportForm() { set_report_window(nullptr, {}); }

void TExceptionReportForm::FormCreate() {
  // Ties the map file's offsets to this run's addresses.
  set_map_anchor(code_address_here());
  report_mode = 3;
  // The countdown, Pause and the details stay hidden until a report comes or Details is clicked.
  disappear->hide();
  PauseButton->hide();
  ProgrammerExceptionDodud->hide();
  setMinimumWidth(kWidth);
  // With the details hidden the window is 170 + 35 = 205 px tall.
  set_height(35);
}

void TExceptionReportForm::set_log_callback(ReportLogCallback callback) {
  set_report_log_callback(std::move(callback));
}

void TExceptionReportForm::set_height(int extra) {
  // The width never drops below kWidth (480). The height is the user panel plus extra: 170 + 187 =
  // 357 with details, 170 + 27 = 197 collapsed.
  resize(std::max(width(), kWidth), user_panel_height + extra);
}

void TExceptionReportForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UserExceptionDodud->setGeometry(0, 0, width(), user_panel_height);
  // The user panel takes the top 170 px and the programmer panel takes the rest. The max(0, …)
  // keeps a short window from giving the lower panel a negative height.
  ProgrammerExceptionDodud->setGeometry(0, user_panel_height, width(), std::max(0, height() - user_panel_height));
}

void TExceptionReportForm::show_report(const ExceptionReport& r) {
  try {
    // A report with mode 0 uses the window's report_mode, so report_mode 3 with r.mode 0 gives 3.
    const int mode = r.mode == 0 ? report_mode : r.mode;
    if (mode == 3) {
      const QString headline =
          r.when.toString("MM/dd/yyyy hh:mm:ss.zzz") + " " + QString::fromStdString(r.place_text);
      UserMemo->appendPlainText(headline);
      if (!r.message.empty()) UserMemo->appendPlainText(memo_text(r.message));
      caret_to_end(UserMemo);

      ProgrammerMemo->appendPlainText(headline);
      // The message and the location form one entry, and an empty pair adds no line.
      const std::string where = r.message + r.location_text;
      if (!where.empty()) ProgrammerMemo->appendPlainText(memo_text(where));
      if (r.has_exception) ProgrammerMemo->appendPlainText(memo_text(r.exception_message));
      if (!r.backtrace_text.empty()) ProgrammerMemo->appendPlainText(memo_text(r.backtrace_text));
      ProgrammerMemo->moveCursor(QTextCursor::End);
    }
    // Every report reaches the log whatever its mode; only mode 3 touches the window.
    send_report_to_log(r);
    if (mode == 3) {
      // Stopping and then starting restarts the countdown, so a burst of reports keeps the window
      // up until 5 s after the last one. Ignore is hidden again even if the window had been
      // paused.
      Timer->stop();
      IgnoreButton->hide();
      PauseButton->show();
      disappear->show();
      // A checked no-redisplay box keeps a hidden window hidden while the memos still fill. A
      // window that is already visible stays visible.
      if (!isVisible() && !NoRedisplayCheckBox->isChecked()) show();
      Timer->start();
    }
  } catch (...) {
    // A report must never become a second failure.
  }
}

void TExceptionReportForm::TimerTimer() {
  // QTimer repeats, so it is stopped here and each countdown hides the window only once.
  Timer->stop();
  PauseButton->hide();
  disappear->hide();
  hide();
}

// This holds the window: with no timer running it stays until Ignore is clicked or a new report
// restarts the countdown.
void TExceptionReportForm::PauseButtonClick() {
  IgnoreButton->show();
  Timer->stop();
  PauseButton->hide();
  disappear->hide();
}

void TExceptionReportForm::MoreButtonClick() {
  if (ProgrammerExceptionDodud->isHidden()) {
    // Opening the details also pauses, so the window cannot vanish while they are read.
    PauseButtonClick();
    ProgrammerExceptionDodud->show();
    MoreButton->setText("Less ...");
    set_height(187);
    ProgrammerMemo->setFocus();
    ProgrammerMemo->moveCursor(QTextCursor::End);
  } else {
    ProgrammerExceptionDodud->hide();
    MoreButton->setText("Details ...");
    set_height(27);
  }
}

void TExceptionReportForm::IgnoreButtonClick() { hide(); }

}  // namespace zel
