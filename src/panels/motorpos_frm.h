#pragma once
// "Collecting Motor Position": records the positions the cutter streams while it runs a job
// into "motorpos.xls" (X tab Y per line) for a scatter plot, with live counters. A reader
// thread (TReadmotor) takes the bytes off the link and decodes them.
#include <QWidget>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "panels/catalogue.h"
#include "panels/motor_data.h"
#include "panels/motor_link.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace zel {

class TmotorposForm;

// The reader thread of one collection, from Start to Stop + Save.
class TReadmotor {
 public:
  explicit TReadmotor(TmotorposForm& form);
  ~TReadmotor();
  void terminate() { stop_ = true; }
  void wait();

 private:
  void execute();
  TmotorposForm& form_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class TmotorposForm : public QWidget {
  Q_OBJECT
 public:
  explicit TmotorposForm(QWidget* parent = nullptr);
  ~TmotorposForm() override;

  void StartClick();
  void StopSaveClick();
  void TimerTimer();
  bool collecting() const;
  // Collection without the window's dialogs (zelctl): into `path`; false without a link or
  // when the file cannot be made.
  bool start_collection(const std::string& path);
  void stop_collection();

  QPushButton* Start = nullptr;
  QPushButton* StopSave = nullptr;
  QLineEdit* DataCollected = nullptr;
  QLineEdit* OutOfSync = nullptr;
  QPlainTextEdit* Memo = nullptr;
  QTimer* Timer = nullptr;

  // Counters as the reader thread last published them.
  std::atomic<long> points{0}, out_of_sync{0}, no_lf{0}, no_cr{0}, bad{0};
  std::string counters_text() const;

 private:
  friend class TReadmotor;
  void show_counters();

  TVariableAccess access_;
  MotorStreamLink stream_{access_};
  MotorStreamDecoder decoder_;  // the reader thread's while it runs
  mutable std::mutex file_lock_;
  std::unique_ptr<std::ofstream> file_;
  std::unique_ptr<TReadmotor> reader_;
};

}  // namespace zel
