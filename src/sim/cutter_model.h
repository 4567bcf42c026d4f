#pragma once
// The simulated cutter's command-language engine: bytes from the line go in, reply bytes come
// out. It does no I/O and no waiting, so the serial (pty) and LAN front ends share it; they
// apply the reply delay it carries. Every public member is thread-safe.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/xmodem_receiver.h"

namespace zel::sim {

// One command as the engine understood it.
struct Received {
  enum class Kind {
    read,      // ESC ".v" name [";" args] ":"
    write,     // ESC ".w" name [";" value ...] ":"
    command,   // ESC ".c" name [";" args] ":"
    control,   // ESC ".a", ESC ".r:", ESC ".e:" (name is "a", "r" or "e")
    text,      // a plain-text instruction (HPGL or engineering), up to ";" or a line end
  };
  Kind kind = Kind::text;
  std::string name;               // variable or command name; for text the instruction itself
  std::vector<std::string> args;  // values / arguments, in order
  std::string raw;                // the bytes as they arrived, ESC included, terminator excluded
  bool known = true;              // false for an unknown variable or command
  bool answered = false;          // a reply was produced for it
};

// Faults a front end or a test can switch on to imitate a poor line or a misbehaving cutter.
struct Faults {
  std::set<std::string> silent;           // variables whose reads and writes get no answer
  std::set<uint32_t> silent_cells;        // memory cells (by address) whose reads and writes get none
  bool garbage = false;                   // line noise ahead of every reply (see garbage_bytes)
  std::chrono::milliseconds reply_delay{0};  // applied by the front ends before each reply
  int xmodem_nak_first = 0;               // the firmware loader refuses its first N frames
  bool xmodem_never_ack = false;          // the firmware loader answers no frame at all
  size_t flood_bytes = 0;                 // status text poured out unasked when the line starts
  // The cutter is unplugged (the front end drops the line) once this many bytes came, or this
  // long after the first byte came; 0 never.
  uint64_t vanish_after = 0;
  std::chrono::milliseconds vanish_after_time{0};
};

class CutterModel {
 public:
  static constexpr uint32_t kMemoryBase = 0x60000000u;   // cell i lives at base + 2 i
  static constexpr int kMemoryCells = 2048;
  static constexpr uint32_t kCalXAddress = 0x6000001Cu;  // four cells, most significant first
  static constexpr uint32_t kCalYAddress = 0x60000004u;
  static constexpr int kStoredSettings = 6;
  static constexpr size_t kLogLimit = 100000;  // oldest entries are dropped beyond this

  CutterModel();

  // Consumes bytes from the line; returns the output it produces, one chunk per reply or
  // unsolicited message, in order. A command split across calls is completed by a later call.
  std::vector<std::string> feed(std::string_view bytes);
  // The same, with the chunks joined (convenient in tests).
  std::string feed_joined(std::string_view bytes);

  // Variables, as text exactly as the cutter would answer them.
  std::optional<std::string> variable(const std::string& name) const;
  void set_variable(const std::string& name, const std::string& value);
  std::map<std::string, std::string> variables() const;
  static std::map<std::string, std::string> default_variables();

  // Non-volatile memory cells, by index 0..2047 or by bus address.
  uint8_t memory_cell(int index) const;
  void set_memory_cell(int index, uint8_t value);
  std::optional<uint8_t> memory_at(uint32_t address) const;
  uint32_t calibration_x() const;
  uint32_t calibration_y() const;
  void set_calibration(uint32_t x, uint32_t y);

  // Job data: every plain-text byte (HPGL and friends) the cutter was sent.
  uint64_t job_bytes() const;
  // Pen position in device units, moved by HPGL and jog commands.
  std::pair<long, long> position() const;

  // Pause: while "state" is "pause" job data is held unprocessed (escape commands still act
  // at once, as on the cutter); "ready" works the held data off in order, ESC ".r:" drops it.
  bool paused() const;
  uint64_t held_job_bytes() const;
  uint64_t discarded_job_bytes() const;

  // Everything received, oldest first (bounded by kLogLimit).
  std::vector<Received> received() const;
  void clear_received();
  // How many entries were ever received (not bounded), and the entries after a mark.
  uint64_t received_count() const;
  std::vector<Received> received_since(uint64_t mark) const;

