#pragma once
// The cutter's device variables and commands as data: wire names, value forms, reply limits and
// the limits the program applies itself. One engine (TVariableAccess) walks the table for every
// read and write, so the panels, the settings files, the tools and zelctl convert alike.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/option.h"
#include "link/link_result.h"

namespace zel {

class TPortOut;

inline constexpr char esc_char = '\x1b';

// How a value travels and how it is shown.
enum class ValueForm {
  raw,      // shown exactly as received, sent exactly as typed
  length,   // whole wire steps of `scale` device units, shown in inch or cm
  force,    // tenths of a percent, shown as percent with one decimal
  integer,  // whole number; a reply that is not one counts as 0
  choice,   // one of `words`; on/off variables are choices too
};

struct VariableSpec {
  std::string name;  // sent exactly as it is
  ValueForm form = ValueForm::raw;
  double scale = 1.0;  // length: device units per wire step
  int decimals = 0;    // length: decimals shown
  int read_limit = 80;
  int write_limit = 80;
  // choice: wire words in item order, item captions, and the item any other reply reads as.
  std::vector<std::string> words;
  std::vector<std::string> items;
  int other_item = 0;
  std::string range_inch;  // range text shown beside the box, by the Units setting
  std::string range_cm;
  std::string caption;
  std::optional<long> min;  // limits the program applies to the wire value before writing
  std::optional<long> max;
  int shown_divisor = 1;  // integer: shown as wire / divisor (whole division), written times it
  bool comma_pair = false;  // the reply holds two values separated by a comma
  std::string y_name;       // the y variable of an x/y pair kept as two variables

  bool on_off() const { return form == ValueForm::choice && words.size() == 2 && (words[0] == "on" || words[0] == "off"); }
};

// A device command: ESC ".c" name ";" args separated by ";" ":".
struct CommandSpec {
  std::string name;
  int arguments = 0;
  int reply_limit = 80;
};

const std::vector<VariableSpec>& variable_catalogue();
const std::vector<CommandSpec>& command_catalogue();
// nullptr for a name the catalogue does not hold.
const VariableSpec* find_variable(std::string_view name);
const CommandSpec* find_command(std::string_view name);

// ----- wire forms ------------------------------------------------------------------------------
std::string read_command(std::string_view name);                           // ESC ".v" name ":"
std::string write_command(std::string_view name, std::string_view value);  // ESC ".w" name ";" value ":"
std::string write_command(std::string_view name, std::string_view x, std::string_view y);
// ESC ".w" name, then ";" and each value, ":": every value keeps its separator, an empty one too.
std::string write_values_command(std::string_view name, const std::vector<std::string>& values);
std::string device_command(std::string_view name, const std::vector<std::string>& args);
// The material table command: ESC ".wdynamicforce;" N ";" then "velocity;force in tenths;" per
// point (forces kept to 0..999 tenths) and ":". A material's profile file holds the same bytes.
std::string dynamic_table_command(const TVelocityTable& points);
// Job control: pause and continue are writes of `state`; the reset goes out without a reply.
std::string pause_command();
std::string continue_command();
// The firmware loader at 38400 baud, sent without waiting for a reply.
std::string firmware_loader_command();
inline const std::string version_command = std::string(1, esc_char) + ".a";  // no colon
inline const std::string clear_error_command = std::string(1, esc_char) + ".werror_mes:";
inline const std::string reset_command = std::string(1, esc_char) + ".r:";
inline const std::string status_command = std::string(1, esc_char) + ".e:";
inline constexpr int version_limit = 100;
inline constexpr int error_message_limit = 150;
inline constexpr int status_limit = 100;

// ----- value rules -------------------------------------------------------------------------------
// A whole number, blanks around it allowed; nothing for anything else.
std::optional<long> whole_number(std::string_view text);
// The number its leading sign and digits make (0 when there are none): "12a" is 12.
long leading_number(std::string_view text);

// The reply as the variable's box shows it (choices give their item caption).
std::string shown_text(const VariableSpec& v, std::string_view reply, bool metric);
// The wire value for what the operator typed, limits applied. Choices take an item caption or a
// wire word (any case) or an item number; nothing when the text names no item.
std::optional<std::string> wire_text(const VariableSpec& v, std::string_view typed, bool metric);
// Item of a choice for a reply.
int choice_index(const VariableSpec& v, std::string_view reply);
// A wire value kept inside the variable's limits.
long limited(const VariableSpec& v, long wire);
// Range text for the current units ("" when the variable has none).
const std::string& range_text(const VariableSpec& v, bool metric);
// A length typed, converted to wire steps and back: the nearest value the cutter can hold.
std::string normalised_length(const VariableSpec& v, std::string_view typed, bool metric);

// The current position: each part shown with 2 decimals; the parts as whole numbers.
struct PositionReading {
  bool has_comma = false;  // without a comma the boxes keep what they show
  std::string x_text, y_text;
  long x = 0, y = 0;
};
PositionReading parse_position(std::string_view reply, bool metric);

// Two whole numbers of a comma reply (0 for a part that is not one, both 0 without a comma).
struct WirePoint {
  long x = 0, y = 0;
  bool operator==(const WirePoint&) const = default;
};
WirePoint parse_comma_pair(std::string_view reply);

// Calibration constants: four one-byte cells at A, A+2, A+4, A+6, most significant first.
inline constexpr uint32_t calibration_x_address = 0x6000001Cu;
inline constexpr uint32_t calibration_y_address = 0x60000004u;

// ----- the accessors -----------------------------------------------------------------------------
// One read and one write per variable, by name. Every call is one exchange (two for a pair) on
// the link; none checks error_flag: callers that care clear it before and test it after.
class TVariableAccess {
 public:
  // With no fixed link the current host's link is used, opened first when there is none.
  explicit TVariableAccess(TPortOut* fixed_link = nullptr) : fixed_link_(fixed_link) {}
  virtual ~TVariableAccess() = default;

