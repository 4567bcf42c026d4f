/*
 * Handles the cutter's settings and calibration files. It holds a small case-insensitive INI
 * reader and writer, the key lists that decide which variables each section carries, and four
 * Tsaveset operations that move them over a CutterLine. Saving settings reads Common and
 * LineSensor, then loads each stored setting in turn to read its keys, and finally loads back the
 * setting that was in use. Loading settings writes each section and stores each setting with a
 * write of "setting". Calibration saving reads two four-cell constants, the sensor size and the
 * offsets; restoring writes the size and offsets, then sends calibrate with the file and current
 * constants when they differ by no more than 20%.
 */
#include "panels/settings_files.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "base/utils.h"
#include "panels/catalogue.h"

namespace zel {

namespace {

using namespace std::chrono_literals;

// The reply limit passed with every exchange in this file unless a caller gives another.
constexpr int kReplyLimit = 80;
constexpr int kTries = 3;
// Loading a stored setting, reading one, and storing the current settings as one.
constexpr std::chrono::milliseconds kLoadSetupTimeout = 5s;
constexpr std::chrono::milliseconds kSettingTimeout = 1s;
constexpr std::chrono::milliseconds kStoreTimeout = 20s;
// Marks a number that the file lacks or that does not parse in restore_calibration; a file value
// equal to it is treated as missing too.
constexpr long kMissing = -1000000;
// step(k) reports k / 7 of the way.
constexpr int kSteps = 7;

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string setting_section(int n) { return "Setting" + std::to_string(n); }

// A read, tried again while the reply is empty or did not come back whole, up to three tries.
CutterLine::Answer read_with_retry(CutterLine& line, const std::string& name) {
  CutterLine::Answer a;
  for (int t = 0; t < kTries; ++t) {
    a = line.exchange(read_command(name), kReplyLimit);
    // An answer with an empty reply is tried again, while a cancel stops the retries at once;
    // after three failures the last answer is returned.
    if ((a.answered && !a.reply.empty()) || line.cancelling()) break;
  }
  return a;
}

CutterLine::Answer write_with_retry(CutterLine& line, const std::string& name, const std::string& value) {
  CutterLine::Answer a;
  for (int t = 0; t < kTries; ++t) {
    a = line.exchange(write_command(name, value), kReplyLimit);
    if ((a.answered && !a.reply.empty()) || line.cancelling()) break;
  }
  return a;
}

// Any exchange, tried again while it gets no answer.
CutterLine::Answer exchange_with_retry(CutterLine& line, const std::string& command, int limit = kReplyLimit) {
  CutterLine::Answer a;
  for (int t = 0; t < kTries; ++t) {
    a = line.exchange(command, limit);
    // Unlike the read and write retries, an answer with an empty reply is accepted here.
    if (a.answered || line.cancelling()) break;
  }
  return a;
}

std::optional<long> cell_value(const CutterLine::Answer& a) {
  const auto n = whole_number(a.reply);
  // A cell counts only when answered and a whole number within 0..255; anything else fails the
  // whole constant round.
  if (!a.answered || !n || *n < 0 || *n > 255) return std::nullopt;
  return n;
}

// A calibration constant: four one-byte cells, most significant first; the four reads are
// repeated, up to three tries in all, while one of them fails.
std::optional<uint32_t> read_constant(CutterLine& line, uint32_t address) {
  for (int t = 0; t < kTries && !line.cancelling(); ++t) {
    uint32_t value = 0;
    bool whole = true;
    for (uint32_t k = 0; k < 4 && whole; ++k) {
      // The four cells sit two addresses apart: address, +2, +4, +6.
      const auto cell = cell_value(line.exchange(device_command("d", {"0", std::to_string(address + 2 * k)}), kReplyLimit));
      // Example: cells 1, 2, 3, 4 give 1·2^24 + 2·2^16 + 3·2^8 + 4 = 16909060.
      if (cell) value = value * 256u + static_cast<uint32_t>(*cell);
      // The inner loop stops at the first bad cell, and the next try restarts from the first cell
      // with value reset.
      whole = cell.has_value();
    }
    if (whole) return value;
  }
  return std::nullopt;
}

std::string no_answer(const std::string& what, const CutterLine& line) {
  return what + ": no answer from the cutter (" + line.failure() + ")";
}

OperationResult failed(OperationResult r, std::string message) {
  // The path and any problems already collected are kept in the returned result.
  r.outcome = OperationResult::Outcome::failed;
  r.message = std::move(message);
  return r;
}

OperationResult cancelled(OperationResult r) {
  r.outcome = OperationResult::Outcome::cancelled;
  r.message = "Cancelled";
  return r;
}

const char* const kNoLink = "No link to the cutter could be opened";

}  // namespace

// ----- IniText ---------------------------------------------------------------------------------

IniText IniText::parse(std::string_view text) {
  IniText ini;
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    // Lines end at \n; any trailing \r is stripped below, so CRLF and LF files read alike.
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view s = trimmed(raw);
    // Blank lines and lines starting with ";" or "#" are skipped.
    if (s.empty() || s.front() == ';' || s.front() == '#') continue;
    if (s.front() == '[') {
      const size_t close = s.find(']');
      // A "[" without "]" takes the rest of the line as the section name.
      const std::string_view name = trimmed(s.substr(1, close == std::string_view::npos ? s.npos : close - 1));
      current = nullptr;
      for (auto& sec : ini.sections_)
        if (same_name(sec.name, name)) current = &sec;
      // A repeated section adds nothing: its first appearance counts.
      if (!current) {
        ini.sections_.push_back({std::string(name), {}});
        current = &ini.sections_.back();
      } else {
        current = nullptr;
      }
      continue;
    }
    const size_t eq = s.find('=');
    // A key=value line before any section, inside a repeated section, or without "=" is dropped.
    if (!current || eq == std::string_view::npos) continue;
    const std::string_view key = trimmed(s.substr(0, eq));
    bool seen = false;
    for (const auto& [k, v] : current->entries) seen = seen || same_name(k, key);
    // The first occurrence of a key wins; the value is trimmed and may be empty.
    if (!seen) current->entries.emplace_back(std::string(key), std::string(trimmed(s.substr(eq + 1))));
  }
  return ini;
}

