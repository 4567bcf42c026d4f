/*
 * Builds the Engineering Tuning window: motion test parameters, one box per gain and per period,
 * and menus whose entries send commands for the selected axis. A test entry builds a command from
 * the parameter boxes, sends it without reading a reply, then captures the cutter's begin, data
 * and end lines into last_capture and the chart callbacks. The gain menu items read, send, save or
 * reset gains and periods. After a change, GetGainsAndPeriods drains the input and reads the
 * values back into the boxes. Sending first turns the terminal display off.
 */
#include "panels/tuning_frm.h"

#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "link/link_host.h"
#include "panels/motor_link.h"
#include "panels/tool_link.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"

namespace zel {

namespace {

// Ties an Axis Select menu entry to the axis number used in commands and to the text shown in the
// read-only axis box.
struct AxisEntry {
  const char* entry;
  int number;
  const char* shown;
};
const AxisEntry kAxes[] = {{"x", 6, "x axis"},
                           {"y", 7, "y axis"},
                           {"z force mode", 0, "Z axis Force mode"},
                           {"z pen down slow", 1, "Z axis pen down slow"},
                           {"z pen down fast", 2, "Z axis pen down fast"},
                           {"z pen up slow", 3, "Z axis pen up slow"},
                           {"z pen up fast", 4, "Z axis pen up fast"},
                           {"z keep pen up", 5, "Z axis keep pen up"}};

// Texts in box order, so index i lines up with the i-th gain or period.
std::vector<std::string> texts(const std::vector<QLineEdit*>& edits) {
  std::vector<std::string> v;
  for (auto* e : edits) v.push_back(e->text().toStdString());
  return v;
}

}  // namespace

TEngineeringFrm::TEngineeringFrm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("TEngineeringFrm");
  setWindowTitle("Engineering Tuning Diagnostic");
  auto edit = [this](const char* name, const QString& text, bool read_only = false) {
    auto* e = new QLineEdit(text, this);
    e->setObjectName(name);
    e->setReadOnly(read_only);
    return e;
  };
  // Starting test parameters; the axis box starts with the x entry's text.
  accel = edit("accel", "4");
  vel = edit("vel", "40");
  power = edit("power", "1");
  axis = edit("axis", "x axis", true);
  behind = edit("behind", "", true);
  scale = edit("scale", "", true);

  auto* top = new QGridLayout;
  top->addWidget(new QLabel("Acceleration", this), 0, 0);
  top->addWidget(accel, 0, 1);
  top->addWidget(new QLabel("Velocity", this), 0, 2);
  top->addWidget(vel, 0, 3);
  top->addWidget(new QLabel("Force", this), 0, 4);
  top->addWidget(power, 0, 5);
  top->addWidget(new QLabel("Axis", this), 0, 6);
  top->addWidget(axis, 0, 7);
  top->addWidget(behind, 1, 0, 1, 8);
  top->addWidget(scale, 2, 0, 1, 8);

  auto* gain_box = new QGroupBox("Gains", this);
  auto* gain_grid = new QGridLayout(gain_box);
  const auto& names = gain_names();
  // Gains fill columns of ten: index 13 goes to row 3 of the second column pair, label in grid
  // column 2 and box in column 3. Each box is named after its gain.
  for (size_t i = 0; i < names.size(); ++i) {
    auto* e = edit(names[i].c_str(), "");
    e->setMaximumWidth(70);
    gains.push_back(e);
    const int col = static_cast<int>(i / 10), row = static_cast<int>(i % 10);
    gain_grid->addWidget(new QLabel(QString::fromStdString(names[i]), gain_box), row, col * 2);
    gain_grid->addWidget(e, row, col * 2 + 1);
  }
  auto* period_box = new QGroupBox("Periods", this);
  auto* period_grid = new QGridLayout(period_box);
  for (int i = 0; i < tuning_period_count; ++i) {
    // Period boxes are named r1, r2 and on but labelled p1, p2 and on, ten to a column pair like
    // the gains.
    auto* e = edit(("r" + std::to_string(i + 1)).c_str(), "");
    e->setMaximumWidth(70);
    periods.push_back(e);
    period_grid->addWidget(new QLabel("p" + QString::number(i + 1), period_box), i % 10, (i / 10) * 2);
    period_grid->addWidget(e, i % 10, (i / 10) * 2 + 1);
  }
  auto* equation = new QPushButton("Tuning Equation", this);
  equation->setObjectName("TuningEquation");
  connect(equation, &QPushButton::clicked, this, &TEngineeringFrm::TuningEquationClick);