  // The link the next exchange will use (nullptr when none could be had).
  TPortOut* link() const;
  // One exchange; the reply line, empty when there is no link.
  std::string exchange(const std::string& command, int limit) const;
  // How the latest exchange ended (NotOpen when there was no link).
  const LinkResult& last_result() const { return last_result_; }

  // Wire level: the reply to a read, and a write of a wire value (the reply, the value now set,
  // is kept: last_reply).
  std::string read_wire(std::string_view name) const;
  std::string write_wire(std::string_view name, std::string_view value);
  std::string write_wire(std::string_view name, std::string_view x, std::string_view y);
  // Values as they are, each after its ";" (see write_values_command).
  std::string write_values(std::string_view name, const std::vector<std::string>& values);

  // Display level, by the variable's value form and the Units setting at this moment.
  std::string read_text(std::string_view name) const;
  // Returns the reply; nothing is sent when `typed` names no item of a choice.
  std::string write_text(std::string_view name, std::string_view typed);
  int read_index(std::string_view name) const;
  std::string write_index(std::string_view name, int index);
  bool read_on(std::string_view name) const;
  std::string write_on(std::string_view name, bool on);
  long read_integer(std::string_view name) const;
  std::string write_integer(std::string_view name, long value);  // limits applied

  // The value the cutter answered to the last write of `name` ("" before any).
  std::string last_reply(std::string_view name) const;

  // Status and read-only values.
  std::string read_version() const;
  std::string read_error_message() const;
  void clear_error_message() const;
  std::string read_height() const;  // 2 decimals
  PositionReading read_position() const;

  // Storing the current settings as setting n may take long: 20 s for this exchange, and the
  // previous time-out back afterwards unless `restore_timeout` is false.
  std::string write_setting(long n, bool restore_timeout = true);
  // The number as the operator typed it.
  std::string write_setting(std::string_view n, bool restore_timeout = true);

  // Non-volatile memory.
  long read_memory_cell(uint32_t address) const;
  std::string write_memory_cell(uint32_t address, long value) const;
  // A 32-bit calibration constant; up to three tries while a try leaves error_flag set.
  uint32_t read_calibration_constant(uint32_t address) const;

  // The cutter's own joystick, off while the on-screen one is shown.
  void joystick_off() const;
  void joystick_on() const;

  // A device command by name; the reply line.
  std::string run_command(std::string_view name, const std::vector<std::string>& args) const;

 private:
  // A name the catalogue does not hold is handled as a raw variable.
  VariableSpec spec(std::string_view name) const;
  void keep_reply(std::string_view name, const std::string& reply);