const IniText::Section* IniText::find(std::string_view section) const {
  for (const auto& s : sections_)
    if (same_name(s.name, section)) return &s;
  return nullptr;
}

std::optional<std::string> IniText::value(std::string_view section, std::string_view key) const {
  if (const Section* s = find(section))
    for (const auto& [k, v] : s->entries)
      if (same_name(k, key)) return v;
  return std::nullopt;
}

bool IniText::has_section(std::string_view section) const { return find(section) != nullptr; }

void IniText::set(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = nullptr;
  for (auto& sec : sections_)
    if (!s && same_name(sec.name, section)) s = &sec;
  if (!s) {
    sections_.push_back({std::string(section), {}});
    s = &sections_.back();
  }
  for (auto& [k, v] : s->entries)
    if (same_name(k, key)) {
      // An existing key is overwritten in place, so the key order of the file stays as first set.
      v = std::string(value);
      return;
    }
  s->entries.emplace_back(std::string(key), std::string(value));
}

std::string IniText::text() const {
  std::string t;
  for (size_t i = 0; i < sections_.size(); ++i) {
    // Sections are separated by a blank line, and every line ends with \r\n.
    if (i) t += "\r\n";
    t += "[" + sections_[i].name + "]\r\n";
    for (const auto& [k, v] : sections_[i].entries) t += k + "=" + v + "\r\n";
  }
  return t;
}

// ----- names and values ------------------------------------------------------------------------

