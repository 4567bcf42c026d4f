/*
 * A window that records the motor positions the cutter streams during a job into a spreadsheet
 * text file, with live counters. start_collection prepares the link through MotorStreamLink, opens
 * the file and writes its header, then creates a TReadmotor. That object's thread reads raw bytes,
 * feeds them to the form's decoder, and writes each decoded point to the file under file_lock_.
 * The thread copies the decoder's counters into atomics, and a 2 s timer shows them. collecting()
 * is true while file_ is set, and stop_collection joins the thread before it closes the file and
 * switches the stream off.
 */
#include "panels/motorpos_frm.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "base/option.h"
#include "link/link_host.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"

namespace zel {

// The thread starts at once, so the file and the stream must already be ready; start_collection
// creates this object as its last step.
TReadmotor::TReadmotor(TmotorposForm& form) : form_(form) { thread_ = std::thread([this] { execute(); }); }

TReadmotor::~TReadmotor() {
  terminate();
  wait();
}

void TReadmotor::wait() {
  if (thread_.joinable()) thread_.join();
}

void TReadmotor::execute() {
  MotorStreamDecoder& d = form_.decoder_;
  d.restart();
  bool file_gone = false;
  // Runs on the reader thread. If the form has closed the file, this sets file_gone, which ends
  // the read loop once the current chunk has been fed.
  d.sink = [this, &file_gone](int32_t x, int32_t y) {
    std::lock_guard lock(form_.file_lock_);
    if (!form_.file_) {
      file_gone = true;
      return;
    }
    *form_.file_ << motor_position_line(x, y);
  };
  d.still_open = [this, &file_gone] {
    std::lock_guard lock(form_.file_lock_);
    return !file_gone && form_.file_ != nullptr;
  };
  // Ends on terminate, on a closed file, or when the link is no longer the one the stream began
  // on. Each pass waits at most 50 ms for up to 500 bytes, so stop_ is seen within about that
  // time.
  while (!stop_ && !file_gone && form_.stream_.alive()) {
    const std::string bytes = form_.stream_.read_some(500, std::chrono::milliseconds(50));
    if (bytes.empty()) continue;
    d.feed(bytes);
    // After each chunk the decoder's counts are copied into the atomics that the UI thread reads.
    form_.points = d.points;
    form_.out_of_sync = d.out_of_sync;
    form_.no_lf = d.no_lf;
    form_.no_cr = d.no_cr;
    form_.bad = d.bad;
  }
}

TmotorposForm::TmotorposForm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
  setObjectName("TmotorposForm");
  setWindowTitle("Collecting Motor Position");
  Start = new QPushButton("Start", this);
  Start->setObjectName("Start");
  StopSave = new QPushButton("Stop + Save", this);
  StopSave->setObjectName("StopSave");
  DataCollected = new QLineEdit(this);
  DataCollected->setObjectName("DataCollected");
  DataCollected->setReadOnly(true);
  OutOfSync = new QLineEdit(this);
  OutOfSync->setObjectName("OutOfSync");
  OutOfSync->setReadOnly(true);
  OutOfSync->setToolTip(
      "(Out Of Sync chars) lf (no line feed after cr count) cr (no carriage return count) bad (motor position out "
      "of limits count)");
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setReadOnly(true);
  Memo->setPlainText(
      "1. Type oi in the terminal window and check that the cutter answers: the communication path works.\n"
      "2. Click Start and choose the file.\n"
      "3. Send the file to the machine (Action, Send HPGL File).\n"
      "4. Click Stop + Save when the job is finished.\n"
      "The positions are written to motorpos.xls, by default in the program's data folder (\"Directory\").");
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("Data Points Collected", this), 0, 0);
  grid->addWidget(DataCollected, 0, 1);
  grid->addWidget(new QLabel("Out Of Sync Chars", this), 1, 0);
  grid->addWidget(OutOfSync, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Start);
  buttons->addWidget(StopSave);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Memo);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  connect(Start, &QPushButton::clicked, this, &TmotorposForm::StartClick);
  connect(StopSave, &QPushButton::clicked, this, &TmotorposForm::StopSaveClick);
  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setInterval(2000);
  connect(Timer, &QTimer::timeout, this, &TmotorposForm::TimerTimer);
  Timer->start();
}

TmotorposForm::~TmotorposForm() {
  // The reader is joined before the file is reset, so its sink cannot write to a stream that is
  // being destroyed.
  if (reader_) {
    reader_->terminate();
    reader_->wait();
  }
  std::lock_guard lock(file_lock_);
  file_.reset();
}

bool TmotorposForm::collecting() const {
  std::lock_guard lock(file_lock_);
  return file_ != nullptr;
}

std::string TmotorposForm::counters_text() const {
  return std::to_string(out_of_sync.load()) + " lf " + std::to_string(no_lf.load()) + " cr " +
         std::to_string(no_cr.load()) + " bad " + std::to_string(bad.load());
}

void TmotorposForm::show_counters() {
  DataCollected->setText(QString::number(points.load()));
  OutOfSync->setText(QString::fromStdString(counters_text()));
}

void TmotorposForm::TimerTimer() {
  show_counters();
  pump_events();
}

void TmotorposForm::StartClick() {
  if (collecting()) {
    dialogs().message("collection in progress");
    return;
  }
  if (!access_.link()) return;
  const QString path = dialogs().save_file("Save motor positions", program_settings().directory + "motorpos.xls",
                                           "Spreadsheet text (*.xls);;All files (*)");
  if (path.isEmpty()) return;
  // Restarts the counter display, which StopSaveClick stopped.
  Timer->start();
  if (!start_collection(path.toStdString())) dialogs().message("Unable to create " + path);
}

bool TmotorposForm::start_collection(const std::string& path) {
  if (collecting() || !access_.link()) return false;
  // Any earlier file is removed before the stream is switched on. If the new file then cannot be
  // opened, the stream is switched off again.
  QFile::remove(QString::fromStdString(path));
  if (!stream_.begin()) return false;
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!*file) {
    stream_.end();
    return false;
  }
  *file << motor_position_header;
  out_of_sync = no_lf = no_cr = bad = 0;
  {
    std::lock_guard lock(file_lock_);
    // The file is published under the lock only after its header is written, so the reader's first
    // line always follows the header.
    file_ = std::move(file);
  }
  reader_ = std::make_unique<TReadmotor>(*this);
  return true;
}

void TmotorposForm::stop_collection() {
  // The order matters: join the reader, close the file, then switch the stream off, so nothing is
  // decoded into a closed file.
  if (reader_) {
    reader_->terminate();
    reader_->wait();
    reader_.reset();
  }
  {
    std::lock_guard lock(file_lock_);
    file_.reset();
  }
  stream_.end();
}

void TmotorposForm::StopSaveClick() {
  if (!collecting()) {
    dialogs().message("collection not started");
    return;
  }
  // The counters are shown once more before the timer stops, so the final counts stay on screen.
  show_counters();
  Timer->stop();
  stop_collection();
  dialogs().message("collection complete.  Open file with exec and scatter plot");
}

}  // namespace zel
