#include "shell/diagnostics_menu.h"

#include <QLabel>
#include <QPointer>
#include <cmath>
#include <memory>
#include <optional>

#include "base/log_output.h"
#include "base/option.h"
#include "base/units.h"
#include "base/utils.h"
#include "link/port_out.h"
#include "panels/catalogue.h"
#include "panels/diagnostics_commands.h"
#include "panels/sensor_tests.h"
#include "platform/deadline.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "shell/main_form.h"
#include "shell/main_progress.h"

namespace zel {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

void log_click(const char* line) {
  if (*line) log_output().write(line, true, true);
}

// "&Open Com Port" when there is no link yet; the link (which may have failed to open).
TPortOut* ensure(TMainFrm& m) {
  if (!m.link()) m.OpenMenuClick();
  return m.link();
}

void terminal_on(TMainFrm& m) {
  m.TerminalMenuClick();
  m.set_terminal_mode(true);
}

void run_diagnostic(QPointer<TMainFrm> m, const DiagnosticItem& d) {
  log_click(d.log_line);
  if (d.warns && !dialogs().yes_no(default_calibration_warning)) return;
  if (!m || !ensure(*m)) return;
  terminal_on(*m);
  // The long time-out lets later exchanges wait while the diagnostic runs on the cutter.
  if (TPortOut* l = m->link()) {
    l->set_timeout(time_text_ms(d.timeout));
    diag_send(*l, diag_run_command(d.number));
  }
}

void run_direct_command(QPointer<TMainFrm> m, const DirectCommandItem& c) {
  log_click(c.log_line);
  if (!m || !ensure(*m)) return;
  if (c.terminal) terminal_on(*m);
  TPortOut* l = m->link();
  if (!l) return;
  const DiagReply r = diag_exchange(*l, c.command, c.limit);
  if (c.shown == ReplyShown::prefixed) dialogs().message(QString::fromLatin1(c.reply_prefix) + q(r.text));
}

void fo_output(QPointer<TMainFrm> m) {
  if (!m || !ensure(*m)) return;
  m->ClearLogMenuClick();
  m->TerminalMenuClick();
  m->set_terminal_mode(true);
  if (TPortOut* l = m->link()) {
    l->set_max_lines(fo_output_max_lines);  // the long output stays visible
    diag_send(*l, fo_output_command());
  }
}

void read_calibration_constants() {
  log_click("Read Calibration Constants Menu Click");
  TVariableAccess access;
  TPortOut* l = access.link();
  const uint32_t x = access.read_calibration_constant(calibration_x_address);
  const bool x_failed = access.link() == l && l && l->error_flag();
  const uint32_t y = access.read_calibration_constant(calibration_y_address);
  // Zeros from a cutter that did not answer would read as real constants.
  if (!l || x_failed || (access.link() == l && l->error_flag())) {
    dialogs().message("An error occurred reading the calibration constants from the cutter.", {},
                      Dialogs::Kind::Error);
    return;
  }
  dialogs().message(q(calibration_constants_text(x, y)));
}

void calibration_square(QPointer<TMainFrm> m) {
  if (!m || !ensure(*m)) return;
  terminal_on(*m);
  const SquareUnits u = square_units(metric_units());
  auto ask = [&u](const char* what) -> std::optional<double> {
    const auto answer = dialogs().input("Calibration Square Size", QString(what) + " size in " + u.word, u.default_size);
    if (!answer) return std::nullopt;
    const double size = parse_number(*answer);
    if (!(std::fabs(size) >= square_smallest_size)) return std::nullopt;
    return size;
  };
  const auto x = ask("X (media movement)");
  if (!x) return;
  const auto y = ask("Y (knife movement)");
  if (!y || !m) return;
  if (TPortOut* l = m->link()) diag_send(*l, calibration_square_text(*x * u.device_per_unit, *y * u.device_per_unit));
}

// Fills the sensor window while it is visible. Every exchange lets the message loop run, so
// "Close and Stop" is seen before the next one; each pass then waits out its minimum length in
// the message loop too.
void sensor_loop(QPointer<TMainFrm> m, QPointer<TZelSensorForm> form) {
  auto go_on = [&] { return m && form && form->isVisible() && !m->closing(); };
  TPortOut* first = m->link();
  std::optional<std::chrono::milliseconds> restore;
  if (first && first->timeout() > sensor_loop_timeout) {
    restore = first->timeout();
    first->set_timeout(sensor_loop_timeout);
  }
  while (go_on()) {
    TPortOut* l = m->link();
    if (!l) break;
    if (l->timeout() > sensor_loop_timeout) l->set_timeout(sensor_loop_timeout);
    const Deadline pass(sensor_loop_pass);
    const bool whole = read_sensor_pass(
        *l,
        [&](size_t i, const std::string& text, bool) {
          if (form) form->label(i)->setText(q(text));
        },
        go_on);
    if (!whole) break;
    // A port that will not open would be tried again and again, flooding the log; the
    // operator was told it could not be opened.
    if (m && m->link() == l && !l->is_open()) break;
    while (go_on() && !pass.expired()) pump_events_for(pass.slice(std::chrono::milliseconds(20)));
    pump_events();
  }
  if (restore && m && m->link() == first) first->set_timeout(*restore);
}

}  // namespace

void attach_diagnostics_menu(TMainFrm& main) {
  QPointer<TMainFrm> m(&main);
  for (const DiagnosticItem& d : diagnostic_items()) main.attach(d.member, [m, &d] { run_diagnostic(m, d); });
  for (const DirectCommandItem& c : direct_command_items())
    main.attach(c.member, [m, &c] { run_direct_command(m, c); });
  main.attach("FOOutputDebug1", [m] { fo_output(m); });
  main.attach("ReadCalibrationConstantsMenu", [] { read_calibration_constants(); });
  main.attach("CalibrationSquareOutput1", [m] { calibration_square(m); });

  auto running = std::make_shared<bool>(false);
  main.attach("ReadLoopSensors", [m, running] {
    log_click("read loop Sensors Click");
    if (!m || !ensure(*m)) return;
    terminal_on(*m);
    QPointer<TZelSensorForm> form = qobject_cast<TZelSensorForm*>(m->window("TZelSensorForm"));
    if (!form) return;
    form->show();
    form->raise();
    // Clicked again while the loop runs further up the stack: that loop goes on filling it.
    if (*running) return;
    struct Running {
      bool& flag;
      explicit Running(bool& f) : flag(f) { flag = true; }
      ~Running() { flag = false; }
    } in_loop(*running);
    sensor_loop(m, form);
  });

  if (auto* memory = qobject_cast<TMemoryForm*>(main.window("TMemoryForm"))) {
    auto* progress = new MainProgressWindow(main);
    memory->progress = progress;
    QObject::connect(memory, &QObject::destroyed, [progress] { delete progress; });
    memory->terminal_mode_off = [m] {
      if (m) m->set_terminal_mode(false);
    };
  }
}

}  // namespace zel