const std::vector<std::string>& common_keys() {
  static const std::vector<std::string> keys = {
      "joyslew",           "jog",         "rubberbackupmultiplier", "rubberbackupoffset", "rubberminimumangle",
      "rubberscratchforce", "rubbershortvector", "stencilforce"};
  return keys;
}

const std::vector<std::string>& line_sensor_keys() {
  static const std::vector<std::string> keys = {
      "linelength",           "linepercent",       "scalescandirection", "scalexscanoffset",
      "scalextargetlocation", "scaleyscanoffset",  "scaleytargetlocation", "scandirection",
      "scanlength",           "scanmovebetween",   "scanoriginxoffset",  "scanoriginyoffset",
      "scanvelocity",         "scanxoffset",       "scanyoffset",        "skewpoint",
      "skewscandirection",    "skewxscanoffset",   "skewxtargetlocation", "skewyscanoffset",
      "skewytargetlocation",  "target"};
  return keys;
}

const std::vector<std::string>& setting_keys() {
  static const std::vector<std::string> keys = {
      "acceleration", "coordsys", "downspeed", "force",       "holedistance", "loadlength", "loadspeed", "minangle",
      "mode",         "offset",   "override",  "serviceloop", "speedres",     "tearsize",   "upspeed"};
  return keys;
}

std::string settings_file_name(const std::string& name) {
  // "a.INI" is kept as it is, "a" becomes "a.ini" and "a.txt" becomes "a.txt.ini".
  if (name.size() >= 4 && same_name(std::string_view(name).substr(name.size() - 4), ".ini")) return name;
  return name + ".ini";
}

std::optional<std::string> unsendable_reason(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    // Example: "12:5" is refused with the reason it holds ":"; byte 9 (tab) is refused as the
    // control character 9.
    if (b < 32 || b == 127) return "it holds the control character " + std::to_string(b);
    if (c == ':' || c == ';') return std::string("it holds \"") + c + "\"";
  }
  return std::nullopt;
}

// ----- save and load settings ------------------------------------------------------------------

