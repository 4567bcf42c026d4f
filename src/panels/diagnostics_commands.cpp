/*
 * Builds the wire text for the cutter's diagnostics, direct interconnect commands, sensor reads,
 * calibration output and line-sensor sweep, and carries diagnostic traffic over a TPortOut. The
 * tables are function-local statics built on first call, so their command strings are made by
 * write_command and read_command once and live for the whole program. A command-and-reply exchange
 * goes through diag_exchange, which folds the link's result and its cancel state into a DiagReply.
 * Output that no exchange took is drained by read_until_quiet, which keeps the port marked busy
 * and the event loop turning until the cutter falls silent. The typed line-sensor intensity is
 * filtered by command_safe_text before it joins a command.
 */
#include "panels/diagnostics_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/units.h"
#include "base/utils.h"
#include "link/port_out.h"
#include "panels/catalogue.h"
#include "platform/deadline.h"
#include "platform/event_pump.h"

namespace zel {

// ----- the link -------------------------------------------------------------------------------

DiagReply diag_exchange(TPortOut& link, const std::string& command, int limit) {
  DiagReply r;
  // The reply text is kept even when the exchange failed, so callers can show a partial line next
  // to its status.
  const LinkResult result = link.send_command(command, limit);
  r.text = result.reply;
  // A reply that arrived whole still counts as incomplete if the operator cancelled meanwhile, so
  // a cancelled pass is not taken as good data.
  r.complete = result.ok() && !link.cancelling();
  r.status = reply_ending_name(result.outcome);
  return r;
}

void diag_send(TPortOut& link, const std::string& text) { link.send_string(text); }

int take_received(TPortOut& link, char* buffer, int length) { return link.read_bytes(buffer, length); }

bool wait_received(TPortOut& link, std::chrono::milliseconds most) { return link.wait_input(most); }

size_t read_until_quiet(TPortOut& link, std::chrono::milliseconds quiet,
                        const std::function<void(std::string_view)>& take, const std::function<bool()>& stop) {
  TSerial::BusyScope busy(link);  // the idle close must not shut the port while the cutter talks
  // Counts every byte handed to take, including bytes that arrive after stop or cancel has been
  // asked but before the loop checks again.
  size_t total = 0;
  // The silence deadline starts now, so a cutter that sends nothing at all ends the read after one
  // quiet period.
  Deadline silence(quiet);
  char buffer[4096];
  // Cancel and stop are checked before each read, so either one ends the loop within one wait
  // slice even while data keeps flowing.
  while (!link.cancelling() && !(stop && stop())) {
    const int n = take_received(link, buffer, static_cast<int>(sizeof buffer));
    // Any data restarts the silence timer: the read ends only after quiet has passed with no byte
    // at all, not quiet after the first byte.
    if (n > 0) {
      total += static_cast<size_t>(n);
      silence.restart();
      if (take) take(std::string_view(buffer, static_cast<size_t>(n)));
      pump_events();
      continue;
    }
    // Only an empty read can end on silence; a steady stream keeps the loop going until cancel or
    // stop.
    if (silence.expired()) break;
    // The wait is bounded by the 20 ms slice so the loop comes back to check cancel, stop and the
    // deadline even if no byte arrives.
    wait_received(link, silence.slice(std::chrono::milliseconds(20)));
    pump_events();
  }
  return total;
}

std::string command_safe_text(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    const auto u = static_cast<unsigned char>(c);
    // Drops control bytes, every byte outside printable ASCII (so each byte of a multi-byte UTF-8
    // character), and ':' and ';'. For example "12;ab:" becomes "12ab"; an all-control input gives
    // an empty string.
    if (u < 0x20 || u > 0x7e || c == ':' || c == ';') continue;
    out += c;
  }
  return out;
}

// ----- built-in diagnostics ---------------------------------------------------------------------