  menu_bar = new QMenuBar(this);
  build_menus();
  auto* layout = new QVBoxLayout(this);
  // setMenuBar places the bar above the layout's contents instead of in one of its rows.
  layout->setMenuBar(menu_bar);
  layout->addLayout(top);
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(gain_box, 3);
  boxes->addWidget(period_box, 1);
  layout->addLayout(boxes);
  layout->addWidget(equation, 0, Qt::AlignLeft);
}

void TEngineeringFrm::build_menus() {
  // Each action's object name is its text, which action() searches by; the returned action lets a
  // caller hide or rename it.
  auto add = [this](QMenu* m, const QString& text, std::function<void()> f) {
    QAction* a = m->addAction(text);
    a->setObjectName(text);
    connect(a, &QAction::triggered, this, [f] { f(); });
    return a;
  };
  // Makes a handler that runs the named test; tuning_test_command receives the entry text itself.
  auto test = [this](const char* entry) { return [this, entry] { run_test(entry); }; };
  QMenu* start = menu_bar->addMenu("Start");
  add(start, "Closure total - read x error = cyan", test("Closure total - read x error = cyan"));
  add(start, "Circle", test("Circle"));
  add(start, "Diamond", test("Diamond"));
  add(start, "Empty Buffer", [this] { EmptyBuffer(); });
  QMenu* position = start->addMenu("Position Error");
  for (const char* e : {"up left", "up right", "down right", "down left", "Integration error"})
    add(position, e, test(e));
  add(start, "Set Default gains", [this] { SetDefaultGains(); });
  add(start, "Set dac to max", test("Set dac to max"));
  QMenu* velocity = start->addMenu("Velocity Error");
  for (const char* e : {"Up Left", "Up Right", "Down Right", "Down Left", "x only", "y only"}) add(velocity, e, test(e));
  for (const char* e : {"xshoot", "yshoot", "xy plot"}) add(start, e, test(e));
  start->addSeparator();
  add(start, "Start Engineering Diagnostic", [this] { StartEngineeringDiagnostic(); });
  add(start, "Stop Diagnostic", [this] { StopDiagnostic(); });
  // Created hidden; when triggered it only opens an empty dialog that deletes itself on close.
  add(start, "Read and display bit file", [this] {
    auto* w = new QDialog(this);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle("Read And Display (Not Applicable to this Application)");
    w->show();
  })->setVisible(false);
  // memory_dump is an optional callback; unset, the entry does nothing.
  add(start, "Memory Dump", [this] {
    if (memory_dump) memory_dump();
  });
  start->addSeparator();
  for (const char* e : {"z force mode", "Z pen down slow", "Z pen down fast", "Z pen up slow", "Z pen up fast", "Z keep pen up"})
    add(start, e, test(e));
  QMenu* select = menu_bar->addMenu("Axis Select");
  for (const auto& a : kAxes) {
    const int n = a.number;
    // The Start menu holds "z force mode" too: the axis entries are named by their menu.
    add(select, a.entry, [this, n] { select_axis(n); })->setObjectName(QString("Axis ") + a.entry);
  }
  QMenu* g = menu_bar->addMenu("Gains");
  add(g, "Get gains and Periods", [this] { GetGainsAndPeriods(); });
  add(g, "Send Gains", [this] { SendGains(); });
  add(g, "Send Periods", [this] { SendPeriods(); });
  add(g, "Save to eerom", [this] { SaveToEerom(); });
  add(g, "Toggle High Gain", [this] { ToggleHighGain(); });
}

// Searches the menu bar's actions first, then every action of the window, and returns the first
// whose object name matches. Names compare case-sensitively, so "up left" and "Up Left" are
// different actions.
QAction* TEngineeringFrm::action(const QString& text) const {
  for (QAction* a : menu_bar->findChildren<QAction*>())
    if (a->objectName() == text) return a;
  for (QAction* a : findChildren<QAction*>())
    if (a->objectName() == text) return a;
  return nullptr;
}

std::vector<std::string> TEngineeringFrm::gain_values() const { return texts(gains); }
std::vector<std::string> TEngineeringFrm::period_values() const { return texts(periods); }

void TEngineeringFrm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // get_link runs on the first show only; the terminal display is turned off on every show.
  if (first_show_) {
    first_show_ = false;
    get_link();
  }
  terminal(false);
}

