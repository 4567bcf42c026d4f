/*
 * Builds the cutter's variable and command tables once, frames names and values into escape-led
 * wire strings, and converts between typed text and wire values according to each variable's value
 * form. TVariableAccess joins these pieces: a read or write looks up the spec by name, frames the
 * command, and runs one exchange on the link, whose outcome is kept in last_result_. Writes also
 * keep the reply under the variable's name. The display-level calls put wire_text in front of a
 * write and shown_text after a read, using the Units setting at the moment of the call. The
 * remaining free functions mostly build text for jogging, calibration, mark scans and the
 * engineering diagnostic; only jog sends its own.
 */
#include "panels/catalogue.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "link/link_host.h"
#include "link/port_out.h"
#include "base/log_output.h"
#include "base/units.h"
#include "base/option.h"
#include "base/utils.h"

namespace zel {

namespace {

using F = ValueForm;

// Words are the exact wire forms and items the captions at the same index, so choice_index and
// typed_item can map between them by position.
const std::vector<std::string> on_off_words{"on", "off"};
const std::vector<std::string> on_off_items{"On", "Off"};
// Item n is the caption shown for wire value n of the scan-direction integers, which
// scan_direction limits to 0..3 to stay inside these four entries.
const std::vector<std::string> scan_direction_items{"+X, +Y", "+X, -Y", "-X, + Y", "-X, -Y"};

// Every other field keeps the VariableSpec default: 80-character limits, scale 1, no min or max,
// divisor 1.
VariableSpec spec_of(std::string name, ValueForm form) {
  VariableSpec v;
  v.name = std::move(name);
  v.form = form;
  return v;
}

// `other_item` is the index any reply that matches no word reads as; `words` and `items` must have
// the same length for that index and typed_item's result to be usable in both.
VariableSpec choice(std::string name, std::vector<std::string> words, std::vector<std::string> items, int other_item,
                    std::string caption = {}, int read_limit = 80, int write_limit = 80) {
  VariableSpec v = spec_of(std::move(name), F::choice);
  v.words = std::move(words);
  v.items = std::move(items);
  v.other_item = other_item;
  v.caption = std::move(caption);
  v.read_limit = read_limit;
  v.write_limit = write_limit;
  return v;
}

// On/off variables are two-word choices whose any-other reply reads as Off.
VariableSpec on_off(std::string name, std::string caption) {
  // Other item 1 makes any unexpected reply show as Off; the write reply is limited to 10
  // characters.
  return choice(std::move(name), on_off_words, on_off_items, 1, std::move(caption), 80, 10);
}

// `scale` is device units per wire step and `decimals` the places shown; the two range texts are
// shown by the Units setting.
VariableSpec length(std::string name, double scale, int decimals, std::string inch = {}, std::string cm = {},
                    std::string caption = {}) {
  VariableSpec v = spec_of(std::move(name), F::length);
  v.scale = scale;
  v.decimals = decimals;
  v.range_inch = std::move(inch);
  v.range_cm = std::move(cm);
  v.caption = std::move(caption);
  return v;
}

// A line-sensor length in device units with its limits; `y` names the pair's second variable.
VariableSpec sensor_length(std::string name, long lo, long hi, std::string y = {}) {
  // Scale 1 and three decimals; the min/max are in wire units and are applied by length_wire
  // before a write.
  VariableSpec v = length(std::move(name), 1, 3);
  v.min = lo;
  v.max = hi;
  v.y_name = std::move(y);
  return v;
}

// A raw variable shows one range text whatever the units, so both range fields get the same
// string.
VariableSpec raw(std::string name, std::string range = {}, std::string caption = {}, int read_limit = 80) {
  VariableSpec v = spec_of(std::move(name), F::raw);
  v.read_limit = read_limit;
  v.range_inch = v.range_cm = std::move(range);
  v.caption = std::move(caption);
  return v;
}

// Force values are tenths of a percent on the wire; only one range text is needed because percent
// does not depend on units.
VariableSpec force(std::string name, std::string range, std::string caption) {
  VariableSpec v = spec_of(std::move(name), F::force);
  v.range_inch = v.range_cm = std::move(range);
  v.caption = std::move(caption);
  return v;
}

// An unset bound leaves that side open, so limited passes the value through unchanged on that
// side.
VariableSpec integer(std::string name, std::optional<long> lo = {}, std::optional<long> hi = {}, int write_limit = 80) {
  VariableSpec v = spec_of(std::move(name), F::integer);
  v.min = lo;
  v.max = hi;
  v.write_limit = write_limit;
  return v;
}

VariableSpec scan_direction(std::string name) {
  // Items make shown_text print a caption instead of the number, and make wire_text accept a
  // caption, a word or an item number.
  VariableSpec v = integer(std::move(name), 0, 3);
  v.items = scan_direction_items;
  return v;
}

// The table is searched linearly by name, so a name added twice would be shadowed by its first
// entry.
std::vector<VariableSpec> make_variables() {
  std::vector<VariableSpec> t;
  auto add = [&t](VariableSpec v) { t.push_back(std::move(v)); };

  // Cutting and tool.
  add(force("force", "1 - 100.0 %", "Force"));
  add(raw("downspeed", "1 - 100 %", "Draw Speed"));
  add(raw("upspeed", "1 - 100 %", "Move Speed"));
  add(length("offset", 1, 3, "0.001 - 0.100 inch", "0.0025 - 0.254 cm", "Knife Offset"));
  add(length("holedistance", 10, 3, "0.01 - 1 inch", "0.025 - 2.54 cm", "Hole Distance"));
  add(length("tearsize", 1, 3, "0.008 - 0.1 inch", "0.02 - 0.254 cm", "Tear Size"));
  add(raw("minangle", "1 - 35 degrees", "Minimum Angle"));
  add(raw("acceleration", "1 - 16    8 feet / sec / sec", "Acceleration"));
  add(raw("loadspeed", "1 - 66 %", "Load Speed"));
  add(length("loadlength", 1, 0, "1 - 100 inch", "3 - 254 cm", "Load Length"));
  {
    // add takes its argument by value, so the spec is copied in and can then be renamed for maxvel
    // and added again with the same range.
    VariableSpec v = integer("minvel");
    v.range_inch = v.range_cm = "1 - 100 %";
    v.caption = "Min Speed Label Mode";
    add(v);
    v.name = "maxvel";
    v.caption = "Max Speed Label Mode";
    add(v);
  }
  add(on_off("allowspeed", "Allow Auto Speed Change"));
  add(force("rubberscratchforce", "1-10.0 %", "Rubber Scratch Force"));
  add(raw("rubberbackupmultiplier", "0-40 mills / radian", "Rubber Backup Multiplier"));
  add(length("rubberbackupoffset", 1, 3, "0.001 - 0.040 inch", "0.0025 - 0.101 cm", "Rubber Backup Offset"));
  add(raw("rubberminimumangle", "6-45 degrees", "Rubber Minimum Angle"));
  add(length("rubbershortvector", 1, 3, "0.001 - 0.010 inch", "0.0025 - 0.0254 cm", "Max Motion Vector Length"));
  add(force("stencilforce", "10.0-100.0 %", "Stencil Force"));
  add(length("anticipationvinyl", 0.0625, 5, "0 - 0.012 inch", "0 - 0.031 cm", "Anticipation Vinyl"));
  add(length("anticipationrubber", 0.0625, 5, "0.0007 - 0.012 inch", "0.0016 - 0.031 cm", "Anticipation Rubber"));

  // State and mode.
  add(choice("mode", {"cut", "draw", "pounce"}, {"Cut", "Draw", "Pounce"}, 2, " Mode", 20, 20));
  add(choice("state", {"unload", "pause", "ready"}, {"Unload", "Pause", "Ready"}, 2, " State ", 20, 20));
  add(choice("coordsys", {"lx", "ly", "c", "cr"}, {"Long X", "Long Y", "Center", "Rotate 180"}, 3, {}, 20, 20));
  add(choice("speedres", {"1", "10"}, {"1 - 100 %", "1 - 1000 %"}, 0, {}, 80, 10));
  add(on_off("override", " Cad Override "));
  add(on_off("serviceloop", "Service Loop"));
  add(raw("setting", "1 - 6"));

  // Options.
  add(on_off("oldoh", " Autocad OH Command"));
  add(on_off("autofo", " Auto SmartMark Scan "));
  add(on_off("expandmode", " Expand Mode "));
  add(choice("language", {"hpgl", "gerber", "dmpl"}, {"Hpgl", "Gerber", "Dmpl"}, 0, " Language ", 80, 10));
  add(on_off("media_height_sensor", " Media Heght Sensor "));
  add(on_off("highresolution", " High Resolution Force "));
  add(on_off("origin_offset", " Auto Origin Offset "));
  add(raw("model", {}, " Model "));
  add(choice("joyoffset", {"exclude", "include"}, {"exclude", "include"}, 0, " Joystick Knife Offset "));

  // Read-only and status.
  add(raw("error_message", {}, "Last Saved Error Message", error_message_limit));
  {
    // v is reused: the reassignment resets every field before position is set to a 100-character
    // comma pair.
    VariableSpec v = length("height", 1, 2, {}, {}, "Media Height");
    v.read_limit = 20;
    add(v);
    v = length("position", 1, 2, {}, {}, "Position (X, Y)");
    v.read_limit = 100;
    v.comma_pair = true;
    add(v);
  }
  add(raw("dynamicforce"));

  // Line sensor.
  add(sensor_length("scansensorxoffset", -4064, 4064, "scansensoryoffset"));
  add(sensor_length("scansensoryoffset", -4064, 4064));
  add(sensor_length("scanxoffset", -1016, 1016, "scanyoffset"));
  add(sensor_length("scanyoffset", -1016, 1016));
  add(sensor_length("scanoriginxoffset", -29464, 29464, "scanoriginyoffset"));
  add(sensor_length("scanoriginyoffset", -29464, 29464));
  add(sensor_length("scanmovebetween", -3048, 3048));
  add(sensor_length("scanlength", 10, 1016));
  {
    // Shown as wire/10 with whole division: a reply of 35 shows 3; a typed 3 goes out as 30, and a
    // typed 5 becomes 50 and is limited to 40.
    VariableSpec v = integer("scanvelocity", 1, 40);
    v.shown_divisor = 10;
    add(v);
    // Comma pair: shown_text prints both whole numbers, for example "3,-4" as "3, -4", and
    // display_set refuses to write it.
    v = integer("sensorsize", -50, 50);
    v.comma_pair = true;
    add(v);
  }
  add(integer("target", 0, 255));
  add(scan_direction("scandirection"));
  add(scan_direction("scalescandirection"));
  add(scan_direction("skewscandirection"));
  add(sensor_length("scalexscanoffset", -1016, 1016, "scaleyscanoffset"));
  add(sensor_length("scaleyscanoffset", -1016, 1016));
  add(sensor_length("scalextargetlocation", 0, 304800, "scaleytargetlocation"));
  add(sensor_length("scaleytargetlocation", 0, 60960));
  add(sensor_length("skewxscanoffset", -1016, 1016, "skewyscanoffset"));
  add(sensor_length("skewyscanoffset", -1016, 1016));
  add(sensor_length("skewxtargetlocation", 0, 304800, "skewytargetlocation"));
  add(sensor_length("skewytargetlocation", 0, 60960));
  add(choice("skewpoint", {"off", "on"}, {"Off", "On"}, 0, {}, 80, 10));
  add(raw("linelength"));
  add(raw("linepercent"));

  // Jog and joystick.
  add(length("jog", 1, 3, {}, {}, "Jog Distance"));
  add(integer("joyslew", 1, 96));
  // Write replies of the jog and joystick variables are limited to 10 characters.
  for (const char* name : {"jogx", "jogy", "joyx", "joyy"}) add(integer(name, {}, {}, 10));
  add(raw("joystick"));

  // Interface and diagnostic.
  for (const char* name : {"intersupply", "intertakeup", "interresetsensor", "interline", "fooutput", "rev2set",
                           "ampstatus", "spareout"})
    add(raw(name));
  for (const char* name : {"intertop", "intermiddle", "interbottom", "intertoptake", "intermidtake",
                           "interbottomtake", "interreed", "rev2get", "dynampresent"})
    add(raw(name, {}, {}, 100));
  // interline is both written (the intensity) and read (the reading).
  std::find_if(t.begin(), t.end(), [](const VariableSpec& v) { return v.name == "interline"; })->read_limit = 100;
  return t;
}

// Each entry is name, argument count and reply limit; run_command uses 80 for a name not listed.
std::vector<CommandSpec> make_commands() {
  return {
      {"loadsetup", 1, 80}, {"diag_run", 1, 80},  {"d", 2, 80},         {"w", 3, 80},
      {"calibrate", 4, 80}, {"dump_mem", 2, 80}, {"load38400", 1, 80},
  };
}

// For example, esc_dot('v') followed by "force" and ":" gives ESC ".vforce:".
std::string esc_dot(char kind) { return std::string{esc_char, '.', kind}; }

// The cast to unsigned char keeps isspace defined for bytes above 127.
std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool same_caseless(std::string_view a, std::string_view b) {
  // Both sides are decoded as UTF-8 and compared without regard to case, so "on" matches the item
  // "On".
  return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
             .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
}

// An index into a choice's items for typed text: a caption, a wire word or an item number.
std::optional<int> typed_item(const VariableSpec& v, std::string_view typed) {
  // Captions are tried first, then wire words, then an item number. For speedres, "10" matches
  // word 1 before any number test, while "0" matches neither list and is taken as item 0.
  const std::string t = trimmed(typed);
  for (size_t i = 0; i < v.items.size(); ++i)
    if (same_caseless(t, v.items[i])) return static_cast<int>(i);
  for (size_t i = 0; i < v.words.size(); ++i)
    if (same_caseless(t, v.words[i])) return static_cast<int>(i);
  if (auto n = whole_number(t); n && *n >= 0 && *n < static_cast<long>(v.items.size())) return static_cast<int>(*n);
  return std::nullopt;
}

std::string length_wire(const VariableSpec& v, std::string_view typed, bool metric) {
  std::string wire = display_to_device_text(typed, metric, v.scale);
  // Only spec entries with a bound are parsed back: a wire text that is not a whole number counts
  // as 0, and the value is clamped, so scanlength turns 2000 into 1016 and 0 into 10.
  if (v.min || v.max) wire = std::to_string(limited(v, whole_number(wire).value_or(0)));
  return wire;
}

}  // namespace

const std::vector<VariableSpec>& variable_catalogue() {
  // Built on the first call; the language makes this initialisation happen once even with
  // concurrent callers, and the pointers find_variable returns stay valid afterwards.
  static const std::vector<VariableSpec> table = make_variables();
  return table;
}

const std::vector<CommandSpec>& command_catalogue() {
  static const std::vector<CommandSpec> table = make_commands();
  return table;
}

const VariableSpec* find_variable(std::string_view name) {
  // A linear scan with an exact, case-sensitive name match.
  for (const auto& v : variable_catalogue())
    if (v.name == name) return &v;
  return nullptr;
}

const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : command_catalogue())
    if (c.name == name) return &c;
  return nullptr;
}