const std::vector<DiagnosticItem>& diagnostic_items() {
  // Each number appears once, so diagnostic_item finds at most one entry per number; only
  // diagnostic 8 sets warns.
  static const std::vector<DiagnosticItem> table = {
      {"ConfidenceTest02Menu", "Confidence Test 02 Menu Click", 2, "00:10:00"},
      {"DefaultCalibration08Menu", "Default Calibration Menu Click", 8, "00:10:00", true},
      {"DacRampTestOpenRelay12Menu", "Dac Ramp Test Open Relay 12 Menu Click", 12, "00:10:00"},
      {"DacRampTestClosedRelay16Menu", "Dac Ramp Test Closed Relay 16 Menu Click", 16, "00:10:00"},
      {"VelocityFeedbackSetup17Menu", "Velocity Feedback Menu Click", 17, "00:10:00"},
      {"LineSensor211", "Line Sensor 21 Menu Click", 21, "00:10:30"},
      {"ReedSwitch24Menu", "Reed Switch 24 Menu Click", 24, "00:10:00"},
      {"LEDandHEXDisplay29Menu", "Led and Hex Display 29 Menu Click", 29, "00:10:00"},
      {"ButtonDiagnostic31Menu", "Button Diagnostic 31 Menu Click", 31, "00:10:00"},
      {"FlagPosition34Menu", "Flag Position 34 Menu Click", 34, "00:10:00"},
      {"LiftLowerContinuous37Menu", "Lift Lower Continuous 37 Menu Click", 37, "00:10:00"},
      {"LiftLowerDemand38Menu", "Lift Lower Demand 38 Menu Click", 38, "00:10:00"},
      {"DefaultGains48Menu", "Default Gains 48 Menu Click", 48, "00:10:00"},
      {"FlagandForceSetup49Menu", "Flag and Force Setup 49 Menu Click", 49, "00:10:00"},
      {"MotorBalance51Menu", "Motor Balance 51 Menu Click", 51, "00:10:00"},
      {"ManualZero1", "Manual Zero 52 Menu Click", 52, "00:10:00"},
      {"FlagSetup58Menu", "Flag setup 58 Menu Click", 58, "00:10:00"},
      {"LabelMode1", "Set label mode 64 Menu Click", 64, "00:10:00"},
  };
  return table;
}

const DiagnosticItem* diagnostic_item(int number) {
  // Linear search in table order; the returned pointer stays valid for the whole program because
  // the table is static.
  for (const auto& d : diagnostic_items())
    if (d.number == number) return &d;
  return nullptr;
}

// The number is sent in decimal text as given; no check that it is in the table.
std::string diag_run_command(int number) { return device_command("diag_run", {std::to_string(number)}); }

const QString default_calibration_warning = QStringLiteral(
    "Warning: running diagnostic 8 (default calibration) will default the\r\n"
    "calibration constants to the nominal tolerances of the mechananical parts\r\n"
    "in the cutter.  This will erase any calibrate (07) and will change the\r\n"
    "the size of cut objects.  After running this diagnostic you will need to\r\n"
    "recalibrate the cutter using calibrate (07) diagnostic.\r\n"
    "Are you sure you want to run diagnostic 8 (default calibration)?");

// ----- direct commands ---------------------------------------------------------------------------

const std::vector<DirectCommandItem>& direct_command_items() {
  using R = ReplyShown;
  // Each entry's limit caps the reply length for its exchange; only the dynamic-interconnect read
  // leaves the terminal off, and the three reads with a non-empty prefix show it before the reply.
  static const std::vector<DirectCommandItem> table = {
      {"ResetServiceLoopSensor", "Reset Service Loop Sensor Click", write_command("interresetsensor", ""), 100, true,
       R::none, ""},
      {"SupplyMotorOff", "Supply Motor Off Click", write_command("intersupply", "0"), 100, true, R::none, ""},
      {"SupplyMotorOn", "Supply Motor On Click", write_command("intersupply", "1"), 100, true, R::none, ""},
      {"TakeupMotorOff", "Takeup Motor Off Click", write_command("intertakeup", "0"), 100, true, R::none, ""},
      {"TakeupMotorOn", "Takeup Motor On Click", write_command("intertakeup", "1"), 100, true, R::none, ""},
      {"SetRev2high1", "set rev2 high", write_command("rev2set", "1"), 100, true, R::prefixed, "High rev2 = "},
      {"SetRev2low1", "set rev2 low", write_command("rev2set", "0"), 100, true, R::prefixed, "Low rev2 = "},
      {"GetBoardRev1", "Get Board Rev", read_command("rev2get"), 100, true, R::prefixed, "Board Rev = "},
      {"DynamicInterconnectPresent1", "Dynamic Interconnect Present Click", read_command("dynampresent"), 100, false,
       R::prefixed, ""},
      {"PWMAmplifierStatus1", "PWM Amplifer Status Click", read_command("ampstatus"), 80, true, R::prefixed, ""},
  };
  return table;
}

// A read that carries an argument: the cutter starts its output with it.
std::string fo_output_command() { return read_command("fooutput;1"); }

// ----- interconnect sensors ----------------------------------------------------------------------

const std::vector<SensorItem>& sensor_items() {
  // The order here is the index passed to read_sensor_pass's callback, which the sensor window
  // matches to each label.
  static const std::vector<SensorItem> table = {
      {"intertop", "Top sensor ", "Label1"},
      {"intermiddle", "Middle sensor ", "Label2"},
      {"interbottom", "Bottom sensor ", "Label3"},
      {"intertoptake", "Top takeup sensor (LOOP) ", "Label4"},
      {"intermidtake", "Middle takeup sensor (FILL) ", "Label5"},
      {"interbottomtake", "Bottom takeup sensor (TAKEUP ON) ", "Label6"},
      {"interline", "Line Sensor ", "Label7"},
      {"interreed", "Reed Switch ", "Label8"},
  };
  return table;
}

