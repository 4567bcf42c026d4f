/*
 * Decodes the servo data the cutter streams and checks the tuning and joystick text the operator
 * types. Two byte-at-a-time state machines share take_payload_byte and le32. The plot decoder
 * frames CR LF, 16 escaped bytes, CR; the stream decoder frames 8 escaped bytes, CR, LF. Both keep
 * their state between feed calls, so a reply may arrive split anywhere. CaptureReader turns a
 * test's text lines into samples, running minima, maxima and sums, and the four plot series.
 * write_plot_export writes those series and the reference and motor points as tab-separated text.
 */
#include "panels/motor_data.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "base/utils.h"
#include "panels/catalogue.h"

namespace zel {

namespace {

// Little-endian assembly. For example, bytes 10 27 00 00 (hex) give 10000, and FF FF FF FF gives
// -1 through the final cast.
int32_t le32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Only spaces and tabs are stripped; CR and LF stay in place.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

std::string fixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// One byte of a record's payload: a backslash says the next byte was sent 32 above its value.
void take_payload_byte(uint8_t b, bool& escape, uint8_t* data, int& state) {
  // state is both the byte counter and the write index. The caller's state check keeps it inside
  // data. escape lives in the decoder, so a backslash at the end of one feed applies to the first
  // byte of the next. Example: a backslash followed by 0x3C stores 0x1C.
  if (escape) {
    data[state++] = static_cast<uint8_t>(b - 32);
    escape = false;
  } else if (b == '\\') {
    escape = true;
  } else {
    data[state++] = b;
  }
}

}  // namespace

// ----- motor position plot ------------------------------------------------------------------------

void MotorPlotDecoder::reset() {
  // Starting at 18 means any bytes before the first CR are discarded, and a record only starts
  // after CR LF.
  state_ = 18;
  escape_ = false;
  count = 0;
}

// States 0 to 15 fill the payload. At 16 only a CR completes the record; anything else drops to 18
// and hunts for a CR. 17 needs an LF to start the next payload. A record's closing CR therefore
// doubles as the opening CR of the next one.
void MotorPlotDecoder::feed(std::string_view bytes) {
  for (char ch : bytes) {
    const uint8_t b = static_cast<uint8_t>(ch);
    if (state_ < 16) {
      take_payload_byte(b, escape_, data_, state_);
    } else if (state_ == 16) {
      if (b == '\r') {
        ++count;
        state_ = 17;
        // Word order on the wire is requested x, requested y, actual x, actual y.
        MotorRecord r{le32(data_), le32(data_ + 4), le32(data_ + 8), le32(data_ + 12)};
        if (sink) sink(r);
      } else {
        state_ = 18;
      }
    } else if (state_ == 17) {
      // The escape flag is cleared at each record start, so a stray backslash cannot leak into the
      // next record.
      state_ = b == '\n' ? 0 : 18;
      escape_ = false;
    } else if (b == '\r') {
      state_ = 17;
    }
  }
}

// A fresh decoder is used, so the reply must contain CR LF before the first record. count includes
// unplotted records, while points keeps only those with both requested parts non-zero.
MotorPlotReply decode_motor_plot(std::string_view reply) {
  MotorPlotReply out;
  MotorPlotDecoder d;
  d.sink = [&out](const MotorRecord& r) {
    if (r.plotted()) out.points.push_back(r);
  };
  d.feed(reply);
  out.count = d.count;
  return out;
}

std::string found_points_line(int count) { return "found " + std::to_string(count) + " out of 1024 points"; }

// ----- plot export --------------------------------------------------------------------------------

std::string export_number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%12.2f", v);
  return trim(buf);
}

void write_plot_export(std::ostream& out, const std::array<PlotSeries, 4>& lines, const PlotSeries& reference,
                       const PlotSeries& motor) {
  // rows is the longest series. Shorter series write two tabs in their place, so the later series
  // stay in their columns.
  size_t rows = 0;
  for (const auto& s : lines) rows = std::max(rows, s.size());
  for (size_t i = 0; i < rows; ++i) {
    for (const auto& s : lines) {
      if (i < s.size())
        out << export_number(s[i].x) << '\t' << export_number(s[i].y) << '\t';
      else
        out << "\t\t";
    }
  }
  out << "\r\nExtended Points not sorted\r\n";
  out << "xr\tyr\txs\tys\r\n";
  // Both lists grow together; a shorter motor list (never made here) would read as zeros.
  for (size_t k = 0; k < reference.size(); ++k) {
    const PlotPoint m = k < motor.size() ? motor[k] : PlotPoint{};
    out << export_number(reference[k].x) << '\t' << export_number(reference[k].y) << '\t' << export_number(m.x)
        << '\t' << export_number(m.y) << "\r\n";
  }
}