std::string read_command(std::string_view name) { return esc_dot('v') + std::string(name) + ":"; }

// Joins name and value with ";" and ends with ":", for example ESC ".wforce;500:".
std::string write_command(std::string_view name, std::string_view value) {
  // A write without a value ("interresetsensor") has no separator either.
  if (value.empty()) return esc_dot('w') + std::string(name) + ":";
  return esc_dot('w') + std::string(name) + ";" + std::string(value) + ":";
}

std::string write_command(std::string_view name, std::string_view x, std::string_view y) {
  // ESC ".w" name ";" x ";" y ":" with no conversion of either part.
  return esc_dot('w') + std::string(name) + ";" + std::string(x) + ";" + std::string(y) + ":";
}

std::string write_values_command(std::string_view name, const std::vector<std::string>& values) {
  std::string s = esc_dot('w') + std::string(name);
  // An empty string still adds its ";", which is how dynamic_table_command gets its trailing ";:".
  for (const auto& v : values) s += ";" + v;
  return s + ":";
}

std::string dynamic_table_command(const TVelocityTable& points) {
  // The point count goes first. For one point at velocity 20 and force 12.3 the values become "1",
  // "20", "123", "" and the command is ESC ".wdynamicforce;1;20;123;:".
  std::vector<std::string> values{std::to_string(points.size())};
  for (const TVelocityPower& p : points) {
    values.push_back(std::to_string(p.velocity));
    // Force times ten is clamped to 0..999 before formatting, so 150 % goes out as 999.
    values.push_back(format_fixed(0, std::clamp(p.force * 10.0, 0.0, 999.0)));
  }
  values.emplace_back();  // the command ends in ";:"
  return write_values_command("dynamicforce", values);
}

