#pragma once
// "Engineering Tuning Diagnostic": the servo tuning bench. Puts the cutter into its engineering
// diagnostic, reads and writes the gains and periods of one axis, starts the test moves and
// plots the capture each sends back on the main window's chart.
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "panels/catalogue.h"
#include "panels/motor_data.h"
#include "panels/servo_chart.h"

class QLineEdit;
class QMenuBar;
class QAction;

namespace zel {

class TEngineeringFrm : public QWidget {
  Q_OBJECT
 public:
  explicit TEngineeringFrm(QWidget* parent = nullptr);

  // Set by whoever composes the windows.
  ServoChart* chart = nullptr;
  std::function<void()> memory_dump;  // "Memory Dump": the sensor tests' dump window
  // How long the capture waits: the first line, the lines after it, and for any line at all.
  std::chrono::milliseconds first_line_wait{15000}, next_line_wait{2000}, idle_limit{4000};

  // The operations behind the menu entries (the entry names are their texts).
  void select_axis(int number);
  void GetGainsAndPeriods();
  void SendGains();
  void SendPeriods();
  void SaveToEerom();
  void SetDefaultGains();
  void ToggleHighGain();
  void StartEngineeringDiagnostic();
  void StopDiagnostic();
  void EmptyBuffer();
  // A test move by its entry text ("xshoot", "Circle", "up left" ...): the command and the capture.
  void run_test(const std::string& entry);
  // Reads a test's capture and plots it; false (and the message) when it did not come whole.
  bool capture();
  void TuningEquationClick();

  QAction* action(const QString& text) const;
  std::vector<std::string> gain_values() const;
  std::vector<std::string> period_values() const;
  int axis_number() const { return axis_number_; }

  QMenuBar* menu_bar = nullptr;
  QLineEdit* accel = nullptr;
  QLineEdit* vel = nullptr;
  QLineEdit* power = nullptr;
  QLineEdit* axis = nullptr;
  QLineEdit* behind = nullptr;
  QLineEdit* scale = nullptr;
  std::vector<QLineEdit*> gains;    // v1..v24, p1..p24, p, vfb
  std::vector<QLineEdit*> periods;  // r1..r19
  CaptureReader last_capture;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void build_menus();
  void send(const std::string& text);
  void terminal(bool on);
  bool send_values(bool gains);

  TVariableAccess access_;
  int axis_number_ = engineering_axis_x;
  bool first_show_ = true;
};

}  // namespace zel