  Faults faults() const;
  // The status text of the flood fault, once (empty afterwards and without the fault).
  std::string take_flood();
  void set_faults(const Faults& f);
  void set_silent(const std::string& name, bool silent);
  void set_garbage(bool on);
  void set_reply_delay(std::chrono::milliseconds d);
  std::chrono::milliseconds reply_delay() const;
  // The vanish fault has struck: the front end must drop the line and serve no more.
  bool vanished() const;
  // The vanish fault strikes on a clock: the front end looks at vanished() every few milliseconds.
  bool vanish_timed() const;

  // Replies to plain "wa;" (wait until the moves are done; an empty line when nothing moved
  // since the last wait) and ESC ".e:".
  static constexpr const char* kWaitReply = "0";
  static constexpr const char* kStatusReply = "0";
  static constexpr const char* kFirmwareVersion = "Zel Cutter Firmware 4.12 SIM";

  // The firmware loader (ESC ".cload38400;1:"): a checksum XMODEM receiver. While it runs,
  // every byte is data (XON/XOFF included) and the front end must call tick() now and then,
  // which answers NAK after a second of silence.
  std::vector<std::string> tick(std::chrono::steady_clock::time_point now);
  bool loader_active() const;
  std::string firmware_image() const;  // blocks received by the last load, fill bytes included
  int firmware_blocks() const;
  // The loader's line speed while it runs (the serial front end paces at it), else 0.
  int loader_baud() const;
  static constexpr const char* kFlashDone =
      "Reprogram of flash complete.  Now running powerup diagnostics.";

  // Servo tuning (engineering "S" commands): 50 gains and 19 periods for each of the axes
  // 0..7 (Z modes 0..5, x 6, y 7).
  static constexpr int kAxes = 8, kGains = 50, kPeriods = 19;
  std::vector<long> gains(int axis) const;
  std::vector<long> periods(int axis) const;
  bool high_gain() const;

  // The printed registration rectangle the mark scan ("bj1;;fo X,Y;") finds (mark_model.cpp).
  // The scan starts with the sensor near the rectangle's lower right corner, reports
  // "Origin.x,Origin.y,Skew.x,Skew.y,Scale.x,Scale.y" as ESC ".vfooutput:" and leaves the knife
  // at Origin; the corner itself lies at Origin + sensor + spot (knife coordinates).
  struct MarkSheet {
    bool printed = true;            // false: nothing to find, the scan reports "0"
    long miss_x = 23, miss_y = -17;  // corner as seen from the sensor's start, device units
    long spot_x = 6, spot_y = 4;     // half the light spot: each edge is seen this much early
    long sensor_x = 120, sensor_y = -80;  // the sensor as seen from the knife
    std::string fixed_reply;        // not empty: the scan reports exactly this and moves nowhere
  };
  MarkSheet mark_sheet() const;
  void set_mark_sheet(const MarkSheet& sheet);
  // The corner of the last successful scan in knife coordinates (where the pointer belongs).
  std::optional<std::pair<long, long>> mark_corner() const;

  // Motion over time (motor_model.cpp): the position stream switched on by "ec32770" (one
  // record of X and Y per 20 ms: 8 escaped bytes, CR, LF) until "ec32771", and slewing while
  // "joyx" / "joyy" hold a non-zero speed (speed * 20 device units a second). The front end
  // calls tick() every 100 ms or sooner while ticking() says so.
  bool ticking() const;
  bool motor_stream_on() const;
  static std::string motor_stream_record(int32_t x, int32_t y);
  // The line's software flow control takes XON and XOFF bytes out of what it carries, and the
  // records escape only CR, LF and "\": recorded values keep clear of both bytes.
  static int32_t flow_safe(int32_t v);
  static constexpr long kSlewUnitsPerSecond = 20;

 private:
  bool mark_instruction_locked(Received& r, const std::string& mnemonic, const std::vector<double>& nums,
                               std::vector<std::string>& out);
  MarkSheet mark_sheet_;
  std::optional<std::pair<long, long>> mark_corner_;
  bool moved_since_wait_ = false;

  enum class Parse { plain, escape, dot, body, after_a };

