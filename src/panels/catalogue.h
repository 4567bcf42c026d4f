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
std::string device_command(std::string_view name, const std::vector<std::string>& args);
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

// zelctl's --display: read `name` and return it as the panels show it in the stored units, or
// write `typed` converted to the wire form and return the reply shown the same way. Nothing
// when the catalogue does not hold `name` (or `typed` names no item of a choice); `error` says why.
std::optional<std::string> display_get(TVariableAccess& access, std::string_view name, std::string& error);
std::optional<std::string> display_set(TVariableAccess& access, std::string_view name, std::string_view typed,
                                       std::string& error);

// zelctl's "get --display NAME" and "set --display NAME VALUE": opens the link on `port` (empty:
// the stored "Port") and prints the value as the panels show it. Exit status as zelctl's:
// 0 done, 1 the reply did not end with CR, 2 usage error or a port that cannot be opened.
int display_main(const std::string& port, std::optional<int> baud, std::chrono::milliseconds timeout,
                 const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

}  // namespace zel