OperationResult Tsaveset::save_settings(const std::string& path, OperationProgress& progress) {
  OperationResult r;
  r.path = settings_file_name(path);
  CutterLine line(access_);
  ShownProgress shown(progress, kSaveCaption);
  progress.set_progress(0, std::nullopt);
  auto step = [&](int k) { shown.set(static_cast<double>(k) / kSteps); };
  auto stop = [&] { return progress.cancel_requested() || line.cancelling(); };
  // Checked before any read, so a missing link reports kNoLink and writes no file.
  if (!line.available()) return failed(r, kNoLink);

  IniText ini;
  for (const auto& key : common_keys()) {
    if (stop()) return cancelled(r);
    const auto a = read_with_retry(line, key);
    // Common keys are stored even when the reply is empty or missing, unlike the other sections,
    // whose empty replies are left out.
    ini.set("Common", key, a.reply);
    if (!a.answered) r.problems.push_back(no_answer("Common " + key, line));
  }
  for (const auto& key : line_sensor_keys()) {
    if (stop()) return cancelled(r);
    const auto a = read_with_retry(line, key);
    if (!a.reply.empty() && a.answered) ini.set("LineSensor", key, a.reply);
    if (!a.answered) r.problems.push_back(no_answer("LineSensor " + key, line));
  }
  step(1);

  // Loading each stored setting replaces the cutter's current settings; the one it was using is
  // put back afterwards, so saving to a file leaves the cutter as the operator had it.
  std::optional<long> previous;
  if (!stop()) {
    const auto a = read_with_retry(line, "setting");
    // The setting in use is kept only when answered and within 1..stored_setting_count.
    if (const auto n = whole_number(a.reply); a.answered && n && *n >= 1 && *n <= stored_setting_count) previous = n;
  }
  int loaded = 0;
  bool cancel = false;
  std::string failure;
  for (int n = 1; n <= stored_setting_count && failure.empty(); ++n) {
    if ((cancel = stop())) break;
    // loadsetup gets 5 s; the reads that follow go back to 1 s.
    line.set_timeout(kLoadSetupTimeout);
    const auto load = exchange_with_retry(line, device_command("loadsetup", {std::to_string(n)}));
    line.set_timeout(kSettingTimeout);
    if (!load.answered) {
      if ((cancel = line.cancelling())) break;
      // Reading on would put the wrong setting's values into this section.
      failure = no_answer("Stored setting " + std::to_string(n) + " could not be loaded", line);
      break;
    }
    // loaded tracks the last setting the cutter accepted, which is the one it is left on if
    // nothing is put back.
    loaded = n;
    for (const auto& key : setting_keys()) {
      if ((cancel = stop())) break;
      const auto a = read_with_retry(line, key);
      if (!a.reply.empty() && a.answered) ini.set(setting_section(n), key, a.reply);
      if (!a.answered) r.problems.push_back(no_answer(setting_section(n) + " " + key, line));
    }
    if (cancel) break;
    step(n + 1);
  }

  // Runs before the cancel and failure returns, so even a cancelled save reloads the previous
  // setting. For example, previous 3 and loaded 2 at cancel loads 3 back; previous equal to loaded
  // sends nothing.
  if (loaded > 0 && previous && *previous != loaded) {
    line.set_timeout(kLoadSetupTimeout);
    const auto back = exchange_with_retry(line, device_command("loadsetup", {std::to_string(*previous)}));
    line.set_timeout(kSettingTimeout);
    if (!back.answered && !line.cancelling())
      r.problems.push_back(no_answer("The cutter could not be put back on stored setting " + std::to_string(*previous), line));
  } else if (loaded > 0 && !previous) {
    r.problems.push_back("The stored setting in use could not be read; the cutter is left on stored setting " +
                         std::to_string(loaded));
  }
  if (cancel) return cancelled(r);
  if (!failure.empty()) return failed(r, failure);

  std::string error;
  // The file is written only when every stored setting was read, so a cancelled or failed save
  // leaves any existing file alone.
  if (!write_file_atomically(r.path, ini.text(), error)) return failed(r, error);
  return r;
}

OperationResult Tsaveset::load_settings(const std::string& path, OperationProgress& progress) {
  OperationResult r;
  // The path is used as given, without adding ".ini".
  r.path = path;
  CutterLine line(access_);
  ShownProgress shown(progress, kLoadCaption);
  progress.set_progress(0, std::nullopt);
  auto step = [&](int k) { shown.set(static_cast<double>(k) / kSteps); };
  auto stop = [&] { return progress.cancel_requested() || line.cancelling(); };

  IniText ini;
  try {
    // The file is read before the link is checked, so a file error is reported first;
    // read_whole_file's exceptions become the failure message.
    ini = IniText::parse(read_whole_file(path));
  } catch (const std::exception& e) {
    return failed(r, e.what());
  }
  if (!line.available()) return failed(r, kNoLink);

  // Returns false when cancelled, or when the link is lost (`lost` names the key).
  std::string lost;
  auto write_section = [&](const std::string& section, const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
      if (stop()) return false;
      const auto value = ini.value(section, key);
      // A missing or empty value is skipped, leaving the cutter's value as it is.
      if (!value || value->empty()) continue;
      if (const auto why = unsendable_reason(*value)) {
        r.problems.push_back(section + " " + key + ": value not sent, " + *why);
        continue;
      }
      const auto a = write_with_retry(line, key, *value);
      if (!a.answered && !line.cancelling()) {
        // A cutter that has gone takes none of the rest either: trying each would only fill
        // the report.
        if (line.failure() == "link not open") {
          lost = section + " " + key;
          return false;
        }
        r.problems.push_back(no_answer(section + " " + key, line));
      }
    }
    return true;
  };
  auto ended = [&] {
    if (lost.empty()) return cancelled(r);
    return failed(r, "The link to the cutter was lost at " + lost + "; the settings before it were loaded");
  };

  if (!write_section("Common", common_keys()) || !write_section("LineSensor", line_sensor_keys())) return ended();
  step(1);
  for (int n = 1; n <= stored_setting_count; ++n) {
    // Variable writes use 1 s; the store below gets 20 s.
    line.set_timeout(kSettingTimeout);
    if (!write_section(setting_section(n), setting_keys())) return ended();
    // Stored even when the file has no section for it: the setting then takes the values now
    // current, as the cutter's own store command does.
    line.set_timeout(kStoreTimeout);
    if (stop()) return cancelled(r);
    // The store is sent once, without retries; a missing answer is recorded and the next setting
    // still goes ahead.
    const auto a = line.exchange(write_command("setting", std::to_string(n)), kReplyLimit);
    if (!a.answered && !line.cancelling())
      r.problems.push_back(no_answer("Stored setting " + std::to_string(n) + " was not stored", line));
    step(n + 1);
  }
  return r;
}

