#pragma once
// The cutter's built-in diagnostics, the direct interconnect commands, the sensor and spare-port
// commands and the line-sensor sweep as data and wire text. The diagnostics menu, the sensor,
// line test and spare output windows and zelctl only bind to what is here.
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

class TPortOut;

// ----- the link as the diagnostics use it ------------------------------------------------------
// Every exchange and every plain send of the diagnostics goes through these two.
struct DiagReply {
  std::string text;
  bool complete = false;  // the line ended with CR (not a time-out, not over its limit)
  const char* status = "";  // how it ended: "CRReceived", "Timeout", "TooManyChars", "DeviceGone"...
};
DiagReply diag_exchange(TPortOut& link, const std::string& command, int limit);
void diag_send(TPortOut& link, const std::string& text);
// What the cutter sent that no exchange took: up to `length` bytes moved into `buffer` (0 when
// none wait), and a wait of at most `most` for more to arrive.
int take_received(TPortOut& link, char* buffer, int length);
bool wait_received(TPortOut& link, std::chrono::milliseconds most);
// Hands everything the cutter sends to `take` until it has been silent for `quiet` or `stop`
// says so; keeps the message loop going meanwhile. Returns how many bytes came.
size_t read_until_quiet(TPortOut& link, std::chrono::milliseconds quiet,
                        const std::function<void(std::string_view)>& take, const std::function<bool()>& stop = {});

// Typed text as it may go inside a command: printable, and unable to end the command early or
// start another one.
std::string command_safe_text(std::string_view typed);

// ----- built-in diagnostics ---------------------------------------------------------------------
// Started with one send of ESC ".cdiag_run;" n ":"; the cutter then runs it and talks through
// the terminal, so the link gets a long reply time-out.
struct DiagnosticItem {
  const char* member;    // the menu item's member name
  const char* log_line;  // written to the log when the item is clicked
  int number;
  const char* timeout;   // the link's reply time-out while it runs, "hh:mm:ss"
  bool warns = false;    // asks default_calibration_warning first; No runs nothing
};
const std::vector<DiagnosticItem>& diagnostic_items();
// The item that runs diagnostic `number`, or nullptr.
const DiagnosticItem* diagnostic_item(int number);
std::string diag_run_command(int number);
extern const QString default_calibration_warning;

// ----- direct commands -------------------------------------------------------------------------
enum class ReplyShown { none, prefixed };
struct DirectCommandItem {
  const char* member;
  const char* log_line;
  std::string command;
  int limit;
  bool terminal;              // show the terminal and turn terminal mode on before the exchange
  ReplyShown shown;
  const char* reply_prefix;   // message text before the reply ("" for the reply alone)
};
const std::vector<DirectCommandItem>& direct_command_items();

// "FO Output": its text arrives as terminal lines, so many that the terminal keeps 700 of them.
std::string fo_output_command();
inline constexpr int fo_output_max_lines = 700;

// ----- interconnect sensors --------------------------------------------------------------------
struct SensorItem {
  const char* variable;
  const char* text;   // shown before the reading
  const char* label;  // the sensor window's label
};
const std::vector<SensorItem>& sensor_items();
inline constexpr int sensor_reply_limit = 100;
std::string sensor_command(const SensorItem& item);
// One pass over the eight sensors in order: each is exchanged and `shown(index, text + reply,
// whether the reply was complete)` follows at once. `go_on`, asked before every exchange, ends
// the pass early (returns false).
bool read_sensor_pass(TPortOut& link, const std::function<void(size_t, const std::string&, bool)>& shown,
                      const std::function<bool()>& go_on = {});

// ----- calibration constants -------------------------------------------------------------------
// "Calibration Constants x=.. y=..\r\nEncoder Counts/inch  x = x/34 y=y/22".
std::string calibration_constants_text(uint32_t x, uint32_t y);
// The encoder counts per inch the constants stand for.
struct EncoderCounts {
  uint32_t x = 0, y = 0;
};
EncoderCounts encoder_counts(uint32_t x, uint32_t y);

// ----- calibration square ----------------------------------------------------------------------
struct SquareUnits {
  const char* default_size;
  const char* word;
  double device_per_unit;
};
SquareUnits square_units(bool metric);
inline constexpr double square_smallest_size = 0.02;
// The HPGL that draws an X by Y device-unit rectangle, lifts the pen X + 1/8 inch past it and
// advances the page.
std::string calibration_square_text(double x, double y);

// ----- line sensor test ------------------------------------------------------------------------
enum class SweepDirection { plus_x = 0, minus_x, plus_y, minus_y };
// A relative move of `amount` device units along the direction (negative: back), then a wait.
std::string sweep_move(SweepDirection d, long amount);
struct SweepPlan {
  long readings = 0;  // one per device unit of the length, made even
  long half = 0;      // moved back first; reading i is at i - half
  long step = 0;      // device units between readings
};
SweepPlan sweep_plan(double move_length_inch, double step_size);
std::string interline_command(std::string_view intensity);
std::string jog_one_command();
inline const std::string sweep_return = "pa0,0;";
inline constexpr int move_reply_limit = 10;
inline constexpr int interline_reply_limit = 100;
inline constexpr int intensity_sweep_steps = 81;  // intensities 0, 4, ... 320
inline constexpr int intensity_sweep_increment = 4;

// ----- spare output port -----------------------------------------------------------------------
std::string spare_out_command(unsigned word);
inline constexpr int spare_reply_limit = 100;
// The input word a reply holds; nothing when it is no whole number.
std::optional<unsigned> spare_input_word(std::string_view reply);

}  // namespace zel