std::string pause_command() { return write_command("state", "pause"); }

std::string continue_command() { return write_command("state", "ready"); }

// ESC ".cload38400;1:" through device_command.
std::string firmware_loader_command() { return device_command("load38400", {"1"}); }

std::string device_command(std::string_view name, const std::vector<std::string>& args) {
  // For example, device_command("d", {"0", "24"}) gives ESC ".cd;0;24:".
  std::string s = esc_dot('c') + std::string(name);
  for (const auto& a : args) s += ";" + a;
  return s + ":";
}

std::optional<long> whole_number(std::string_view text) {
  // After trimming, an optional sign and one or more digits are required: " 42 " gives 42, "+" or
  // "4.0" gives nothing.
  const std::string t = trimmed(text);
  if (t.empty()) return std::nullopt;
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (size_t k = i; k < t.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
  // errno is cleared first, so an ERANGE here can only come from this strtol and marks an
  // out-of-range number as nothing.
  errno = 0;
  const long v = std::strtol(t.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

long leading_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Digits stop being added once another one could pass LONG_MAX, so a long digit run gives a
    // truncated value rather than overflowing.
    if (v > (LONG_MAX - 9) / 10) break;
    v = v * 10 + (text[i] - '0');
  }
  return negative ? -v : v;
}

long limited(const VariableSpec& v, long wire) {
  // The lower bound is checked first; with min 10 and max 1016, 5 gives 10 and 2000 gives 1016.
  if (v.min && wire < *v.min) wire = *v.min;
  if (v.max && wire > *v.max) wire = *v.max;
  return wire;
}

int choice_index(const VariableSpec& v, std::string_view reply) {
  // Integer variables use their clamped value as the index, which for the scan directions stays
  // inside the four items.
  if (v.form == ValueForm::integer) {
    const long n = whole_number(reply).value_or(0);
    return static_cast<int>(limited(v, n));
  }
  // Replies are matched exactly and case-sensitively against the wire words; anything else, an
  // empty reply included, gives other_item, so a state reply other than unload or pause reads as
  // Ready.
  for (size_t i = 0; i < v.words.size(); ++i)
    if (reply == v.words[i]) return static_cast<int>(i);
  return v.other_item;
}

const std::string& range_text(const VariableSpec& v, bool metric) { return metric ? v.range_cm : v.range_inch; }

std::string shown_text(const VariableSpec& v, std::string_view reply, bool metric) {
  if (v.comma_pair) {
    // A length pair is shown with two decimals per part and as empty text without a comma. Any
    // other pair prints two whole numbers, with 0 for a part that does not parse.
    if (v.form == ValueForm::length) {
      const PositionReading p = parse_position(reply, metric);
      return p.has_comma ? p.x_text + ", " + p.y_text : std::string();
    }
    const WirePoint p = parse_comma_pair(reply);
    return std::to_string(p.x) + ", " + std::to_string(p.y);
  }
  switch (v.form) {
    case ValueForm::raw:
      return std::string(reply);
    case ValueForm::length:
      return scaled_device_text(reply, metric, v.decimals, v.scale);
    case ValueForm::force:
      return tenths_to_percent_text(reply);
    case ValueForm::integer: {
      const long n = whole_number(reply).value_or(0);
      // With items, the caption of the clamped index is returned; otherwise the value is divided
      // by shown_divisor with whole division.
      if (!v.items.empty()) return v.items[static_cast<size_t>(choice_index(v, reply))];
      return std::to_string(n / v.shown_divisor);
    }
    case ValueForm::choice:
      // Any reply outside the words maps to other_item, so the lookup stays inside items as long
      // as other_item is a valid index.
      return v.items[static_cast<size_t>(choice_index(v, reply))];
  }
  return std::string(reply);
}

std::optional<std::string> wire_text(const VariableSpec& v, std::string_view typed, bool metric) {
  switch (v.form) {
    case ValueForm::raw:
      return std::string(typed);
    case ValueForm::length:
      return length_wire(v, typed, metric);
    case ValueForm::force:
      return percent_to_tenths_text(typed);
    case ValueForm::integer: {
      // A choice-like integer sends its item index as the number, clamped to its min and max.
      if (!v.items.empty()) {
        auto i = typed_item(v, typed);
        if (!i) return std::nullopt;
        return std::to_string(limited(v, *i));
      }
      long n;
      // A whole number is used as is; other text goes through parse_number and is rounded, so
      // "2.6" becomes 3 before it is multiplied by shown_divisor and clamped.
      if (auto w = whole_number(typed)) n = *w;
      else n = std::lround(parse_number(typed));
      return std::to_string(limited(v, n * v.shown_divisor));
    }
    case ValueForm::choice: {
      auto i = typed_item(v, typed);
      if (!i) return std::nullopt;
      // The index from typed_item counts over items and over words, so it names a word as long as
      // both lists have the same length.
      return v.words[static_cast<size_t>(*i)];
    }
  }
  return std::string(typed);
}

std::string normalised_length(const VariableSpec& v, std::string_view typed, bool metric) {
  // The conversion goes to wire steps and back, so the result is the value the cutter will
  // actually hold.
  return shown_text(v, length_wire(v, typed, metric), metric);
}

PositionReading parse_position(std::string_view reply, bool metric) {
  PositionReading p;
  // The split is at the first comma. Without one, has_comma stays false with empty texts and zero
  // counts, and callers keep what they already show.
  const size_t comma = reply.find(',');
  if (comma == std::string_view::npos) return p;
  p.has_comma = true;
  const std::string_view xs = reply.substr(0, comma), ys = reply.substr(comma + 1);
  p.x_text = scaled_device_text(xs, metric, 2, 1);
  p.y_text = scaled_device_text(ys, metric, 2, 1);
  // Each count is 0 when its part is not a whole number, even though its text was still produced.
  p.x = whole_number(xs).value_or(0);
  p.y = whole_number(ys).value_or(0);
  return p;
}

WirePoint parse_comma_pair(std::string_view reply) {
  const size_t comma = reply.find(',');
  // "-5,12" gives {-5, 12}, "3,x" gives {3, 0}, and text without a comma gives {0, 0}.
  if (comma == std::string_view::npos) return {};
  return {whole_number(reply.substr(0, comma)).value_or(0), whole_number(reply.substr(comma + 1)).value_or(0)};
}

// ----- TVariableAccess -------------------------------------------------------------------------

TPortOut* TVariableAccess::link() const { return fixed_link_ ? fixed_link_ : ensure_link(); }

std::string TVariableAccess::exchange(const std::string& command, int limit) const {
  TPortOut* l = link();
  // last_result_ is mutable so that const reads can still record how their exchange ended; without
  // a link the reply is the one a NotOpen failure carries.
  last_result_ = l ? l->send_command(command, limit) : LinkResult::failure(Outcome::NotOpen);
  return last_result_.reply;
}

VariableSpec TVariableAccess::spec(std::string_view name) const {
  // A copy is returned. An unknown name becomes a raw spec with 80-character limits instead of
  // being refused.
  if (const VariableSpec* v = find_variable(name)) return *v;
  return spec_of(std::string(name), ValueForm::raw);
}

void TVariableAccess::keep_reply(std::string_view name, const std::string& reply) {
  // At most one entry per name: an earlier reply is overwritten in place, otherwise a new pair is
  // appended.
  for (auto& [n, r] : replies_)
    if (n == name) {
      r = reply;
      return;
    }
  replies_.emplace_back(std::string(name), reply);
}

std::string TVariableAccess::last_reply(std::string_view name) const {
  for (const auto& [n, r] : replies_)
    if (n == name) return r;
  return {};
}

std::string TVariableAccess::read_wire(std::string_view name) const {
  return exchange(read_command(name), spec(name).read_limit);
}

std::string TVariableAccess::write_wire(std::string_view name, std::string_view value) {
  std::string reply = exchange(write_command(name, value), spec(name).write_limit);
  keep_reply(name, reply);
  return reply;
}

std::string TVariableAccess::write_wire(std::string_view name, std::string_view x, std::string_view y) {
  std::string reply = exchange(write_command(name, x, y), spec(name).write_limit);
  keep_reply(name, reply);
  return reply;
}

std::string TVariableAccess::write_values(std::string_view name, const std::vector<std::string>& values) {
  std::string reply = exchange(write_values_command(name, values), spec(name).write_limit);
  keep_reply(name, reply);
  return reply;
}

std::string TVariableAccess::read_text(std::string_view name) const {
  return shown_text(spec(name), read_wire(name), metric_units());
}

std::string TVariableAccess::write_text(std::string_view name, std::string_view typed) {
  const auto wire = wire_text(spec(name), typed, metric_units());
  if (!wire) return {};
  return write_wire(name, *wire);
}

// The reply is mapped through choice_index, so an unexpected reply gives other_item rather than an
// error.
int TVariableAccess::read_index(std::string_view name) const { return choice_index(spec(name), read_wire(name)); }

std::string TVariableAccess::write_index(std::string_view name, int index) {
  const VariableSpec v = spec(name);
  // Integer forms go through write_integer and its clamping. For a choice, an index outside the
  // words sends nothing and returns an empty string.
  if (v.form == ValueForm::integer) return write_integer(name, index);
  if (index < 0 || index >= static_cast<int>(v.words.size())) return {};
  return write_wire(name, v.words[static_cast<size_t>(index)]);
}

// Only the exact reply "on" counts as on; any other reply, an empty one included, reads as off.
bool TVariableAccess::read_on(std::string_view name) const { return read_wire(name) == "on"; }

std::string TVariableAccess::write_on(std::string_view name, bool on) { return write_wire(name, on ? "on" : "off"); }

long TVariableAccess::read_integer(std::string_view name) const { return whole_number(read_wire(name)).value_or(0); }

std::string TVariableAccess::write_integer(std::string_view name, long value) {
  return write_wire(name, std::to_string(limited(spec(name), value)));
}

std::string TVariableAccess::read_version() const { return exchange(version_command, version_limit); }

std::string TVariableAccess::read_error_message() const { return read_wire("error_message"); }

void TVariableAccess::clear_error_message() const { exchange(clear_error_command, error_message_limit); }

std::string TVariableAccess::read_height() const { return read_text("height"); }

PositionReading TVariableAccess::read_position() const { return parse_position(read_wire("position"), metric_units()); }

std::string TVariableAccess::write_setting(long n, bool restore_timeout) {
  return write_setting(std::to_string(n), restore_timeout);
}

std::string TVariableAccess::write_setting(std::string_view n, bool restore_timeout) {
  TPortOut* l = link();
  if (!l) return {};
  // The previous time-out is saved before the 20-second one is set for the store.
  const auto previous = l->timeout();
  l->set_timeout(std::chrono::seconds(20));
  std::string reply = write_wire("setting", n);
  // The link may have been replaced while the exchange let the message loop run.
  if (restore_timeout && link() == l) l->set_timeout(previous);
  return reply;
}

long TVariableAccess::read_memory_cell(uint32_t address) const {
  // Diagnostic command "d" with first argument 0 and the address; a reply that is not a whole
  // number reads as 0.
  return whole_number(run_command("d", {"0", std::to_string(address)})).value_or(0);
}

std::string TVariableAccess::write_memory_cell(uint32_t address, long value) const {
  return run_command("w", {"0", std::to_string(address), std::to_string(value)});
}

uint32_t TVariableAccess::read_calibration_constant(uint32_t address) const {
  uint32_t value = 0;
  // Each try clears the error flag and rebuilds the value from zero. A try ends the loop when the
  // flag stays clear or the link has changed; after three tries the last value is returned as it
  // is.
  for (int attempt = 0; attempt < 3; ++attempt) {
    TPortOut* l = link();
    if (!l) return 0;
    l->clear_error_flag();
    value = 0;
    // Cells at A, A+2, A+4 and A+6 are combined most significant first: cells 0x12, 0x34, 0x56 and
    // 0x78 give 0x12345678.
    for (uint32_t k = 0; k < 4; ++k) value = value * 256u + static_cast<uint32_t>(read_memory_cell(address + 2 * k));
    if (link() != l || !l->error_flag()) break;
  }
  return value;
}

void TVariableAccess::joystick_off() const { exchange(write_command("joystick", "toff"), 80); }

void TVariableAccess::joystick_on() const { exchange(write_command("joystick", "ton"), 80); }

std::string TVariableAccess::run_command(std::string_view name, const std::vector<std::string>& args) const {
  // The reply limit comes from the command table, or 80 for a name not listed.
  const CommandSpec* c = find_command(name);
  return exchange(device_command(name, args), c ? c->reply_limit : 80);
}

TVariableAccess& variable_access() {
  // A single shared instance with no fixed link, so each exchange uses link(), which falls back to
  // ensure_link.
  static TVariableAccess access;
  return access;
}

void install_profile_command() { set_profile_command(&dynamic_table_command); }

std::optional<std::string> display_get(TVariableAccess& access, std::string_view name, std::string& error) {
  const VariableSpec* v = find_variable(name);
  if (!v) {
    error = "unknown variable " + std::string(name);
    return std::nullopt;
  }
  // The spec is looked up directly so that unknown names are refused here, not treated as raw.
  return shown_text(*v, access.read_wire(name), metric_units());
}

std::optional<std::string> display_set(TVariableAccess& access, std::string_view name, std::string_view typed,
                                       std::string& error) {
  const VariableSpec* v = find_variable(name);
  if (!v) {
    error = "unknown variable " + std::string(name);
    return std::nullopt;
  }
  // write_wire with a single value cannot carry a pair, so a comma-pair variable is refused before
  // anything is sent.
  if (v->comma_pair) {
    error = std::string(name) + " holds two values; write it without --display";
    return std::nullopt;
  }
  const bool metric = metric_units();
  const auto wire = wire_text(*v, typed, metric);
  if (!wire) {
    // The message lists the item captions that were accepted, each in quotes.
    error = "\"" + std::string(typed) + "\" is not one of the items of " + std::string(name) + ":";
    for (const auto& item : v->items) error += " \"" + item + "\"";
    return std::nullopt;
  }
  // The reply is shown in the same units that were used to convert the typed value.
  return shown_text(*v, access.write_wire(name, *wire), metric);
}

// ----- jog and position --------------------------------------------------------------------------

std::string jog_command(JogAxis axis, int direction) {
  // Only the sign of direction counts: negative sends "-1", and zero or positive sends "1".
  return write_command(axis == JogAxis::x ? "jogx" : "jogy", direction < 0 ? "-1" : "1");
}

void jog(const TVariableAccess& access, JogAxis axis, int direction) {
  access.exchange(jog_command(axis, direction), jog_reply_limit);
}

WirePoint read_position_counts(const TVariableAccess& access) {
  const PositionReading p = access.read_position();
  return {p.x, p.y};
}

// ----- calibration and the mark scan --------------------------------------------------------------

std::string calibrate_command(double x_drawn, double x_measured, double y_drawn, double y_measured) {
  // The arguments go out in the order x drawn, x measured, y drawn, y measured.
  return device_command("calibrate", {format_general(x_drawn), format_general(x_measured), format_general(y_drawn),
                                      format_general(y_measured)});
}

std::string square_side_x(const std::string& x) { return "pg0pr" + x + ",0;"; }

std::string square_side_y(const std::string& y) { return "pr0," + y + ";"; }

std::string square_leave(const std::string& x, const std::string& y) { return "pr-" + x + ",-" + y + ",-100,0;"; }

// For example, x 100 and y 200 give "bj1;;fo100,200;".
std::string mark_scan_command(long x, long y) { return "bj1;;fo" + std::to_string(x) + "," + std::to_string(y) + ";"; }

std::string sensor_to_corner(long x_offset, long y_offset) {
  return "pupr" + std::to_string(x_offset) + "," + std::to_string(y_offset) + ";";
}


// ----- servo data ------------------------------------------------------------------------------

std::string motor_plot_request(int block) { return "ec" + std::to_string(block) + ";"; }

std::string engineering_command(int n, const std::vector<std::string>& args) {
  // Every argument is followed by a blank, so get_gains_command(6) gives "S 9 6 ".
  std::string s = "S " + std::to_string(n) + " ";
  for (const auto& a : args) s += a + " ";
  return s;
}

std::string get_gains_command(int axis) { return engineering_command(9, {std::to_string(axis)}); }
std::string save_gains_command(int axis) { return engineering_command(8, {std::to_string(axis)}); }
std::string default_gains_command(int axis) { return engineering_command(19, {std::to_string(axis)}); }

std::string send_gains_command(int axis, const std::vector<std::string>& gains) {
  std::vector<std::string> args{std::to_string(axis)};
  args.insert(args.end(), gains.begin(), gains.end());
  return engineering_command(6, args);
}

std::string send_periods_command(int axis, const std::vector<std::string>& periods) {
  std::vector<std::string> args{std::to_string(axis)};
  args.insert(args.end(), periods.begin(), periods.end());
  return engineering_command(7, args);
}

namespace {
// entry is the menu name matched exactly, n the engineering command number, args the argument
// layout, and zmode the Z mode inserted by av_zmode.
struct TuningTest {
  const char* entry;
  int n;
  enum Args { av, av_zmode, av_axis, av_6 } args;
  int zmode;
};
const std::vector<TuningTest>& tuning_tests() {
  // Names are compared case-sensitively, so "up left" (25) and "Up Left" (29) are separate tests.
  static const std::vector<TuningTest> t = {
      {"xshoot", 0, TuningTest::av, 0},
      {"yshoot", 1, TuningTest::av, 0},
      {"Integration error", 2, TuningTest::av, 0},
      {"Circle", 18, TuningTest::av, 0},
      {"z force mode", 21, TuningTest::av_zmode, 0},
      {"Z pen down slow", 21, TuningTest::av_zmode, 1},
      {"Z pen down fast", 21, TuningTest::av_zmode, 2},
      {"Z pen up slow", 21, TuningTest::av_zmode, 3},
      {"Z pen up fast", 21, TuningTest::av_zmode, 4},
      {"Z keep pen up", 21, TuningTest::av_zmode, 5},
      {"Diamond", 22, TuningTest::av, 0},
      {"Closure total - read x error = cyan", 24, TuningTest::av, 0},
      {"up left", 25, TuningTest::av, 0},
      {"up right", 26, TuningTest::av, 0},
      {"down right", 27, TuningTest::av, 0},
      {"down left", 28, TuningTest::av, 0},
      {"Up Left", 29, TuningTest::av, 0},
      {"Up Right", 30, TuningTest::av, 0},
      {"Down Right", 31, TuningTest::av, 0},
      {"Down Left", 32, TuningTest::av, 0},
      {"Set dac to max", 33, TuningTest::av_axis, 0},
      {"xy plot", 34, TuningTest::av_6, 0},
      {"x only", 37, TuningTest::av_axis, 0},
      {"y only", 38, TuningTest::av_axis, 0},
  };
  return t;
}
}  // namespace

const std::vector<std::string>& tuning_test_entries() {
  // The names are collected once, in table order, on the first call.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& t : tuning_tests()) n.push_back(t.entry);
    return n;
  }();
  return names;
}