// ----- calibration -----------------------------------------------------------------------------

OperationResult Tsaveset::save_calibration(const std::string& path, OperationProgress* progress) {
  OperationResult r;
  r.path = settings_file_name(path);
  CutterLine line(access_);
  OperationProgress none;
  // With no progress given, a local one stands in, so the cancel checks still run.
  OperationProgress& p = progress ? *progress : none;
  if (!line.available()) return failed(r, kNoLink);

  const auto x = read_constant(line, calibration_x_address);
  // y is read only when x was.
  const auto y = x ? read_constant(line, calibration_y_address) : std::nullopt;
  if (p.cancel_requested() || line.cancelling()) return cancelled(r);
  if (!x || !y) return failed(r, no_answer(kUnableToReadConstants, line));

  std::optional<WirePoint> size;
  for (int t = 0; t < kTries && !size && !line.cancelling(); ++t) {
    const auto a = line.exchange(read_command("sensorsize"), kReplyLimit);
    const size_t comma = a.reply.find(',');
    if (!a.answered || comma == std::string::npos) continue;
    // The reply must be two whole numbers separated by a comma; anything else uses another try.
    const auto sx = whole_number(a.reply.substr(0, comma)), sy = whole_number(a.reply.substr(comma + 1));
    if (sx && sy) size = WirePoint{*sx, *sy};
  }
  if (p.cancel_requested() || line.cancelling()) return cancelled(r);
  if (!size) return failed(r, no_answer("The sensor size could not be read", line));

  // The offset pair is read twice, x taken from the first reading and y from the second.
  long offset[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const auto ax = line.exchange(read_command("scansensorxoffset"), kReplyLimit);
    const auto ay = line.exchange(read_command("scansensoryoffset"), kReplyLimit);
    const auto vx = whole_number(ax.reply), vy = whole_number(ay.reply);
    if (p.cancel_requested() || line.cancelling()) return cancelled(r);
    if (!ax.answered || !ay.answered || !vx || !vy) return failed(r, no_answer("The sensor offsets could not be read", line));
    offset[k] = k == 0 ? *vx : *vy;
  }

  IniText ini;
  // Example: constants 16909060 and 16909000 go to common/xval and yval; the size and offsets go
  // under "line sensor".
  ini.set("common", "xval", std::to_string(*x));
  ini.set("common", "yval", std::to_string(*y));
  ini.set("line sensor", "sensor size", std::to_string(size->x));
  ini.set("line sensor", "y sensor size", std::to_string(size->y));
  ini.set("line sensor", "sensor offset x", std::to_string(offset[0]));
  ini.set("line sensor", "sensor offset y", std::to_string(offset[1]));
  std::string error;
  if (!write_file_atomically(r.path, ini.text(), error)) return failed(r, error);
  return r;
}

