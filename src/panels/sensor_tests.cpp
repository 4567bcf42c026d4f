/*
 * Three diagnostic windows. TLineTestForm sends interline_command through diag_exchange and lists
 * the replies in Memo. It does this either at each step of a move sweep in one direction, or
 * across a range of intensities without moving. A Running guard marks a sweep and locks the sweep
 * buttons while it runs. TZelSensorForm lays out eight labels that label(index) hands out.
 * TMemoryForm checks an address and a word count, asks for a file, and has MemoryDump write into
 * it while showing progress.
 */
#include "panels/sensor_tests.h"

#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <fstream>

#include "base/utils.h"
#include "link/block_transfer.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/diagnostics_commands.h"
#include "panels/file_operation.h"
#include "panels/main_menu.h"
#include "panels/memory_dump.h"
#include "platform/dialogs.h"

namespace zel {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QLineEdit* labelled_edit(QFormLayout* form, QWidget* parent, const char* name, const QString& caption,
                         const QString& initial) {
  auto* e = new QLineEdit(initial, parent);
  e->setObjectName(name);
  form->addRow(caption, e);
  return e;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  return b;
}

}  // namespace

// ----- TLineTestForm -----------------------------------------------------------------------------

// A sweep in progress: Start and Sweep Intensity wait for it to end; the status line shows it.
class TLineTestForm::Running {
 public:
  // Created at the start of a sweep: sets running_ and disables both sweep buttons. The destructor
  // undoes this on every way out of the click handler.
  explicit Running(TLineTestForm& f) : f_(f) {
    f_.running_ = true;
    f_.StartB->setEnabled(false);
    f_.SweepIntensityButton->setEnabled(false);
  }
  ~Running() {
    f_.running_ = false;
    f_.StartB->setEnabled(true);
    f_.SweepIntensityButton->setEnabled(true);
  }

 private:
  TLineTestForm& f_;
};

TLineTestForm::TLineTestForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("LineTestForm");
  setWindowTitle("Line Sensor Test");

  auto* form = new QFormLayout;
  IntensityEB = labelled_edit(form, this, "IntensityEB", "Intensity", "512");
  MoveLengthEB = labelled_edit(form, this, "MoveLengthEB", "Move Length (inches)", "0.4");
  StepSizeEB = labelled_edit(form, this, "StepSizeEB", "Step Size (0.001 inch)", "1");
  DirectionRG = new TRadioGroup(" Direction ", {"+X", "-X", "+Y", "-Y"}, this);
  DirectionRG->setObjectName("DirectionRG");
  DirectionRG->set_item_index(0);

  StartB = button(this, "StartB", "Start");
  StopB = button(this, "StopB", "Stop");
  SweepIntensityButton = button(this, "SweepIntensityButton", "Sweep Intensity");
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(StartB);
  buttons->addWidget(StopB);
  buttons->addWidget(SweepIntensityButton);
  buttons->addStretch();

  auto* top = new QHBoxLayout;
  top->addLayout(form, 2);
  top->addWidget(DirectionRG, 1);
  top->addLayout(buttons, 1);

  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName("StatusLabel");

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(Memo, 1);
  layout->addWidget(StatusLabel);

  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setInterval(2000);
  Timer->setSingleShot(false);

  connect(StartB, &QPushButton::clicked, this, [this] { StartBClick(); });
  connect(StopB, &QPushButton::clicked, this, [this] { StopBClick(); });
  connect(SweepIntensityButton, &QPushButton::clicked, this, [this] { SweepIntensityButtonClick(); });
  connect(IntensityEB, &QLineEdit::textChanged, this, [this] { IntensityEBChange(); });
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  resize(520, 420);
}

DiagReply TLineTestForm::exchange(const std::string& command, int limit) {
  TPortOut* link = ensure_link();
  // Without a link the result is a default DiagReply, and the sweep carries on with it.
  if (!link) return {};
  return diag_exchange(*link, command, limit);
}

// A sweep ends at Stop, when the window goes, or when the program cancels or closes; each
// reading waits in the message loop, so these are seen between any two readings.
bool TLineTestForm::keep_going() const { return !stop_flag && isVisible() && !link_host().cancelling(); }

