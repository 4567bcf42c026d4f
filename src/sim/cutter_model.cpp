/*
 * Simulates a cutter's serial command interpreter: feed takes the bytes the host sends, runs each
 * through a small parser state machine (plain text, ESC, ESC ".", body) and returns the reply
 * chunks to send back. Escape commands go by their kind letter to the read, write, command or
 * control handler, and plain text goes to an "S n" engineering reader or a light HPGL reader that
 * follows the pen; each finished input is recorded in a bounded log of Received entries.
 * Variables, stored settings, a byte memory holding the calibration constants, motor gains and
 * fault switches are shared state under one mutex: public accessors take it, while the handlers
 * and *_locked helpers expect it held. While the firmware loader is active it takes every byte,
 * and while "state" is "pause" plain bytes are held and replayed at the end of the first feed call
 * that finds the pause lifted.
 */
#include "sim/cutter_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace zel::sim {

namespace {

// ESC (27) opens every escape command; on its own, before a byte other than ".", it is logged as a
// control entry.
constexpr char kEsc = 27;

// The catalogue with the values a freshly powered cutter answers. Lengths are device units
// (1/1016 inch) divided by the variable's scale; forces are tenths of a percent.
struct VarDefault {
  const char* name;
  const char* value;
};
// Read by default_variables both at power-up and for diagnostic 43; a name missing from the
// variable table is answered with an empty line by reads and writes.
constexpr VarDefault kCatalogue[] = {
    // cutting and tool
    {"force", "250"}, {"downspeed", "50"}, {"upspeed", "80"}, {"offset", "25"},
    {"holedistance", "10"}, {"tearsize", "20"}, {"minangle", "15"}, {"acceleration", "8"},
    {"loadspeed", "33"}, {"loadlength", "10160"}, {"minvel", "10"}, {"maxvel", "100"},
    {"allowspeed", "off"}, {"rubberscratchforce", "50"}, {"rubberbackupmultiplier", "20"},
    {"rubberbackupoffset", "10"}, {"rubberminimumangle", "20"}, {"rubbershortvector", "5"},
    {"stencilforce", "600"}, {"anticipationvinyl", "32"}, {"anticipationrubber", "64"},
    // state and mode
    {"mode", "cut"}, {"state", "ready"}, {"coordsys", "lx"}, {"speedres", "1"},
    {"override", "off"}, {"serviceloop", "on"}, {"setting", "1"},
    // options
    {"oldoh", "off"}, {"autofo", "off"}, {"expandmode", "off"}, {"language", "hpgl"},
    {"media_height_sensor", "on"}, {"highresolution", "off"}, {"origin_offset", "off"},
    {"model", "ZC24"}, {"joyoffset", "exclude"},
    // read-only and status
    {"error_message", "E12 Y axis position error"}, {"height", "24384"}, {"position", "0,0"},
    {"dynamicforce", "0"},
    // line sensor
    {"scansensorxoffset", "0"}, {"scansensoryoffset", "0"}, {"scanxoffset", "0"},
    {"scanyoffset", "0"}, {"scanoriginxoffset", "0"}, {"scanoriginyoffset", "0"},
    {"scanmovebetween", "0"}, {"scanlength", "400"}, {"scanvelocity", "200"},
    {"sensorsize", "10,10"}, {"target", "3"}, {"scandirection", "0"},
    {"scalescandirection", "1"}, {"skewscandirection", "2"}, {"scalexscanoffset", "0"},
    {"scaleyscanoffset", "0"}, {"scalextargetlocation", "24384"},
    {"scaleytargetlocation", "0"}, {"skewxscanoffset", "0"}, {"skewyscanoffset", "0"},
    {"skewxtargetlocation", "0"}, {"skewytargetlocation", "24384"}, {"skewpoint", "off"},
    {"linelength", "100"}, {"linepercent", "50"},
    // jog and joystick
    {"jog", "10"}, {"joyslew", "48"}, {"jogx", "0"}, {"jogy", "0"}, {"joyx", "0"},
    {"joyy", "0"}, {"joystick", "ton"},
    // interface and diagnostic
    {"intersupply", "0"}, {"intertakeup", "0"}, {"interresetsensor", "0"},
    {"intertop", "0"}, {"intermiddle", "1"}, {"interbottom", "0"}, {"intertoptake", "0"},
    {"intermidtake", "1"}, {"interbottomtake", "0"}, {"interline", "884"}, {"interreed", "1"},
    {"fooutput", "0"}, {"rev2set", "0"}, {"rev2get", "0"}, {"ampstatus", "0"},
    {"dynampresent", "0"}, {"spareout", "0"},
};

// Variables the cutter reports but does not let the line change.
const std::set<std::string> kReadOnly = {
    "height", "position", "error_message", "rev2get", "ampstatus", "dynampresent",
    "intertop", "intermiddle", "interbottom", "intertoptake", "intermidtake",
    "interbottomtake", "interreed"};

// What one stored setting (ESC ".wsetting;n:" / ESC ".cloadsetup;n:") holds.
const char* const kSettingVars[] = {
    "force", "downspeed", "upspeed", "offset", "holedistance", "tearsize", "minangle",
    "acceleration", "loadspeed", "loadlength", "minvel", "maxvel", "allowspeed",
    "rubberscratchforce", "rubberbackupmultiplier", "rubberbackupoffset",
    "rubberminimumangle", "rubbershortvector", "stencilforce", "anticipationvinyl",
    "anticipationrubber", "mode", "coordsys", "speedres", "override", "serviceloop",
    "dynamicforce"};

// Factory calibration: the tools divide the x constant by 34 and the y constant by 22 and
// by the model's base value, so these read back as a scale of 1.000 for a base of 8000.
constexpr uint32_t kDefaultCalX = 34u * 8000u;
constexpr uint32_t kDefaultCalY = 22u * 8000u;

// Always returns at least one part: "" gives {""} and "a;;b;" gives {"a", "", "b", ""}, the empty
// last part being what finish_escape pops as a trailing separator.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
}