OperationResult Tsaveset::restore_calibration(const std::string& path, OperationProgress* progress) {
  OperationResult r;
  r.path = path;
  CutterLine line(access_);
  OperationProgress none;
  OperationProgress& p = progress ? *progress : none;
  IniText ini;
  try {
    ini = IniText::parse(read_whole_file(path));
  } catch (const std::exception& e) {
    return failed(r, e.what());
  }
  if (!line.available()) return failed(r, kNoLink);

  auto number = [&](const char* section, const char* key, long missing) {
    const auto v = ini.value(section, key);
    const auto n = v ? whole_number(*v) : std::nullopt;
    return n ? *n : missing;
  };
  const long size_x = number("line sensor", "sensor size", kMissing);
  long size_y = number("line sensor", "y sensor size", kMissing);
  // A file with only "sensor size" uses it for y as well.
  if (size_y == kMissing && size_x != kMissing) size_y = size_x;
  const long offset_x = number("line sensor", "sensor offset x", kMissing);
  const long offset_y = number("line sensor", "sensor offset y", kMissing);

  // The size and offsets are written only when all four numbers are present; otherwise only the
  // constants below are restored.
  if (size_x != kMissing && size_y != kMissing && offset_x != kMissing && offset_y != kMissing) {
    auto limit = [](const char* name, long v) {
      const VariableSpec* spec = find_variable(name);
      // A catalogue variable's value is passed through limited with its spec; a name the catalogue
      // lacks is sent unchanged.
      return std::to_string(spec ? limited(*spec, v) : v);
    };
    const auto size = exchange_with_retry(line, write_command("sensorsize", limit("sensorsize", size_x), limit("sensorsize", size_y)));
    if (!size.answered && !line.cancelling()) r.problems.push_back(no_answer("sensorsize", line));
    bool written = false;
    // Both offsets are written again together whenever either goes unanswered.
    for (int t = 0; t < kTries && !written && !line.cancelling(); ++t) {
      const auto ax = line.exchange(write_command("scansensorxoffset", limit("scansensorxoffset", offset_x)), kReplyLimit);
      const auto ay = line.exchange(write_command("scansensoryoffset", limit("scansensoryoffset", offset_y)), kReplyLimit);
      written = ax.answered && ay.answered;
    }
    if (!written && !line.cancelling()) r.problems.push_back(no_answer("scansensorxoffset, scansensoryoffset", line));
  }
  if (p.cancel_requested() || line.cancelling()) return cancelled(r);

  const auto x = read_constant(line, calibration_x_address);
  const auto y = x ? read_constant(line, calibration_y_address) : std::nullopt;
  if (p.cancel_requested() || line.cancelling()) return cancelled(r);
  // A missing file constant reads as 0, so it fails the 20% check below.
  const long file_x = number("common", "xval", 0);
  const long file_y = number("common", "yval", 0);
  const uint32_t current_x = x.value_or(0), current_y = y.value_or(0);
  // A current constant of 0 is treated as unreadable, which also keeps the divisions below from
  // dividing by zero.
  if (current_x == 0 || current_y == 0) return failed(r, kUnableToReadConstants);
  const double cx = current_x, cy = current_y;
  // Each file constant may differ from the cutter's by at most 20% of the current value: current
  // 10000 accepts 8000..12000, and 12500 fails.
  if (std::fabs(cx - static_cast<double>(file_x)) / cx > 0.2 || std::fabs(cy - static_cast<double>(file_y)) / cy > 0.2)
    return failed(r, kChangeTooLarge);

  // calibrate is sent without waiting for a reply, then a status exchange and a reset follow; none
  // of their outcomes changes the result.
  line.send(device_command("calibrate", {std::to_string(file_x), std::to_string(current_x), std::to_string(file_y),
                                         std::to_string(current_y)}));
  line.exchange(status_command, status_limit);
  line.send(reset_command);
  return r;
}

}  // namespace zel