std::string sensor_command(const SensorItem& item) { return read_command(item.variable); }

bool read_sensor_pass(TPortOut& link, const std::function<void(size_t, const std::string&, bool)>& shown,
                      const std::function<bool()>& go_on) {
  const auto& items = sensor_items();
  for (size_t i = 0; i < items.size(); ++i) {
    // go_on is asked before every sensor, including the first, so a stop before the pass returns
    // false without any exchange.
    if (go_on && !go_on()) return false;
    const DiagReply r = diag_exchange(link, sensor_command(items[i]), sensor_reply_limit);
    // Incomplete replies are still shown, with complete false, and the pass goes on to the next
    // sensor rather than ending.
    if (shown) shown(i, items[i].text + r.text, r.complete);
  }
  return true;
}

// ----- calibration constants ---------------------------------------------------------------------

EncoderCounts encoder_counts(uint32_t x, uint32_t y) { return {x / 34, y / 22}; }

std::string calibration_constants_text(uint32_t x, uint32_t y) {
  // Integer division truncates: x = 3410 and y = 2200 give counts 100 and 100.
  const EncoderCounts counts = encoder_counts(x, y);
  return "Calibration Constants x=" + std::to_string(x) + " y=" + std::to_string(y) + "\r\n" +
         "Encoder Counts/inch  x = " + std::to_string(counts.x) + " y=" + std::to_string(counts.y);
}

// ----- calibration square ------------------------------------------------------------------------

SquareUnits square_units(bool metric) {
  // Each branch pairs a default size with its unit word and the device units per unit for the same
  // system.
  if (metric) return {"25", "cm", device_units_per(true)};
  return {"10", "inches", device_units_per(false)};
}

std::string calibration_square_text(double x, double y) {
  // X is written with format_general while Y, the return move and the lift distance use
  // format_fixed with no decimals, so a fractional X keeps its decimals only in the first drawn
  // edge.
  return "BJ5;\r\n\r\nPUPA0,0PRPD" + format_general(x) + ",0 " + "0," + format_fixed(0, y) + " " +
         format_fixed(0, -x) + ",0" + "PA0,0;" + "\r\n" + "PRPU" + format_fixed(0, x + 127) + ",0;" + "\r\n" +
         "PG0;" + "\r\n" + "\r\n";
}

// ----- line sensor test --------------------------------------------------------------------------

std::string sweep_move(SweepDirection d, long amount) {
  // Negative amounts work too: amount -5 makes a the text "-5" and minus "5".
  const std::string a = std::to_string(amount), minus = std::to_string(-amount);
  switch (d) {
    case SweepDirection::plus_x: return "pr" + a + ",0wa;";
    case SweepDirection::minus_x: return "pr" + minus + ",0wa;";
    case SweepDirection::plus_y: return "pr0," + a + "wa;";
    case SweepDirection::minus_y: return "pr0," + minus + "wa;";
  }
  // Reached only for a value outside the four enumerators, which yields no move.
  return {};
}

SweepPlan sweep_plan(double move_length_inch, double step_size) {
  SweepPlan p;
  // Bounded so that a mistyped length cannot overflow; Stop ends a long sweep anyway.
  const double n = std::trunc(move_length_inch * device_units_per_inch);
  // A non-finite product such as a NaN length gives 0 readings; otherwise the count is clamped to
  // plus or minus 1e9 before the cast so it fits a long.
  p.readings = std::isfinite(n) ? static_cast<long>(std::clamp(n, -1e9, 1e9)) : 0;
  // An odd count is raised by one, so 101 becomes 102 and half is 51; a negative odd count such as
  // -3 becomes -2.
  if (p.readings % 2 != 0) ++p.readings;
  p.half = p.readings / 2;
  // Adding 0.5 and truncating rounds a positive step half up: 2.4 gives 2 and 2.5 gives 3.
  const double s = std::trunc(step_size + 0.5);
  p.step = std::isfinite(s) ? static_cast<long>(std::clamp(s, -1e9, 1e9)) : 0;
  return p;
}

std::string interline_command(std::string_view intensity) {
  // The typed intensity is filtered before it joins the command, so a ';' or ':' typed into the
  // box is dropped rather than sent.
  return write_command("interline", command_safe_text(intensity));
}

// Fixed text; jog_one_command builds the same string on every call.
std::string jog_one_command() { return write_command("jog", "1"); }

// ----- spare output port ---------------------------------------------------------------------------

std::string spare_out_command(unsigned word) { return write_command("spareout", std::to_string(word)); }

std::optional<unsigned> spare_input_word(std::string_view reply) {
  const auto n = whole_number(reply);
  // Replies that are not a whole number, are negative, or exceed 0xFFFFFFFF give nothing, so the
  // cast never wraps.
  if (!n || *n < 0 || *n > 0xFFFFFFFFL) return std::nullopt;
  return static_cast<unsigned>(*n);
}

}  // namespace zel