std::string tuning_test_command(std::string_view entry, const std::string& a, const std::string& v,
                                const std::string& f, int axis) {
  for (const auto& t : tuning_tests()) {
    if (entry != t.entry) continue;
    switch (t.args) {
      case TuningTest::av: return engineering_command(t.n, {a, v});
      // For example, "Z pen down fast" with a "4", v "40" and f "2" gives "S 21 4 40 2 2 ".
      case TuningTest::av_zmode: return engineering_command(t.n, {a, v, std::to_string(t.zmode), f});
      case TuningTest::av_axis: return engineering_command(t.n, {a, v, std::to_string(axis)});
      // "xy plot" always passes axis 6 and ignores the axis argument: "S 34 " a " " v " 6 ".
      case TuningTest::av_6: return engineering_command(t.n, {a, v, "6"});
    }
  }
  return {};
}

std::string slew_command(JogAxis axis, int direction, std::string_view speed) {
  // A negative direction puts "-" before the speed: x, -1 and "20" give ESC ".wjoyx;-20:".
  return write_command(axis == JogAxis::x ? "joyx" : "joyy", (direction < 0 ? "-" : "") + std::string(speed));
}

// Writing 0 to the same joystick variable stops the slew on that axis.
std::string slew_stop_command(JogAxis axis) { return write_command(axis == JogAxis::x ? "joyx" : "joyy", "0"); }

}  // namespace zel
