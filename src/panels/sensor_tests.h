#pragma once
// Three small diagnostic windows: the line sensor test, the live interconnect sensor view and
// the memory dump.
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace zel {

class BlockProgress;
class TRadioGroup;
struct DiagReply;

// "Line Sensor Test": the line sensor's reflectance along a short path across a printed line,
// and as a function of its light intensity.
class TLineTestForm : public QWidget {
  Q_OBJECT
 public:
  explicit TLineTestForm(QWidget* parent = nullptr);

  QLineEdit* IntensityEB = nullptr;
  QLineEdit* MoveLengthEB = nullptr;
  QLineEdit* StepSizeEB = nullptr;
  TRadioGroup* DirectionRG = nullptr;
  QPushButton* StartB = nullptr;
  QPushButton* StopB = nullptr;
  QPushButton* SweepIntensityButton = nullptr;
  QPlainTextEdit* Memo = nullptr;
  QTimer* Timer = nullptr;
  QLabel* StatusLabel = nullptr;  // readings done and the time left while a sweep runs

  bool stop_flag = false;
  bool running() const { return running_; }

  void StartBClick();
  void StopBClick();
  void SweepIntensityButtonClick();
  void IntensityEBChange();
  void TimerTimer();

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  class Running;
  DiagReply exchange(const std::string& command, int limit);
  bool keep_going() const;
  void show_progress(long done, long total, std::chrono::steady_clock::time_point start);

  bool running_ = false;
};

// "Zel Sensor Diagnostic.  Updates continuously until close": the eight interconnect sensors,
// filled by the main window's "Read All Sensors Continuously" while this window is visible.
class TZelSensorForm : public QWidget {
  Q_OBJECT
 public:
  explicit TZelSensorForm(QWidget* parent = nullptr);

  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Label8 = nullptr;
  QPushButton* Button1 = nullptr;  // "Close and Stop"

  // Label 0..7 in the order of the sensor table.
  QLabel* label(size_t index) const;
  void Button1Click();
};

// "MemoryForm": dumps a block of the cutter's memory into a text file.
class TMemoryForm : public QWidget {
  Q_OBJECT
 public:
  explicit TMemoryForm(QWidget* parent = nullptr);

  QLineEdit* StartAddress = nullptr;
  QLineEdit* NumberOfWords = nullptr;
  QPushButton* StartButton = nullptr;
  QComboBox* DumpType = nullptr;  // hidden; one item, "2 Words per line"
  QLabel* StatusLabel = nullptr;  // words received and the time left

  // The program's transmit progress window (set where the windows are composed).
  BlockProgress* progress = nullptr;
  // Turns the main window's terminal mode off, so the terminal leaves the stream alone.
  std::function<void()> terminal_mode_off;
  // How long the receive queue may stay empty before the dump gives up.
  std::chrono::milliseconds silence_limit{5000};

  bool running() const { return running_; }
  void StartButtonClick();

 private:
  bool running_ = false;
};

}  // namespace zel