void TLineTestForm::show_progress(long done, long total, std::chrono::steady_clock::time_point start) {
  // With no total the fraction is 1.0; for example, 25 of 100 readings gives 0.25 for
  // time_left_text.
  const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  StatusLabel->setText(QString("%1 of %2 readings, %3")
                           .arg(done)
                           .arg(total)
                           .arg(q(time_left_text(std::chrono::steady_clock::now() - start, fraction))));
}

void TLineTestForm::StartBClick() {
  if (running_) return;
  Running running(*this);
  // Cleared before the first move, so a Stop pressed while it runs is not forgotten.
  stop_flag = false;
  const std::string intensity = IntensityEB->text().toStdString();
  Memo->setPlainText("Distance\tReflectance i=" + IntensityEB->text());
  const SweepPlan plan = sweep_plan(parse_number(MoveLengthEB->text()), parse_number(StepSizeEB->text()));
  // No selection (-1) is taken as item 0, which is +X.
  const auto direction = static_cast<SweepDirection>(std::max(0, DirectionRG->item_index()));
  // The sweep first moves back by plan.half, so the labels start at 1 - plan.half; with plan.half
  // 200, the first reading is labelled -199.
  exchange(sweep_move(direction, -plan.half), move_reply_limit);
  exchange(jog_one_command(), move_reply_limit);
  const auto start = std::chrono::steady_clock::now();
  // keep_going is checked before each reading, so Stop, hiding the window or a cancel ends the
  // loop between readings.
  for (long i = 1; i <= plan.readings && keep_going(); ++i) {
    const DiagReply r = exchange(interline_command(intensity), interline_reply_limit);
    Memo->appendPlainText(QString::number(i - plan.half) + "\t" + q(r.text));
    exchange(sweep_move(direction, plan.step), move_reply_limit);
    show_progress(i, plan.readings, start);
  }
  // sweep_return is sent even after an early stop.
  exchange(sweep_return, move_reply_limit);
}

void TLineTestForm::StopBClick() { stop_flag = true; }

void TLineTestForm::SweepIntensityButtonClick() {
  if (running_) return;
  Running running(*this);
  stop_flag = false;
  Memo->setPlainText("intensity\tReflectance");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < intensity_sweep_steps && keep_going(); ++i) {
    // Intensities run 0, increment, 2×increment and so on, up to (steps − 1)×increment, with no
    // move between readings.
    const int intensity = intensity_sweep_increment * i;
    const DiagReply r = exchange(interline_command(std::to_string(intensity)), interline_reply_limit);
    Memo->appendPlainText(QString::number(intensity) + "\t" + q(r.text));
    show_progress(i + 1, intensity_sweep_steps, start);
  }
}

// Each edit restarts the 2 s interval, so one reading is taken 2 s after typing stops.
void TLineTestForm::IntensityEBChange() { Timer->start(); }

void TLineTestForm::TimerTimer() {
  // The reading waits until a running sweep is over; it must not slip in between its steps.
  if (running_) return;
  // While a sweep runs, the timer keeps firing every 2 s and returns early. It is stopped only
  // here, so it acts once per burst of edits.
  Timer->stop();
  if (!isVisible()) return;
  const QString intensity = IntensityEB->text();
  const DiagReply r = exchange(interline_command(intensity.toStdString()), interline_reply_limit);
  Memo->appendPlainText("reflectivity for " + intensity + " is " + q(r.text));
}

void TLineTestForm::hideEvent(QHideEvent* event) {
  // Hiding the window stops a running sweep at its next keep_going check and drops any pending
  // reading.
  stop_flag = true;
  Timer->stop();
  QWidget::hideEvent(event);
}

// ----- TZelSensorForm ----------------------------------------------------------------------------

TZelSensorForm::TZelSensorForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("ZelSensorForm");
  setWindowTitle("Zel Sensor Diagnostic.  Updates continuously until close");
  auto* layout = new QVBoxLayout(this);
  // Pointers to the eight label members, filled in order by the loop below.
  QLabel** labels[] = {&Label1, &Label2, &Label3, &Label4, &Label5, &Label6, &Label7, &Label8};
  const char* initial[] = {"Top sensor 0",
                           "Middle sensor 0",
                           "Bottom sensor 0",
                           "Top takeup sensor (LOOP) 0",
                           "Middle takeup sensor (FILL)  0",
                           "Bottom takeup sensor (TAKEUP ON)  0",
                           "Line Sensor 0",
                           "Reed Switch 0"};
  for (size_t i = 0; i < 8; ++i) {
    auto* l = new QLabel(initial[i], this);
    l->setObjectName(QString("Label%1").arg(i + 1));
    l->setMinimumWidth(320);
    layout->addWidget(l);
    *labels[i] = l;
  }
  Button1 = button(this, "Button1", "Close and Stop");
  layout->addWidget(Button1, 0, Qt::AlignHCenter);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