void TEngineeringFrm::terminal(bool on) {
  // A chart callback for the terminal display, when set, takes the place of switching the link's
  // own terminal mode.
  if (chart && chart->terminal_mode)
    chart->terminal_mode(on);
  else
    set_link_terminal(access_, on);
}

void TEngineeringFrm::send(const std::string& text) {
  terminal(false);
  send_text(access_, text);
}

void TEngineeringFrm::select_axis(int number) {
  terminal(false);
  // A number not in the table changes neither the axis number nor the text, but the values are
  // still read again.
  for (const auto& a : kAxes)
    if (a.number == number) {
      axis_number_ = number;
      axis->setText(a.shown);
    }
  GetGainsAndPeriods();
}

void TEngineeringFrm::EmptyBuffer() {
  terminal(false);
  if (!access_.link()) return;
  // With a 1 s reply time-out, lines are read and dropped until a read comes back empty, the
  // operator cancels or 30 s pass; then the saved time-out comes back.
  const auto saved = reply_timeout(access_);
  set_reply_timeout(access_, std::chrono::seconds(1));
  // A cutter that never stops talking must not hold the window for ever.
  Deadline limit(std::chrono::seconds(30));
  while (!limit.expired() && !tool_cancelled() && !read_reply_line(access_, capture_line_limit).empty()) {
  }
  set_reply_timeout(access_, saved);
}

void TEngineeringFrm::GetGainsAndPeriods() {
  if (!access_.link()) return;
  // The 2 s time-out stays in force after this call: EmptyBuffer saves and restores this value,
  // not the one before it.
  set_reply_timeout(access_, std::chrono::seconds(2));
  EmptyBuffer();
  std::string reply = exchange_keeping_input(access_, get_gains_command(axis_number_), gains_reply_limit);
  // An empty first reply gets one more read before parsing.
  if (reply.empty()) reply = read_reply_line(access_, gains_reply_limit);
  std::vector<std::string> values = gain_values();
  const auto p = period_values();
  // Gains then periods in one list, pre-filled with the boxes' texts; fill_tuning_values writes
  // into it, reads further lines through the callback and returns how many it filled.
  values.insert(values.end(), p.begin(), p.end());
  const int filled = fill_tuning_values(
      reply, [this] { return read_reply_line(access_, gains_reply_limit); }, values);
  for (int i = 0; i < filled && i < static_cast<int>(values.size()); ++i) {
    // Indexes past the gains map to periods: i = tuning_gain_count + 2 fills the third period box,
    // r3.
    QLineEdit* e = i < tuning_gain_count ? gains[i] : periods[i - tuning_gain_count];
    e->setText(QString::fromStdString(values[i]));
  }
}

bool TEngineeringFrm::send_values(bool gain) {
  const auto values = gain ? gain_values() : period_values();
  // A bad value is reported by its index and text, and nothing is sent.
  if (auto bad = first_invalid_value(values)) {
    dialogs().message(QString::fromStdString(invalid_value_message(gain, *bad, values[*bad])));
    return false;
  }
  send(gain ? send_gains_command(axis_number_, values) : send_periods_command(axis_number_, values));
  // After the send drains (at most 10 s) and a 100 ms pause with the windows running, the values
  // are read back so the boxes show what the cutter now holds; the result does not depend on the
  // drain finishing in time.
  wait_transmit_empty(access_, Deadline(std::chrono::seconds(10)));
  pause_until(Deadline(std::chrono::milliseconds(100)));
  GetGainsAndPeriods();
  return true;
}

void TEngineeringFrm::SendGains() { send_values(true); }
void TEngineeringFrm::SendPeriods() { send_values(false); }

void TEngineeringFrm::SaveToEerom() {
  send(save_gains_command(axis_number_));
  GetGainsAndPeriods();
}

void TEngineeringFrm::SetDefaultGains() {
  send(default_gains_command(axis_number_));
  GetGainsAndPeriods();
}

// Unlike the other gain commands, this one does not read the values back.
void TEngineeringFrm::ToggleHighGain() { send(toggle_high_gain_command); }

void TEngineeringFrm::StopDiagnostic() { send(engineering_diagnostic_stop); }