  TPortOut* fixed_link_;
  std::vector<std::pair<std::string, std::string>> replies_;
  mutable LinkResult last_result_;
};

// The accessors of code that has no panel object at hand (zelctl, files, tools).
TVariableAccess& variable_access();

// Gives the settings store the builder of the command its material profile files hold. Each
// program calls it once at start, before the settings are first saved.
void install_profile_command();

// zelctl's --display: read `name` and return it as the panels show it in the stored units, or
// write `typed` converted to the wire form and return the reply shown the same way. Nothing
// when the catalogue does not hold `name` (or `typed` names no item of a choice); `error` says why.
std::optional<std::string> display_get(TVariableAccess& access, std::string_view name, std::string& error);
std::optional<std::string> display_set(TVariableAccess& access, std::string_view name, std::string_view typed,
                                       std::string& error);


// ----- jog and position, for the tools that have the operator move the carriage ----------------
enum class JogAxis { x, y };
// One step of the cutter's jog distance (`jog`): ESC ".wjogx;1:", ESC ".wjogy;-1:" ...
std::string jog_command(JogAxis axis, int direction);
inline constexpr int jog_reply_limit = 10;
// One jog step as an exchange (its short reply is not used).
void jog(const TVariableAccess& access, JogAxis axis, int direction);
// The position in counts; a part that does not parse reads as 0.
WirePoint read_position_counts(const TVariableAccess& access);

// ----- calibration (diagnostic 07) and the smart mark scan: their wire forms ---------------------
// ESC ".ccalibrate;" xd ";" xm ";" yd ";" ym ":", each number in the general float text.
std::string calibrate_command(double x_drawn, double x_measured, double y_drawn, double y_measured);
// Calibrate to printer: pen down where it stands, then the moves along the printed square's
// sides (the sizes as shown in the calibration window) and back off it.
inline const std::string pen_down_here = "ap0pg0pd;";
std::string square_side_x(const std::string& x);                        // "pg0pr" x ",0;"
std::string square_side_y(const std::string& y);                        // "pr0," y ";"
std::string square_leave(const std::string& x, const std::string& y);   // "pr-" x ",-" y ",-100,0;"
// The mark scan: current position out, then the scan of an X by Y rectangle (device units).
inline const std::string mark_scan_prepare = "pg0;oc";
std::string mark_scan_command(long x, long y);  // "bj1;;fo" x "," y ";"
inline const std::string wait_command = "wa;";
inline const std::string pointer_down = "ap0pg0pupdwa;";  // the "bomb site" pointer onto the media
inline const std::string pointer_up = "appdpu;";
std::string sensor_to_corner(long x_offset, long y_offset);  // "pupr" x "," y ";"
inline constexpr int mode_reply_limit = 20;
inline constexpr int scan_prepare_limit = 100;
inline constexpr int wait_reply_limit = 80;
inline constexpr int rest_poll_limit = 500;
inline constexpr int mark_reply_limit = 200;


// ----- servo data: the motor position plot, the position stream, engineering tuning, joystick ----
// Plot blocks 32760..32763, sent as plain text: "ec" n ";" (raw reply, 1024 records of 18 bytes).
inline constexpr int motor_plot_first_block = 32760, motor_plot_blocks = 4;
inline constexpr int motor_plot_reply_limit = 18434;
std::string motor_plot_request(int block);
inline const std::string motor_stream_on = "ec32770";
inline const std::string motor_stream_off = "ec32771";
// The engineering diagnostic: entered by diagnostic 19 and a lone ESC, left by "S", ETX, " S 23 ".
inline const std::string engineering_diagnostic_start = std::string(1, esc_char) + ".cdiag_run;19:";
inline const std::string engineering_diagnostic_escape = std::string(1, esc_char);
inline const std::string engineering_diagnostic_stop = "S S 23 ";
// "S " n " " then each argument followed by a blank: S 0 4 40 .
std::string engineering_command(int n, const std::vector<std::string>& args);
// Axis numbers: Z modes 0..5, x 6, y 7.
inline constexpr int engineering_axis_x = 6, engineering_axis_y = 7;
std::string get_gains_command(int axis);                                        // "S 9 " axis " "
std::string send_gains_command(int axis, const std::vector<std::string>& gains);  // "S 6 " axis " " ...
std::string send_periods_command(int axis, const std::vector<std::string>& periods);  // "S 7 " ...
std::string save_gains_command(int axis);                                        // "S 8 " axis " "
std::string default_gains_command(int axis);                                     // "S 19 " axis " "
inline const std::string toggle_high_gain_command = "S 36 ";
inline constexpr int gains_reply_limit = 5000;
inline constexpr int capture_line_limit = 100;
// The test moves of the tuning window, by the menu entry's name; `a`, `v`, `f` and `axis` as
// the window's edits hold them. Empty for a name that is no test.
std::string tuning_test_command(std::string_view entry, const std::string& a, const std::string& v,
                                const std::string& f, int axis);
const std::vector<std::string>& tuning_test_entries();
// Joystick: slew at `speed` while held ("-" for down and right), 0 to stop.
std::string slew_command(JogAxis axis, int direction, std::string_view speed);
std::string slew_stop_command(JogAxis axis);
inline constexpr int slew_reply_limit = 10;

}  // namespace zel