  void reset_locked();
  void consume(char c, std::vector<std::string>& out);
  void finish_escape(std::vector<std::string>& out);
  void finish_text(std::vector<std::string>& out);
  void handle_read(Received& r, std::vector<std::string>& out);
  void handle_write(Received& r, std::vector<std::string>& out);
  void handle_command(Received& r, std::vector<std::string>& out);
  void handle_control(Received& r, std::vector<std::string>& out);
  void handle_text(Received& r, std::vector<std::string>& out);
  void loader_byte(char c, std::vector<std::string>& out);
  bool handle_engineering(Received& r, std::vector<std::string>& out);
  std::string motor_positions(long request) const;
  std::string test_capture(int test, long accel, long vel) const;
  void default_gains_locked(int axis);
  void reply(Received& r, const std::string& value, std::vector<std::string>& out);
  void log(Received r);
  std::string garbage_bytes();
  std::optional<uint8_t> memory_at_locked(uint32_t address) const;
  uint32_t read32_locked(uint32_t address) const;
  void write32_locked(uint32_t address, uint32_t value);
  void set_position_locked(long x, long y);
  void restore_default_settings_locked();
  void sync_pause_locked();
  void release_held_locked(std::vector<std::string>& out);

  mutable std::mutex mutex_;
  std::map<std::string, std::string> vars_;
  std::map<int, std::map<std::string, std::string>> stored_settings_;
  uint8_t memory_[kMemoryCells] = {};
  uint64_t job_bytes_ = 0;
  long x_ = 0, y_ = 0;
  bool pen_down_ = false;
  bool relative_ = false;  // HPGL PR in force for PU/PD coordinates
  std::vector<long> gains_[kAxes];
  std::vector<long> periods_[kAxes];
  bool high_gain_ = false;

  XmodemReceiver loader_;

  // Pause (see paused()).
  bool paused_ = false;
  std::string held_;
  uint64_t discarded_ = 0;

  std::deque<Received> log_;
  uint64_t log_total_ = 0;

  Faults faults_;
  uint64_t bytes_fed_ = 0;
  std::optional<std::chrono::steady_clock::time_point> first_byte_at_;
  uint32_t noise_seed_ = 0x2545F491u;

  Parse parse_ = Parse::plain;
  char kind_ = 0;
  std::string body_;
  std::string text_;
  bool swallow_line_end_ = false;  // the CR (and LF) closing the last command
  bool swallow_lf_ = false;
  static constexpr size_t kMaxText = 20000;

  // ----- diagnostics: interconnect sensors, line sensor, spare port (diag_model.cpp) ----------
 public:
  // The interconnect sensors follow a clock of their own: the supply and take-up loops rise
  // and fall, the reed switch opens now and then. Pinning the clock fixes their readings.
  void set_sensor_time(std::optional<std::chrono::milliseconds> t);
  // A printed line lies across the media at x = 0; the line sensor reads it dark.
  static constexpr long kPrintedLineX = 0;
  static constexpr long kPrintedLineHalfWidth = 20;
  // What the line sensor reads at a light intensity with the head at media position x.
  static long line_reflectance(long intensity, long x);
  // The spare input word the port answers to an output word.
  unsigned spare_inputs(unsigned output_word) const;

 private:
  bool diag_read_locked(Received& r, std::vector<std::string>& out);
  bool diag_write_locked(Received& r, std::vector<std::string>& out);
  std::optional<std::string> sensor_value_locked(const std::string& name) const;
  unsigned spare_inputs_locked(unsigned output_word) const;
  std::chrono::steady_clock::time_point sensor_epoch_ = std::chrono::steady_clock::now();
  std::optional<std::chrono::milliseconds> sensor_time_;
  long line_intensity_ = 512;
  // Motion over time (motor_model.cpp).
  void motion_tick_locked(std::chrono::steady_clock::time_point now, std::vector<std::string>& out);
  bool motor_stream_instruction_locked(Received& r, long request, std::vector<std::string>& out);
  bool streaming_ = false;
  std::chrono::steady_clock::time_point stream_last_{};
  long slew_x_ = 0, slew_y_ = 0;  // speeds in force at the last tick
  std::chrono::steady_clock::time_point slew_last_{};
  double slew_carry_x_ = 0, slew_carry_y_ = 0;
};

}  // namespace zel::sim