// ----- motor position collection -------------------------------------------------------------------

void MotorStreamDecoder::restart() {
  // State 10 waits for a CR before any payload is accepted. The cumulative points count is left as
  // it is.
  state_ = 10;
  escape_ = false;
  out_of_sync = no_lf = no_cr = bad = 0;
}

void MotorStreamDecoder::feed(std::string_view bytes) {
  for (char ch : bytes) {
    const uint8_t b = static_cast<uint8_t>(ch);
    if (state_ < 8) {
      take_payload_byte(b, escape_, data_, state_);
    } else if (state_ == 8) {
      const int32_t x = le32(data_), y = le32(data_ + 4);
      // Both coordinates must lie within plus or minus kLimit. A well-framed record outside that
      // range counts as bad, not as a point.
      const bool in_limits = std::labs(static_cast<long>(x)) <= kLimit && std::labs(static_cast<long>(y)) <= kLimit;
      if (b == '\r' && in_limits) {
        // When still_open fails, feed returns at once. The record is not counted, the state stays
        // at 8, and the rest of this chunk is never read.
        if (still_open && !still_open()) return;
        if (sink) sink(x, y);
        ++points;
        state_ = 9;
      } else {
        // A missing CR counts as no_cr; a CR with out-of-limit values counts as bad. Both
        // resynchronise through state 10.
        ++(b == '\r' ? bad : no_cr);
        state_ = 10;
      }
    } else if (state_ == 9) {
      if (b == '\n') {
        state_ = 0;
        escape_ = false;
      } else {
        ++no_lf;
        state_ = 10;
      }
    } else {
      // Every byte skipped while out of sync is counted, including the CR that ends the search.
      ++out_of_sync;
      if (b == '\r') state_ = 9;
    }
  }
}

std::string MotorStreamDecoder::counters_text() const {
  return std::to_string(out_of_sync) + " lf " + std::to_string(no_lf) + " cr " + std::to_string(no_cr) + " bad " +
         std::to_string(bad);
}

std::string motor_position_line(int32_t x, int32_t y) {
  return std::to_string(x) + "\t" + std::to_string(y) + "\r\n";
}

// ----- engineering tuning ---------------------------------------------------------------------------

const std::vector<std::string>& gain_names() {
  // Built once on first use: 24 + 24 + 2 = 50 names, which matches tuning_gain_count.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int i = 1; i <= 24; ++i) n.push_back("v" + std::to_string(i));
    for (int i = 1; i <= 24; ++i) n.push_back("p" + std::to_string(i));
    n.push_back("p");
    n.push_back("vfb");
    return n;
  }();
  return names;
}

// An empty trimmed field is taken as the end of the line. A blank middle field such as the one in
// "1,,3" therefore also pulls the next line. Example: three values, first line "5,6", next line
// empty. The values become 5 and 6, the third is cleared, and the call returns 3.
int fill_tuning_values(std::string_view first_line, const std::function<std::string()>& next_line,
                       std::vector<std::string>& values) {
  std::string line(first_line);
  int field_no = 1;
  int filled = 0;
  for (auto& value : values) {
    std::string f = trim(field(line, ',', field_no));
    if (f.empty()) {
      line = next_line ? next_line() : std::string();
      if (line.empty()) {
        value.clear();
        return filled + 1;
      }
      field_no = 1;
      f = trim(field(line, ',', field_no));
    }
    value = f;
    ++field_no;
    ++filled;
  }
  return filled;
}