QLabel* TZelSensorForm::label(size_t index) const {
  QLabel* labels[] = {Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label8};
  // Index 0 is Label1; any index of 8 or more gives nullptr.
  return index < 8 ? labels[index] : nullptr;
}

void TZelSensorForm::Button1Click() { hide(); }

// ----- TMemoryForm -------------------------------------------------------------------------------

TMemoryForm::TMemoryForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("MemoryForm");
  setWindowTitle("MemoryForm");
  auto* form = new QFormLayout;
  StartAddress = labelled_edit(form, this, "StartAddress", "Start Address", "");
  NumberOfWords = labelled_edit(form, this, "NumberOfWords", "Word Count", "");
  DumpType = new QComboBox(this);
  DumpType->setObjectName("DumpType");
  DumpType->addItem("2 Words per line");
  DumpType->setCurrentIndex(0);
  DumpType->hide();
  StartButton = button(this, "StartButton", "Start");
  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName("StatusLabel");
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(StartButton, 0, Qt::AlignRight);
  layout->addWidget(StatusLabel);
  connect(StartButton, &QPushButton::clicked, this, [this] { StartButtonClick(); });
}

void TMemoryForm::StartButtonClick() {
  if (running_) return;
  // The address is parsed from the lower-cased text and written back in dump_address_text form, so
  // the field shows the value that will be used.
  const uint32_t address = parse_dump_address(StartAddress->text().toLower().toStdString());
  StartAddress->setText(q(dump_address_text(address)));
  const auto words = dump_word_count(NumberOfWords->text().toStdString());
  // An invalid count stops here, before any file is asked for.
  if (!words) {
    dialogs().message("Word Count must be a whole number from 1 to " + QString::number(max_dump_words));
    return;
  }
  NumberOfWords->setText(QString::number(*words));

  const QString path =
      dialogs().save_file("Memory Dump File", q(default_dump_file()), "Dump files (*.xls);;All files (*)");
  if (path.isEmpty()) return;
  // An existing file is removed before a fresh one is created.
  if (QFile::exists(path)) QFile::remove(path);
  std::ofstream file(path.toStdString(), std::ios::binary | std::ios::trunc);
  if (!file) {
    dialogs().message("Cannot create file " + path, {}, Dialogs::Kind::Error);
    return;
  }

  // running_ and the disabled Start button keep a second click out until the dump returns.
  running_ = true;
  StartButton->setEnabled(false);
  if (progress) {
    progress->set_caption(MemoryDump::progress_caption);
    progress->set_progress(0);
    progress->show();
  }
  MemoryDump dump;
  dump.silence_limit = silence_limit;
  dump.before_send = terminal_mode_off;
  // Hiding the window makes the dump report stopped.
  dump.stop = [this] { return !isVisible(); };
  dump.progress = [this](int64_t done, int64_t total, std::chrono::steady_clock::duration elapsed) {
    const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    StatusLabel->setText(
        QString("%1 of %2 words, %3").arg(done).arg(total).arg(q(time_left_text(elapsed, fraction))));
    if (progress) progress->set_progress(fraction);
  };
  // Without a link the outcome stays timed_out, so the time-out message is shown.
  MemoryDump::Outcome outcome = MemoryDump::Outcome::timed_out;
  if (TPortOut* link = ensure_link()) outcome = dump.run(*link, address, *words, file);
  if (outcome == MemoryDump::Outcome::timed_out) dialogs().message(q(MemoryDump::timeout_text(dump.words_left())));
  if (outcome == MemoryDump::Outcome::stopped) dialogs().message(q(MemoryDump::stopped_text(dump.words_left())));
  if (outcome == MemoryDump::Outcome::gone) dialogs().message(q(MemoryDump::gone_text(dump.words_left())));
  if (progress) progress->hide();
  file.close();
  running_ = false;
  StartButton->setEnabled(true);
  // The completion message appears after whatever outcome message was shown.
  dialogs().message(MemoryDump::complete_text);
}

}  // namespace zel
