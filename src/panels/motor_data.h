#pragma once
// The servo data the cutter sends back, as plain data: the recorded motor positions of the
// position plot, the position stream of a collection, the engineering tuning replies (gains,
// periods, a test's capture) and the joystick's values. No link and no windows here, so every
// rule is tested from tables and the tools only move bytes and show results.
#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// ----- motor position plot: CR LF, 16 escaped data bytes, CR per record ------------------------
struct MotorRecord {
  int32_t requested_x = 0, requested_y = 0, actual_x = 0, actual_y = 0;
  bool plotted() const { return requested_x != 0 && requested_y != 0; }
};

// Decodes a raw plot reply. State survives between feeds, so a reply may arrive in pieces; a
// record cut off at the end is simply not counted. Memory is the record under way only: the
// records go to the sink (or are kept by decode_motor_plot).
class MotorPlotDecoder {
 public:
  // Every completed record, plotted or not; `count` counts them all.
  std::function<void(const MotorRecord&)> sink;
  void feed(std::string_view bytes);
  int count = 0;
  void reset();

 private:
  int state_ = 18;  // 0..15 collecting, 16 CR ends, 17 LF starts, 18 looking for CR
  bool escape_ = false;
  uint8_t data_[16] = {};
};

struct MotorPlotReply {
  int count = 0;                    // records found
  std::vector<MotorRecord> points;  // those with both requested parts non-zero
};
MotorPlotReply decode_motor_plot(std::string_view reply);
// "found " + count + " out of 1024 points"
std::string found_points_line(int count);

// ----- plot export ("plotdata.xls") -------------------------------------------------------------
struct PlotPoint {
  double x = 0, y = 0;
};
using PlotSeries = std::vector<PlotPoint>;
// "%12.2f" with the blanks around it removed.
std::string export_number(double v);
// The four line series row by row, then the recorded reference and motor points.
void write_plot_export(std::ostream& out, const std::array<PlotSeries, 4>& lines, const PlotSeries& reference,
                       const PlotSeries& motor);

// ----- motor position collection: 8 escaped bytes, CR, LF per record ----------------------------
class MotorStreamDecoder {
 public:
  static constexpr long kLimit = 30480000;
  // Called for each good record (x, y).
  std::function<void(int32_t, int32_t)> sink;
  // Returns false when the sink asked to stop (the file was closed).
  std::function<bool()> still_open;
  void feed(std::string_view bytes);
  // A new collection: out of sync, error counters cleared; `points` is kept.
  void restart();

  long points = 0, out_of_sync = 0, no_lf = 0, no_cr = 0, bad = 0;
  // "out_of_sync lf no_lf cr no_cr bad bad"
  std::string counters_text() const;
  int state() const { return state_; }

 private:
  int state_ = 10;  // 0..7 next byte, 8 CR, 9 LF, 10 out of sync
  bool escape_ = false;
  uint8_t data_[8] = {};
};
// One line of "motorpos.xls".
std::string motor_position_line(int32_t x, int32_t y);
inline constexpr const char* motor_position_header = "xs\tys\r\n";

// ----- engineering tuning -----------------------------------------------------------------------
inline constexpr int tuning_gain_count = 50;
inline constexpr int tuning_period_count = 19;
// Gain edit names in order: v1..v24, p1..p24, p, vfb.
const std::vector<std::string>& gain_names();

// Fills `values` (gains then periods) from the reply to "S 9": one comma-separated field per
// value; when a line runs out, `next_line` gives another. An empty line stops the filling: the
// value being filled becomes empty and the rest keep what they hold. Returns how many values
// were filled (the emptied one included).
int fill_tuning_values(std::string_view first_line, const std::function<std::string()>& next_line,
                       std::vector<std::string>& values);
// The first value that is not a whole number, by its index; nothing when all are.
std::optional<int> first_invalid_value(const std::vector<std::string>& values);
// "Gain 3 value 'x' is invalid" / "Period ..."
std::string invalid_value_message(bool gain, int index, const std::string& text);

// A test's capture, line by line: "begin" (maybe after one character), samples "a,b", "eof".
class CaptureReader {
 public:
  static constexpr int kMaxSamples = 4500;
  enum class Took { ignored, begun, sample, ended };
  // Before the start line every non-empty line other than it is ignored (shown as "Ignoring").
  Took take(std::string_view line);
  bool begun() const { return begun_; }
  bool ended() const { return ended_; }

  std::string behind;  // the start line from its 7th character on
  std::vector<std::pair<int32_t, int32_t>> samples;
  int32_t min1 = 0, max1 = 0, min2 = 0, max2 = 0;
  double sum1 = 0, sum2 = 0, sum_abs2 = 0;
  // "x (min1, max1) y (min2, max2) avg (a1, a2, |aa|)"
  std::string scale_text() const;
  // The samples split into the four line series at each (0, 0).
  std::array<PlotSeries, 4> series() const;

 private:
  bool begun_ = false, ended_ = false;
  int data_lines_ = 0;
};

// ----- joystick -----------------------------------------------------------------------------------
// Slew speed: a whole number 1..96 (the label's 101 is the cutter's, 97 and above stall it).
bool slew_speed_valid(std::string_view text);
// The jog distance typed in the display unit as device units (1016 per inch, 400 per cm),
// rounded; nothing when it is not a number.
std::optional<long> jog_device_units(std::string_view typed, bool metric);
// Accepted when it rounds to at least one device unit.
bool jog_distance_valid(std::string_view typed, bool metric);
// Device units shown in the display unit with 3 decimals.
std::string jog_shown(long device_units, bool metric);

}  // namespace zel