// Inverse of split for a list of parts; an empty list gives an empty string.
std::string join(const std::vector<std::string>& v, char sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += sep;
    s += v[i];
  }
  return s;
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Whole number or nothing: the cutter ignores arguments it cannot read.
std::optional<long long> to_integer(std::string_view s) {
  std::string t = trim(s);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  // The whole trimmed text must be read: "12" gives 12, while "12x" and "x" give nothing.
  if (end == t.c_str() || *end != '\0') return std::nullopt;
  return v;
}

std::optional<double> to_real(std::string_view s) {
  std::string t = trim(s);
  if (t.empty()) return std::nullopt;
  // A comma is taken as the decimal point, so "1,5" reads as 1.5; infinities and NaN are rejected.
  std::replace(t.begin(), t.end(), ',', '.');
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

// Starts in the power-up state; reset_locked runs without the mutex, as nothing else can reach the
// object during construction.
CutterModel::CutterModel() { reset_locked(); }

std::map<std::string, std::string> CutterModel::default_variables() {
  std::map<std::string, std::string> m;
  for (const auto& v : kCatalogue) m[v.name] = v.value;
  return m;
}

void CutterModel::reset_locked() {
  vars_ = default_variables();
  // Slots 1 to kStoredSettings each copy the current setting variables and differ only in force:
  // slot n gets 200 + 50n, e.g. 250 for slot 1 (the catalogue default) and 300 for slot 2.
  for (int n = 1; n <= kStoredSettings; ++n) {
    auto& s = stored_settings_[n];
    for (const char* name : kSettingVars) s[name] = vars_[name];
    // Each stored setting is a different material; setting 1 is the one in use at power-up.
    s["force"] = std::to_string(200 + 50 * n);
  }
  // A recognisable pattern, so a reader that is off by one cell notices.
  for (int i = 0; i < kMemoryCells; ++i) memory_[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
  // Written after the pattern, so the calibration bytes overwrite the pattern in the cells they
  // occupy.
  write32_locked(kCalXAddress, kDefaultCalX);
  write32_locked(kCalYAddress, kDefaultCalY);
  for (int a = 0; a < kAxes; ++a) default_gains_locked(a);
}

void CutterModel::default_gains_locked(int axis) {
  gains_[axis].resize(kGains);
  periods_[axis].resize(kPeriods);
  // Fixed, axis-dependent starting values: axis 0 gain 1 is 10 + 17 = 27, axis 1 gain 0 is 10 + 5
  // = 15; periods cycle through 4 to 11.
  for (int i = 0; i < kGains; ++i) gains_[axis][i] = 10 + (i * 17 + axis * 5) % 200;
  for (int i = 0; i < kPeriods; ++i) periods_[axis][i] = 4 + (i + axis) % 8;
}

// ---------------------------------------------------------------------------------------------
// Line input

std::vector<std::string> CutterModel::feed(std::string_view bytes) {
  // Replies are collected under the lock and returned, so the caller sends them once this chunk
  // has been fully parsed.
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  // The time of the first byte ever fed is kept for the timed vanish fault; it is set once and not
  // reset here.
  if (!bytes.empty() && !first_byte_at_) first_byte_at_ = std::chrono::steady_clock::now();
  for (char c : bytes) {
    // A cutter that has gone takes nothing more in.
    if (faults_.vanish_after > 0 && bytes_fed_ >= faults_.vanish_after) break;
    // Once vanished, the rest of this chunk and every later one is dropped without being counted;
    // e.g. vanish_after 100 with chunks of 60 accepts 60, then 40 of the next, then nothing.
    if (faults_.vanish_after_time.count() > 0 && std::chrono::steady_clock::now() - *first_byte_at_ >= faults_.vanish_after_time) break;
    ++bytes_fed_;
    consume(c, out);
  }
  // After the chunk, held bytes are replayed if the pause has been lifted and the parser sits
  // between commands.
  release_held_locked(out);
  return out;
}

std::string CutterModel::feed_joined(std::string_view bytes) {
  std::string s;
  for (auto& chunk : feed(bytes)) s += chunk;
  return s;
}

void CutterModel::consume(char c, std::vector<std::string>& out) {
  // The loader comes before all parsing, including any owed line end.
  if (loader_.active()) {
    loader_byte(c, out);
    return;
  }
  if (swallow_line_end_) {
    // The program ends every short command with CR; that CR belongs to the command, not to
    // the job data. A terminal may add LF as well.
    swallow_line_end_ = false;
    if (c == '\r') {
      swallow_lf_ = true;
      return;
    }
    if (c == '\n') return;
  }
  // An LF right after a swallowed CR is dropped once; any other byte is parsed as usual.
  if (swallow_lf_) {
    swallow_lf_ = false;
    if (c == '\n') return;
  }

  switch (parse_) {
    case Parse::plain:
      // Held data keeps its place ahead of newer data until it has been worked off.
      if (c != kEsc && (paused_ || !held_.empty())) {
        // ESC is never held, so escape commands, such as a write of "state", still arrive and can
        // lift the pause while job data waits.
        held_ += c;
        return;
      }
      if (c == kEsc) {
        // Text in progress is closed before the escape, so text and command keep their order in
        // the log.
        if (!text_.empty()) finish_text(out);
        parse_ = Parse::escape;
        return;
      }
      // Counts plain bytes as they are parsed; held bytes are counted when they are replayed
      // through here.
      ++job_bytes_;
      if (c == ';' || c == '\r' || c == '\n') {
        // The ";" stays in the text so the HPGL reader sees the instruction end; CR and LF close
        // the text without being kept.
        if (c == ';') text_ += c;
        finish_text(out);
      } else {
        text_ += c;
        // Text with no terminator is cut at kMaxText and handled in pieces.
        if (text_.size() >= kMaxText) finish_text(out);
      }
      return;

    case Parse::escape:
      if (c == '.') {
        parse_ = Parse::dot;
        return;
      }
      // Repeated ESCs collapse: only the ESC before a byte other than "." or ESC logs the
      // leave-prompt entry.
      if (c == kEsc) return;
      {
        // A lone ESC: diagnostics take it as "leave this prompt".
        Received r;
        r.kind = Received::Kind::control;
        r.raw = std::string(1, kEsc);
        log(std::move(r));
      }
      parse_ = Parse::plain;
      // A line end after a lone ESC is taken with it; any other byte is parsed again as plain
      // input.
      if (c == '\r' || c == '\n') return;
      consume(c, out);
      return;

    case Parse::dot:
      // The kind letter is case-insensitive, so ESC ".V" and ESC ".v" both read.
      kind_ = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      body_.clear();
      if (kind_ == 'a') {
        // ESC ".a" has no colon; the CR after it still belongs to it.
        finish_escape(out);
        parse_ = Parse::after_a;
        return;
      }
      // A kind letter followed directly by ":" or a line end is a command with an empty body; only
      // ":" owes a following line end.
      if (c == ':' || c == '\r' || c == '\n') {
        finish_escape(out);
        parse_ = Parse::plain;
        swallow_line_end_ = (c == ':');
        return;
      }
      parse_ = Parse::body;
      return;

    case Parse::after_a:
      parse_ = Parse::plain;
      // After ESC ".a", a ":" owes a line end like any other command, a CR owes an LF, and any
      // other byte is parsed afresh.
      if (c == ':') {
        swallow_line_end_ = true;
        return;
      }
      if (c == '\r') {
        swallow_lf_ = true;
        return;
      }
      if (c == '\n') return;
      consume(c, out);
      return;

    case Parse::body:
      if (c == ':') {
        finish_escape(out);
        parse_ = Parse::plain;
        swallow_line_end_ = true;
      } else if (c == '\r' || c == '\n') {
        // Commands that end in ";" are closed by the line end.
        finish_escape(out);
        parse_ = Parse::plain;
        // Only a CR can be followed by an LF that belongs to the same line end.
        if (c == '\r') swallow_lf_ = true;
      } else if (c == kEsc) {
        // An ESC inside a body ends that command and starts the next one without waiting for a
        // terminator.
        finish_escape(out);
        parse_ = Parse::escape;
      } else {
        body_ += c;
        if (body_.size() > kMaxText) {
          // Not a command any more: a lost terminator. Drop it rather than grow without end.
          Received r;
          r.kind = Received::Kind::command;
          // The log entry keeps only the first 64 body characters.
          r.raw = std::string(1, kEsc) + "." + kind_ + body_.substr(0, 64);
          r.known = false;
          log(std::move(r));
          body_.clear();
          // The bytes that follow are parsed as plain job data.
          parse_ = Parse::plain;
        }
      }
      return;
  }
}

void CutterModel::finish_escape(std::vector<std::string>& out) {
  Received r;
  r.raw = std::string(1, kEsc) + "." + kind_ + body_;
  // E.g. body "force;450;" splits into {"force", "450", ""}: name "force", args {"450", ""}; for
  // writes and commands the trailing empty argument is then popped, and a command such as
  // "d;0;1234" carries its address in args[1].
  auto parts = split(body_, ';');
  r.name = lower(trim(parts.front()));
  // Arguments keep their own spacing and case; only the name is trimmed and lowered.
  r.args.assign(parts.begin() + 1, parts.end());
  body_.clear();
  switch (kind_) {
    case 'v':
      r.kind = Received::Kind::read;
      handle_read(r, out);
      break;
    case 'w':
      r.kind = Received::Kind::write;
      // "…;450;:" ends the value list with a separator.
      if (!r.args.empty() && r.args.back().empty()) r.args.pop_back();
      handle_write(r, out);
      break;
    case 'c':
      r.kind = Received::Kind::command;
      if (!r.args.empty() && r.args.back().empty()) r.args.pop_back();
      handle_command(r, out);
      break;
    default:
      r.kind = Received::Kind::control;
      // For controls the name is the kind letter itself, e.g. "a", "e" or "r".
      r.name = std::string(1, kind_);
      handle_control(r, out);
      break;
  }
  // Any handler may have written "state", so the pause flag is brought in line before the next
  // byte is parsed.
  sync_pause_locked();
  log(std::move(r));
}

void CutterModel::finish_text(std::vector<std::string>& out) {
  std::string raw = std::move(text_);
  text_.clear();
  std::string t = trim(raw);
  // Blank text and a bare ";" are dropped without a log entry.
  if (t.empty() || t == ";") return;
  Received r;
  r.kind = Received::Kind::text;
  r.raw = raw;
  // Lowered so mnemonics and "S n" words match in lower case.
  r.name = lower(t);
  handle_text(r, out);
  log(std::move(r));
}

// ---------------------------------------------------------------------------------------------
// Commands

void CutterModel::reply(Received& r, const std::string& value, std::vector<std::string>& out) {
  std::string chunk;
  // With the garbage fault, 1 to 4 noise bytes precede the reply in the same chunk, and the answer
  // still ends in CR LF.
  if (faults_.garbage) chunk = garbage_bytes();
  chunk += value;
  chunk += "\r\n";
  out.push_back(std::move(chunk));
  r.answered = true;
}

void CutterModel::handle_read(Received& r, std::vector<std::string>& out) {
  // A silenced name gets no reply and stays marked unanswered.
  if (faults_.silent.count(r.name)) return;
  // When diag_read_locked returns true, the variable table is not consulted.
  if (diag_read_locked(r, out)) return;
  auto it = vars_.find(r.name);
  if (it == vars_.end()) {
    // An unknown name gets an empty line, as the cutter's own parser answers it.
    r.known = false;
    reply(r, "", out);
    return;
  }
  reply(r, it->second, out);
}

void CutterModel::handle_write(Received& r, std::vector<std::string>& out) {
  if (faults_.silent.count(r.name)) return;
  if (diag_write_locked(r, out)) return;
  const std::string& name = r.name;

  // ESC ".werror_mes" clears the error message whatever its arguments and answers an empty line.
  if (name == "error_mes") {
    vars_["error_message"] = "";
    reply(r, "", out);
    return;
  }
  auto it = vars_.find(name);
  if (it == vars_.end()) {
    r.known = false;
    reply(r, "", out);
    return;
  }
  // A read-only variable, or a write with no value, answers the current value unchanged, so such a
  // write works as a read.
  if (kReadOnly.count(name) || r.args.empty()) {
    reply(r, it->second, out);
    return;
  }

  // Several arguments are stored comma-joined: args {"10", "10"} give "10,10".
  std::string value = join(r.args, ',');
  // Writing setting n (1 to kStoredSettings) saves the current setting variables into slot n; the
  // value is stored and echoed even when out of range.
  if (name == "setting") {
    auto n = to_integer(value);
    if (n && *n >= 1 && *n <= kStoredSettings) {
      auto& s = stored_settings_[static_cast<int>(*n)];
      for (const char* v : kSettingVars) s[v] = vars_[v];
    }
    vars_["setting"] = value;
    reply(r, value, out);
    return;
  }
  if (name == "jogx" || name == "jogy") {
    auto dir = to_integer(value);
    // A jog moves by the jog step in the sign of the value: with jog 10, jogx -5 moves x by -10
    // and jogx 0 leaves it; the written value is then stored as jogx like any other.
    auto step = to_integer(vars_["jog"]);
    if (dir && step) {
      long d = static_cast<long>((*dir > 0 ? 1 : (*dir < 0 ? -1 : 0)) * *step);
      if (name == "jogx")
        set_position_locked(x_ + d, y_);
      else
        set_position_locked(x_, y_ + d);
    }
  } else if (name == "rev2set") {
    // rev2set is mirrored into the read-only rev2get.
    vars_["rev2get"] = value;
  } else if (name == "model") {
    // A new model number puts the calibration back to the nominal values.
    write32_locked(kCalXAddress, kDefaultCalX);
    write32_locked(kCalYAddress, kDefaultCalY);
  }
  // Stored after the side effects, so a model write both resets the calibration and keeps the new
  // model.
  it->second = value;
  reply(r, value, out);
}

void CutterModel::handle_command(Received& r, std::vector<std::string>& out) {
  const std::string& name = r.name;
  auto arg_int = [&](size_t i) -> std::optional<long long> {
    return i < r.args.size() ? to_integer(r.args[i]) : std::nullopt;
  };

  // Silenced cells mute memory reads and writes at that address only.
  if ((name == "d" || name == "w") && arg_int(1) && faults_.silent_cells.count(static_cast<uint32_t>(*arg_int(1))))
    return;
  if (faults_.silent.count(name)) return;
  if (name == "d") {
    // ESC ".cd;0;" address ":" — one memory cell as a decimal integer.
    auto addr = arg_int(1);
    std::optional<uint8_t> v;
    // An address outside the memory window, an odd offset or an unreadable argument answers 0, the
    // same as a cell holding 0.
    if (addr && *addr >= 0 && *addr <= 0xFFFFFFFFLL) v = memory_at_locked(static_cast<uint32_t>(*addr));
    reply(r, std::to_string(v ? *v : 0), out);
    return;
  }
  if (name == "w") {
    // ESC ".cw;0;" address ";" value ":" — answers the value the cell now holds.
    auto addr = arg_int(1);
    auto value = arg_int(2);
    int stored = 0;
    // Memory is one byte per two addresses from kMemoryBase: kMemoryBase + 6 is cell 3. The value
    // keeps its low 8 bits (300 stores 44); an odd offset or an address outside the window stores
    // nothing and answers 0.
    if (addr && value && *addr >= kMemoryBase) {
      long long off = *addr - kMemoryBase;
      if (off % 2 == 0 && off / 2 < kMemoryCells) {
        memory_[off / 2] = static_cast<uint8_t>(*value & 0xFF);
        stored = memory_[off / 2];
      }
    }
    reply(r, std::to_string(stored), out);
    return;
  }
  if (name == "calibrate") {
    // New constant = old × first / second, per axis; no answer (the program does not wait).
    auto a = r.args.size() > 0 ? to_real(r.args[0]) : std::nullopt;
    auto b = r.args.size() > 1 ? to_real(r.args[1]) : std::nullopt;
    auto c = r.args.size() > 2 ? to_real(r.args[2]) : std::nullopt;
    auto d = r.args.size() > 3 ? to_real(r.args[3]) : std::nullopt;
    auto scaled = [](uint32_t old, std::optional<double> num, std::optional<double> den) {
      // Ratios with a missing, zero or negative part keep the old constant; e.g. 272000 with 101
      // and 100 becomes 274720.
      if (!num || !den || *den == 0 || *num <= 0 || *den < 0) return old;
      double v = std::round(old * (*num / *den));
      // A result below 1 or beyond 32 bits also keeps the old constant.
      if (v < 1 || v > 4294967295.0) return old;
      return static_cast<uint32_t>(v);
    };
    // Both axes change only when all four numbers read; otherwise nothing changes and the command
    // is marked unknown.
    if (a && b && c && d) {
      write32_locked(kCalXAddress, scaled(read32_locked(kCalXAddress), a, b));
      write32_locked(kCalYAddress, scaled(read32_locked(kCalYAddress), c, d));
    } else {
      r.known = false;
    }
    return;
  }
  if (name == "load38400") {
    // The real cutter restarts in its loader at 38400 baud; the line speed is the front end's.
    loader_.start(38400, LoaderFaults{faults_.xmodem_nak_first, faults_.xmodem_never_ack});
    return;
  }
  if (name == "loadsetup") {
    auto n = arg_int(0);
    // Loading slot n copies its variables back and makes n the current setting; an invalid n
    // changes nothing but still answers the current setting.
    if (n && *n >= 1 && *n <= kStoredSettings) {
      for (auto& [k, v] : stored_settings_[static_cast<int>(*n)]) vars_[k] = v;
      vars_["setting"] = std::to_string(*n);
    }
    reply(r, vars_["setting"], out);
    return;
  }
  if (name == "diag_run") {
    auto n = arg_int(0);
    if (!n) {
      reply(r, "diagnostic number missing", out);
      return;
    }
    std::string text = "Diagnostic " + std::to_string(*n) + " running\r\n";
    // Diagnostic 43 restores the setting variables from the catalogue and 8 the calibration
    // constants; any other number only reports running and complete.
    if (*n == 43) {
      restore_default_settings_locked();
      text += "Default settings restored";
    } else if (*n == 8) {
      write32_locked(kCalXAddress, kDefaultCalX);
      write32_locked(kCalYAddress, kDefaultCalY);
      text += "Default calibration restored";
    } else {
      text += "Diagnostic " + std::to_string(*n) + " complete";
    }
    reply(r, text, out);
    return;
  }
  if (name == "dump_mem") {
    // Records of four little-endian 32-bit words and CR LF, 18 bytes each.
    auto start = arg_int(0);
    auto words = arg_int(1);
    // A missing or non-positive count or a negative start gets no reply and is marked unknown.
    if (!start || !words || *words <= 0 || *start < 0) {
      r.known = false;
      return;
    }
    // The word count is rounded up to whole records and capped at 2^20: 5 words give 8, i.e. two
    // records of 18 bytes.
    long long count = std::min<long long>((*words + 3) / 4 * 4, 1 << 20);
    std::string dump;
    dump.reserve(static_cast<size_t>(count / 4 * 18));
    uint32_t addr = static_cast<uint32_t>(*start);
    for (long long w = 0; w < count; w += 4) {
      // Each word is read with read32_locked at addresses 4 apart and sent low byte first;
      // addresses outside the memory window give the stable program-memory pattern.
      for (int k = 0; k < 4; ++k, addr += 4) {
        uint32_t v = read32_locked(addr);
        for (int b = 0; b < 4; ++b) dump += static_cast<char>((v >> (8 * b)) & 0xFF);
      }
      dump += "\r\n";
    }
    // Pushed as is, without reply(): no garbage prefix and no CR LF beyond the records' own.
    out.push_back(std::move(dump));
    r.answered = true;
    return;
  }
  // Any other name is logged as unknown and gets no reply.
  r.known = false;
}

void CutterModel::handle_control(Received& r, std::vector<std::string>& out) {
  switch (kind_) {
    case 'a':
      reply(r, kFirmwareVersion, out);
      return;
    case 'e':
      reply(r, kStatusReply, out);
      return;
    case 'r':
      // Abandons the job in progress: pen up, back to absolute coordinates. No answer.
      pen_down_ = false;
      relative_ = false;
      vars_["state"] = "ready";
      // Held job data is thrown away and counted as discarded, so a reset while paused drops what
      // was waiting.
      discarded_ += held_.size();
      held_.clear();
      return;
    default:
      r.known = false;
      return;
  }
}

void CutterModel::handle_text(Received& r, std::vector<std::string>& out) {
  if (faults_.silent.count(r.name)) return;
  // An engineering "S n" line is tried first; when it matches, no HPGL is read from it.
  if (handle_engineering(r, out)) return;
  // A light HPGL reader: two-letter mnemonics followed by numbers, enough to follow the pen.
  const std::string& s = r.name;
  size_t i = 0;
  // E.g. "pa100,200;pd300,400;" yields pa with {100, 200} and pd with {300, 400}; a lone letter or
  // any other byte is skipped one at a time.
  while (i < s.size()) {
    if (!std::isalpha(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    if (i + 1 >= s.size() || !std::isalpha(static_cast<unsigned char>(s[i + 1]))) {
      ++i;
      continue;
    }
    std::string mn = s.substr(i, 2);
    i += 2;
    size_t start = i;
    while (i < s.size() && !std::isalpha(static_cast<unsigned char>(s[i])) && s[i] != ';') ++i;
    std::vector<double> nums;
    for (auto& f : split(std::string_view(s).substr(start, i - start), ',')) {
      // Fields that do not read as numbers are left out.
      if (auto v = to_real(f)) nums.push_back(*v);
    }
    auto move = [&](bool relative) {
      // Numbers go in pairs, each pair moving the pen in turn; an odd last number is ignored.
      for (size_t k = 0; k + 1 < nums.size(); k += 2) {
        long nx = std::lround(nums[k]), ny = std::lround(nums[k + 1]);
        if (relative)
          set_position_locked(x_ + nx, y_ + ny);
        else
          set_position_locked(nx, ny);
      }
    };
    if (mn == "in") {
      relative_ = false;
      pen_down_ = false;
      set_position_locked(0, 0);
    } else if (mn == "pa") {
      relative_ = false;
      move(false);
    } else if (mn == "pr") {
      relative_ = true;
      move(true);
    } else if (mn == "pu" || mn == "pd") {
      pen_down_ = (mn == "pd");
      // Pen up and pen down keep the current absolute or relative mode for their coordinates.
      move(relative_);
    } else if (mn == "wa") {
      // Answered once the moves before it are done; the simulated moves take no time. A
      // cutter with nothing left to finish answers an empty line (the mark tool's rest wait).
      reply(r, moved_since_wait_ ? kWaitReply : "", out);
      moved_since_wait_ = false;
    } else if (mark_instruction_locked(r, mn, nums, out)) {
      // "oc", "bj" and the mark scan "fo" (mark_model.cpp).
    } else if (mn == "ec" && !nums.empty() && motor_stream_instruction_locked(r, std::lround(nums[0]), out)) {
      // Returning ends the mnemonic loop, so later instructions in the same text are not read.
      return;
    } else if (mn == "ec" && !nums.empty()) {
      // Recorded motor positions, sent raw; nothing else may follow on this instruction.
      out.push_back(motor_positions(std::lround(nums[0])));
      r.answered = true;
      return;
    }
  }
}

bool CutterModel::handle_engineering(Received& r, std::vector<std::string>& out) {
  // "S n args…" (a stop is "S", ETX, " S 23 "): the command is the last S and what follows.
  std::string t;
  // Control bytes such as ETX are dropped first, so a stop sequence splits into plain words.
  for (char c : r.name)
    if (static_cast<unsigned char>(c) >= 32) t += c;
  std::vector<std::string> tok;
  for (auto& w : split(t, ' '))
    if (!w.empty()) tok.push_back(w);
  size_t s = tok.size();
  // s ends at the last "s" or "ss" word that has a word after it: "S ETX S 23", lowered and
  // cleaned to {"s", "s", "23"}, gives s = 1 and command 23.
  for (size_t i = 0; i + 1 < tok.size(); ++i)
    if (tok[i] == "s" || tok[i] == "ss") s = i;
  // The text must also begin with an "s" word; otherwise it goes on to the HPGL reader.
  if (s >= tok.size() || (tok[0] != "s" && tok[0] != "ss")) return false;
  auto n = to_integer(tok[s + 1]);
  if (!n) return false;
  std::vector<long> a;
  // Arguments stop at the first word that is not a whole number.
  for (size_t i = s + 2; i < tok.size(); ++i) {
    auto v = to_integer(tok[i]);
    if (!v) break;
    a.push_back(static_cast<long>(*v));
  }
  // The log entry is rewritten to the parsed form, e.g. name "s 9" with args {"0"}.
  r.kind = Received::Kind::text;
  r.name = "s " + std::to_string(*n);
  r.args.clear();
  for (long v : a) r.args.push_back(std::to_string(v));
  // An axis number outside 0 to kAxes - 1 gives -1, which each case treats as no axis.
  auto axis = [&](size_t i) { return i < a.size() && a[i] >= 0 && a[i] < kAxes ? int(a[i]) : -1; };
  auto arg = [&](size_t i, long d) { return i < a.size() ? a[i] : d; };

  switch (*n) {
    case 9: {  // gains on one line, periods on the next
      int x = axis(0);
      if (x < 0) break;
      std::string g, p;
      for (long v : gains_[x]) g += (g.empty() ? "" : ",") + std::to_string(v);
      for (long v : periods_[x]) p += (p.empty() ? "" : ",") + std::to_string(v);
      reply(r, g + "\r\n" + p, out);
      break;
    }
    case 6:
    case 7: {
      int x = axis(0);
      auto& dst = *n == 6 ? gains_ : periods_;
      size_t want = *n == 6 ? kGains : kPeriods;
      // Values are replaced only when exactly one number per slot follows the axis: kGains + 1 or
      // kPeriods + 1 numbers in all.
      if (x < 0 || a.size() != want + 1) {
        r.known = false;
        break;
      }
      dst[x].assign(a.begin() + 1, a.end());
      break;
    }
    case 8:  // saved to memory: the gains already live there in this cutter
      break;
    case 19:
      if (axis(0) >= 0) default_gains_locked(axis(0));
      break;
    case 23:  // leave the test in progress; nothing runs, so nothing to stop
      break;
    case 36:
      high_gain_ = !high_gain_;
      break;
    case 0: case 1: case 2: case 18: case 21: case 22: case 24: case 25: case 26: case 27:
    case 28: case 29: case 30: case 31: case 32: case 33: case 34: case 37: case 38:
      // Acceleration 4 and velocity 40 stand in when the arguments are missing.
      out.push_back(test_capture(static_cast<int>(*n), arg(0, 4), arg(1, 40)));
      r.answered = true;
      break;
    default:
      r.known = false;
      break;
  }
  // True even for unknown tests: any "S n" line is engineering, never HPGL.
  return true;
}

std::string CutterModel::test_capture(int test, long accel, long vel) const {
  // A test move's record: "begin" and a title, then "sample,value" lines for the two motors
  // and the two ideal curves, each set closed by "0,0", then "eof".
  std::string s = "begin test " + std::to_string(test) + " accel " + std::to_string(accel) +
                  " vel " + std::to_string(vel) + "\r\n";
  // E.g. vel 40 gives a target of 1600; the ideal curves rise towards it at a rate set by accel,
  // while the motor curves overshoot and ring with damping 0.04, or 0.08 once S 36 has switched
  // high gain on.
  const double target = 40.0 * std::max(1L, vel);
  const double damping = high_gain_ ? 0.08 : 0.04;
  for (int series = 0; series < 4; ++series) {
    for (int t = 1; t <= 120; ++t) {
      double ideal = target * (1 - std::exp(-t * 0.05 * std::max(1L, accel)));
      double v = series >= 2 ? ideal * (series == 2 ? 1.0 : 0.97)
                             : target * (1 - std::exp(-damping * t) * std::cos(0.15 * t)) *
                                   (series == 0 ? 1.0 : 0.98);
      s += std::to_string(t) + "," + std::to_string(std::lround(v)) + "\r\n";
    }
    // The last set is closed by "eof" rather than "0,0".
    if (series < 3) s += "0,0\r\n";
  }
  return s + "eof\r\n";
}

std::string CutterModel::motor_positions(long request) const {
  // 1024 records: LF, 16 data bytes (requested x, y, actual x, y; 32-bit, least significant
  // first) with CR, LF and "\" escaped as "\" + (b + 32), then CR; the stream opens with CR.
  std::string s = "\r";
  // Request 32760 starts at sample 0 and each higher request continues 1024 samples on; the
  // requested positions trace a circle of radius 6000 around (12000, 12000), 4096 samples per
  // turn.
  const long base = (request - 32760) * 1024;
  for (long k = 0; k < 1024; ++k) {
    double ang = (base + k) * 2 * 3.14159265358979 / 4096;
    int32_t w[4];
    w[0] = static_cast<int32_t>(std::lround(6000 * std::cos(ang))) + 12000;
    w[1] = static_cast<int32_t>(std::lround(6000 * std::sin(ang))) + 12000;
    // Actual positions differ from the requested ones by a small repeating error that follows the
    // sample number.
    w[2] = w[0] + static_cast<int32_t>((base + k) % 7) - 3;
    w[3] = w[1] + static_cast<int32_t>((base + k) % 5) - 2;
    for (int32_t& v : w) v = flow_safe(v);
    s += '\n';
    for (int32_t v : w) {
      for (int b = 0; b < 4; ++b) {
        char c = static_cast<char>((static_cast<uint32_t>(v) >> (8 * b)) & 0xFF);
        // E.g. CR (13) goes out as "\" then "-" (45), LF (10) as "\" then "*" (42), and "\" (92)
        // as "\" then "|" (124).
        if (c == '\r' || c == '\n' || c == '\\') {
          s += '\\';
          c = static_cast<char>(c + 32);
        }
        s += c;
      }
    }
    s += '\r';
  }
  return s + "\n";
}

// ---------------------------------------------------------------------------------------------
// Firmware loader

void CutterModel::loader_byte(char c, std::vector<std::string>& out) {
  std::string answer;
  const auto took = loader_.take(c, answer);
  if (!answer.empty()) out.push_back(std::move(answer));
  // A byte the loader does not take is parsed again as a command byte, so the first byte after the
  // transfer is not lost.
  if (took == XmodemReceiver::Took::not_mine) {
    // The transfer is over and the cutter back in its command language.
    consume(c, out);
    return;
  }
  if (took == XmodemReceiver::Took::eot || took == XmodemReceiver::Took::cancel) {
    Received r;
    r.kind = Received::Kind::control;
    r.name = took == XmodemReceiver::Took::eot ? "eot" : "can";
    r.raw = std::string(1, c);
    // EOT is logged as answered, a cancel as unanswered.
    r.answered = took == XmodemReceiver::Took::eot;
    log(std::move(r));
  }
}

std::vector<std::string> CutterModel::tick(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // Due loader output first, then whatever motion_tick_locked adds, in one list for the caller to
  // send.
  std::string due = loader_.tick(now);
  if (!due.empty()) out.push_back(std::move(due));
  motion_tick_locked(now, out);
  return out;
}

bool CutterModel::loader_active() const {
  std::lock_guard lock(mutex_);
  return loader_.active();
}

std::string CutterModel::firmware_image() const {
  std::lock_guard lock(mutex_);
  return loader_.image();
}

int CutterModel::firmware_blocks() const {
  std::lock_guard lock(mutex_);
  return loader_.blocks();
}

int CutterModel::loader_baud() const {
  std::lock_guard lock(mutex_);
  return loader_.baud();
}

// ---------------------------------------------------------------------------------------------
// State helpers (mutex held)

std::string CutterModel::garbage_bytes() {
  // Noise as a line at the wrong speed shows it: high-bit bytes only, so never CR, LF, ESC,
  // XON or XOFF, which would frame, end or pause the exchange rather than corrupt it.
  auto next = [this] {
    // A 13/17/5 xorshift step; the sequence depends only on noise_seed_.
    noise_seed_ ^= noise_seed_ << 13;
    noise_seed_ ^= noise_seed_ >> 17;
    noise_seed_ ^= noise_seed_ << 5;
    return noise_seed_;
  };
  std::string s;
  int n = 1 + static_cast<int>(next() % 4);
  // 0x80 plus 0 to 126 gives bytes 0x80 to 0xFE.
  for (int k = 0; k < n; ++k) s += static_cast<char>(0x80 + next() % 0x7F);
  return s;
}

uint32_t CutterModel::read32_locked(uint32_t address) const {
  uint32_t v = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    // A 32-bit value spans four cells at addresses 2 apart, most significant first: address A
    // reads A, A + 2, A + 4 and A + 6.
    uint32_t a = address + 2 * k;
    uint8_t b;
    if (a >= kMemoryBase && (a - kMemoryBase) % 2 == 0 && (a - kMemoryBase) / 2 < kMemoryCells)
      b = memory_[(a - kMemoryBase) / 2];
    else
      b = static_cast<uint8_t>((a >> 1) * 13 + 5);  // program memory: any stable content
    v = (v << 8) | b;
  }
  return v;
}

void CutterModel::write32_locked(uint32_t address, uint32_t value) {
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t a = address + 2 * k;
    // Bytes that fall below or beyond the memory window are skipped; the others are still written.
    if (a < kMemoryBase || (a - kMemoryBase) / 2 >= kMemoryCells) continue;
    // Most significant byte first, as read32_locked expects: 272000 (0x00042680) writes 0x00,
    // 0x04, 0x26, 0x80.
    memory_[(a - kMemoryBase) / 2] = static_cast<uint8_t>(value >> (24 - 8 * k));
  }
}

void CutterModel::set_position_locked(long x, long y) {
  x_ = x;
  y_ = y;
  // Any move, even to the same place, makes the next WA answer kWaitReply.
  moved_since_wait_ = true;
  // Keeps the "position" variable in step, so reads of it follow the pen.
  vars_["position"] = std::to_string(x_) + "," + std::to_string(y_);
}

void CutterModel::restore_default_settings_locked() {
  auto defaults = default_variables();
  // Only the setting variables; position, state and the stored slots are left as they are.
  for (const char* v : kSettingVars) vars_[v] = defaults[v];
}

void CutterModel::log(Received r) {
  log_.push_back(std::move(r));
  // log_total_ counts every entry ever logged, so received_since can still number entries after
  // the oldest have been dropped at kLogLimit.
  ++log_total_;
  while (log_.size() > kLogLimit) log_.pop_front();
}

// ---------------------------------------------------------------------------------------------
// Accessors

std::optional<std::string> CutterModel::variable(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

void CutterModel::set_variable(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  // A "position" that reads as two integers moves the pen and counts as a move; anything else,
  // including a malformed position, is stored as text.
  if (name == "position") {
    auto parts = split(value, ',');
    auto x = to_integer(parts[0]);
    auto y = parts.size() > 1 ? to_integer(parts[1]) : std::nullopt;
    if (x && y) {
      set_position_locked(static_cast<long>(*x), static_cast<long>(*y));
      return;
    }
  }
  vars_[name] = value;
  // Setting "state" to "pause" here pauses plain input at once; held data is released only at the
  // end of a later feed.
  sync_pause_locked();
}

std::map<std::string, std::string> CutterModel::variables() const {
  std::lock_guard lock(mutex_);
  return vars_;
}

uint8_t CutterModel::memory_cell(int index) const {
  std::lock_guard lock(mutex_);
  // Indexes cells directly, unlike memory_at, which takes a line address.
  return index >= 0 && index < kMemoryCells ? memory_[index] : 0;
}

void CutterModel::set_memory_cell(int index, uint8_t value) {
  std::lock_guard lock(mutex_);
  if (index >= 0 && index < kMemoryCells) memory_[index] = value;
}

std::optional<uint8_t> CutterModel::memory_at(uint32_t address) const {
  std::lock_guard lock(mutex_);
  return memory_at_locked(address);
}

std::optional<uint8_t> CutterModel::memory_at_locked(uint32_t address) const {
  if (address < kMemoryBase) return std::nullopt;
  uint32_t off = address - kMemoryBase;
  if (off % 2 != 0 || off / 2 >= static_cast<uint32_t>(kMemoryCells)) return std::nullopt;
  return memory_[off / 2];
}

uint32_t CutterModel::calibration_x() const {
  std::lock_guard lock(mutex_);
  return read32_locked(kCalXAddress);
}

uint32_t CutterModel::calibration_y() const {
  std::lock_guard lock(mutex_);
  return read32_locked(kCalYAddress);
}

void CutterModel::set_calibration(uint32_t x, uint32_t y) {
  std::lock_guard lock(mutex_);
  write32_locked(kCalXAddress, x);
  write32_locked(kCalYAddress, y);
}

// ---------------------------------------------------------------------------------------------
// Pause

void CutterModel::sync_pause_locked() {
  auto it = vars_.find("state");
  paused_ = it != vars_.end() && it->second == "pause";
}

void CutterModel::release_held_locked(std::vector<std::string>& out) {
  // Only between commands: held bytes must not land inside an escape command still arriving.
  if (paused_ || held_.empty() || parse_ != Parse::plain) return;
  std::string held;
  held.swap(held_);
  // A line end still owed to the last command belongs after the held data, not to it.
  const bool swallow_line_end = swallow_line_end_, swallow_lf = swallow_lf_;
  swallow_line_end_ = swallow_lf_ = false;
  // held_ is empty during the replay, so these bytes are parsed directly rather than held again.
  for (char c : held) consume(c, out);
  swallow_line_end_ = swallow_line_end;
  swallow_lf_ = swallow_lf;
}

bool CutterModel::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

uint64_t CutterModel::held_job_bytes() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

uint64_t CutterModel::discarded_job_bytes() const {
  std::lock_guard lock(mutex_);
  return discarded_;
}

uint64_t CutterModel::job_bytes() const {
  std::lock_guard lock(mutex_);
  return job_bytes_;
}

std::pair<long, long> CutterModel::position() const {
  std::lock_guard lock(mutex_);
  return {x_, y_};
}

std::vector<Received> CutterModel::received() const {
  std::lock_guard lock(mutex_);
  return {log_.begin(), log_.end()};
}

// Clears the kept entries but not log_total_, so a mark from received_count still works with
// received_since.
void CutterModel::clear_received() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

uint64_t CutterModel::received_count() const {
  std::lock_guard lock(mutex_);
  return log_total_;
}

std::vector<Received> CutterModel::received_since(uint64_t mark) const {
  std::lock_guard lock(mutex_);
  uint64_t first = log_total_ - log_.size();  // sequence number of log_.front()
  // E.g. log_total_ 120 with 100 entries kept: the front is entry 20; mark 50 skips 30 and returns
  // entries 50 to 119, and a mark of 20 or less returns all kept entries.
  size_t skip = mark > first ? static_cast<size_t>(std::min<uint64_t>(mark - first, log_.size())) : 0;
  return {log_.begin() + static_cast<std::ptrdiff_t>(skip), log_.end()};
}

std::vector<long> CutterModel::gains(int axis) const {
  std::lock_guard lock(mutex_);
  // An axis out of range gives an empty list.
  return axis >= 0 && axis < kAxes ? gains_[axis] : std::vector<long>{};
}

std::vector<long> CutterModel::periods(int axis) const {
  std::lock_guard lock(mutex_);
  return axis >= 0 && axis < kAxes ? periods_[axis] : std::vector<long>{};
}

bool CutterModel::high_gain() const {
  std::lock_guard lock(mutex_);
  return high_gain_;
}

Faults CutterModel::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void CutterModel::set_faults(const Faults& f) {
  std::lock_guard lock(mutex_);
  faults_ = f;
}

void CutterModel::set_silent(const std::string& name, bool silent) {
  std::lock_guard lock(mutex_);
  if (silent)
    faults_.silent.insert(name);
  else
    faults_.silent.erase(name);
}

std::string CutterModel::take_flood() {
  std::lock_guard lock(mutex_);
  // Whole status lines are built until flood_bytes is reached, then cut to exactly that length;
  // the request is cleared so it is delivered once, and with 0 the result is empty.
  std::string text;
  // Lines as a cutter's status output shows them, each one a plausible reply line.
  for (int i = 0; text.size() < faults_.flood_bytes; ++i)
    text += "status " + std::to_string(i) + " position " + std::to_string(x_) + "," + std::to_string(y_) + "\r\n";
  text.resize(faults_.flood_bytes);
  faults_.flood_bytes = 0;
  return text;
}

void CutterModel::set_garbage(bool on) {
  std::lock_guard lock(mutex_);
  faults_.garbage = on;
}

void CutterModel::set_reply_delay(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  faults_.reply_delay = d;
}

bool CutterModel::vanished() const {
  std::lock_guard lock(mutex_);
  // The same two stop conditions feed uses, so a caller can tell before feeding; the timed one
  // needs a first byte to have arrived.
  if (faults_.vanish_after > 0 && bytes_fed_ >= faults_.vanish_after) return true;
  return faults_.vanish_after_time.count() > 0 && first_byte_at_ &&
         std::chrono::steady_clock::now() - *first_byte_at_ >= faults_.vanish_after_time;
}

bool CutterModel::vanish_timed() const {
  std::lock_guard lock(mutex_);
  return faults_.vanish_after_time.count() > 0;
}

std::chrono::milliseconds CutterModel::reply_delay() const {
  std::lock_guard lock(mutex_);
  return faults_.reply_delay;
}

}  // namespace zel::sim