std::optional<int> first_invalid_value(const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& t = values[i];
    // Whole text, an optional sign and digits only: "12a", "" and " " are refused.
    size_t k = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    // Text that is a bare sign, or empty, fails here because no digit follows.
    bool ok = k < t.size();
    for (; k < t.size(); ++k)
      if (t[k] < '0' || t[k] > '9') ok = false;
    if (ok) {
      errno = 0;
      char* end = nullptr;
      long long v = std::strtoll(t.c_str(), &end, 10);
      // The range check uses int32 bounds: "2147483648" is refused, while "-2147483648" passes.
      ok = errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
    }
    if (!ok) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::string invalid_value_message(bool gain, int index, const std::string& text) {
  return std::string(gain ? "Gain " : "Period ") + std::to_string(index) + " value '" + text + "' is invalid";
}

CaptureReader::Took CaptureReader::take(std::string_view line) {
  if (ended_) return Took::ignored;
  // The word may start at the first or the second character, which allows one leading character
  // such as a prompt.
  auto is_word = [&](std::string_view word) {
    return line.substr(0, word.size()) == word || (line.size() > 1 && line.substr(1, word.size()) == word);
  };
  if (!begun_) {
    if (!is_word("begin")) return Took::ignored;
    begun_ = true;
    // behind is cut at a fixed offset of 6 wherever the word matched. For "begin xyz" it is "xyz".
    behind = line.size() > 6 ? std::string(line.substr(6)) : std::string();
    return Took::begun;
  }
  // The end marker may also carry one leading character, which keeps it in step with the begin
  // test.
  if (line == "eof" || (line.size() == 4 && line.substr(1) == "eof")) {
    ended_ = true;
    return Took::ended;
  }
  // The 4500th data line ends the capture and is not kept.
  if (++data_lines_ >= kMaxSamples) {
    ended_ = true;
    return Took::ended;
  }
  // Out-of-range numbers are clamped to int32 instead of wrapping.
  auto number = [](const std::string& f) -> int32_t {
    long v = leading_number(f);
    return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
  };
  const int32_t a = number(trim(field(line, ',', 1))), b = number(trim(field(line, ',', 2)));
  samples.emplace_back(a, b);
  // The minima and maxima start at 0, so each shown range always includes 0.
  min1 = std::min(min1, a);
  max1 = std::max(max1, a);
  min2 = std::min(min2, b);
  max2 = std::max(max2, b);
  sum1 += a;
  sum2 += b;
  sum_abs2 += std::fabs(static_cast<double>(b));
  return Took::sample;
}

std::string CaptureReader::scale_text() const {
  // With no samples the sums are divided by 1, so the averages show as 0.00.
  const double n = samples.empty() ? 1.0 : static_cast<double>(samples.size());
  return "x (" + std::to_string(min1) + ", " + std::to_string(max1) + ") y (" + std::to_string(min2) + ", " +
         std::to_string(max2) + ") avg (" + fixed2(sum1 / n) + ", " + fixed2(sum2 / n) + ", |" + fixed2(sum_abs2 / n) +
         "|)";
}

// Each (0, 0) sample is a separator that moves to the next series and is not stored. After the
// fourth separator the remaining samples are dropped.
std::array<PlotSeries, 4> CaptureReader::series() const {
  std::array<PlotSeries, 4> out;
  size_t s = 0;
  for (const auto& [a, b] : samples) {
    if (a == 0 && b == 0) {
      if (++s >= out.size()) break;
      continue;
    }
    out[s].push_back({static_cast<double>(a), static_cast<double>(b)});
  }
  return out;
}

// ----- joystick -------------------------------------------------------------------------------------

bool slew_speed_valid(std::string_view text) {
  auto v = whole_number(text);
  return v && *v >= 1 && *v <= 96;
}

std::optional<long> jog_device_units(std::string_view typed, bool metric) {
  // Only digits, '.', ',', signs and spaces are allowed, and there must be at least one digit. For
  // example, "1.5" passes and "1e3" is refused here.
  bool digit = false;
  for (char c : typed) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '.' && c != ',' && c != '-' && c != '+' && c != ' ')
      return std::nullopt;
  }
  if (!digit) return std::nullopt;
  return units_to_device(typed, metric);
}

bool jog_distance_valid(std::string_view typed, bool metric) {
  auto v = jog_device_units(typed, metric);
  return v && *v > 0;
}

std::string jog_shown(long device_units, bool metric) { return device_text(device_units, 3, metric); }

}  // namespace zel