void TEngineeringFrm::StartEngineeringDiagnostic() {
  if (!access_.link()) return;
  // The terminal display stays on while the diagnostic runs so the cutter's output shows, and goes
  // off at the end.
  terminal(true);
  // This time-out is still in place when the method returns.
  set_reply_timeout(access_, std::chrono::minutes(10) + std::chrono::seconds(30));
  // One 30 s deadline bounds all four waits together; it is not restarted between the start text
  // and the escape.
  const Deadline limit(std::chrono::seconds(30));
  send_text(access_, engineering_diagnostic_start);
  wait_transmit_empty(access_, limit);
  wait_quiet_second(access_, limit);
  pause_until(Deadline(std::chrono::milliseconds(500)));
  send_text(access_, engineering_diagnostic_escape);
  wait_transmit_empty(access_, limit);
  wait_quiet_second(access_, limit);
  terminal(false);
}

void TEngineeringFrm::run_test(const std::string& entry) {
  // Acceleration and velocity are trimmed; the force text goes as typed.
  const std::string command = tuning_test_command(entry, accel->text().trimmed().toStdString(),
                                                  vel->text().trimmed().toStdString(),
                                                  power->text().toStdString(), axis_number_);
  // An empty command sends nothing and starts no capture.
  if (command.empty()) return;
  send(command);
  capture();
}

bool TEngineeringFrm::capture() {
  if (chart) {
    show_capture_series(*chart);
    if (chart->show_chart) chart->show_chart();
  }
  // Cleared even when there is no link, so after a failed call last_capture never holds an older
  // run.
  last_capture = CaptureReader{};
  CaptureReader& c = last_capture;
  if (!access_.link()) return false;
  const auto saved = reply_timeout(access_);
  // The first line may take first_line_wait; after any read, next_line_wait applies.
  set_reply_timeout(access_, first_line_wait);
  Deadline idle(idle_limit);
  bool ok = false;
  // Ends on the end line, on cancel or link loss (false, no message), or once idle_limit passes
  // with no non-empty line.
  while (!tool_cancelled() && access_.link()) {
    const std::string line = read_reply_line(access_, capture_line_limit);
    set_reply_timeout(access_, next_line_wait);
    if (line.empty()) {
      if (idle.expired()) {
        // The message tells whether a begin line had arrived.
        dialogs().message(c.begun() ? "No eof seen.  Try again" : "No begin seen.  Try again");
        break;
      }
      continue;
    }
    const auto took = c.take(line);
    if (took == CaptureReader::Took::ignored) {
      behind->setText(QString::fromStdString("Ignoring " + line));
    } else if (took == CaptureReader::Took::begun) {
      behind->setText(QString::fromStdString(c.behind));
    } else if (took == CaptureReader::Took::ended) {
      ok = true;
      break;
    }
    // Every non-empty line, taken or ignored, restarts the idle limit.
    idle.restart();
  }
  // The saved time-out comes back on every path out of the loop.
  set_reply_timeout(access_, saved);
  if (!ok) return false;
  scale->setText(QString::fromStdString(c.scale_text()));
  // The chart caption is the scale text, CR LF, then the behind text.
  if (chart) fill_capture(*chart, c.series(), scale->text() + "\r\n" + behind->text());
  // Lets pending events such as the chart's repaint run before returning.
  pump_events();
  return true;
}

void TEngineeringFrm::TuningEquationClick() {
  // Each click opens a new non-modal dialog that deletes itself on close.
  auto* w = new QDialog(this);
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setObjectName("TuningEquation");
  w->setWindowTitle("Tuning Equation ");
  auto* text = new QLabel(w);
  text->setTextFormat(Qt::RichText);
  text->setText(
      "<h3>Low gain</h3>"
      "<p>[(reference position &minus; actual position), sampled every 500 &micro;s] &times; <b>p1</b> (P gain)"
      "<br>+ [velocity, sampled every N PWM cycles] &times; <b>v11</b> (velocity gain)"
      "<br>= sum &times; 50 (total gain) &rarr; PWM %</p>"
      "<h3>High gain</h3>"
      "<p>[&Sigma; (reference &minus; actual) every 16 ms, limited by <b>v6</b> (integration limit)] &times; "
      "<b>v5</b> (integral gain)"
      "<br>+ [(reference &minus; actual), sampled every 500 &micro;s] &times; <b>p3</b> (P gain)"
      "<br>+ [velocity, sampled every N PWM cycles] &times; <b>p4</b> (velocity gain)"
      "<br>= sum &times; <b>p2</b> (total gain) &rarr; PWM %</p>");
  auto* l = new QVBoxLayout(w);
  l->addWidget(text);
  w->show();
}

}  // namespace zel
