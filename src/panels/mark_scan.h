#pragma once
// Smart mark setup without its window: the scan of a printed rectangle's corner targets, the
// reply's six numbers, the mirror rule, the sensor size and offset formulas, and the wait for the
// cutter to come to rest after a scan (bounded in time, ended by Cancel).
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "panels/catalogue.h"

namespace zel {

// Origin, skew and scale targets as the cutter reports them (ESC ".vfooutput:").
struct MarkTargets {
  long origin_x = 0, origin_y = 0;
  long skew_x = 0, skew_y = 0;
  long scale_x = 0, scale_y = 0;
};
// The first six comma-separated fields, each a decimal integer; nothing when one is missing or
// is not one.
std::optional<MarkTargets> parse_mark_reply(std::string_view reply);
// What the operator is shown for a reply that does not hold the six numbers.
QString mark_reply_error(std::string_view reply);
// What the operator is shown when the carriage must go onto the corner.
QString corner_prompt(std::string_view reply);

// The spot size from a rectangle of X by Y device units: a target found on the far side of the
// origin is mirrored about it first, and the difference is halved toward zero.
WirePoint sensor_size_from(MarkTargets t, long x, long y);
// The offset from the sensor to the pointer: the rest position after the scan (s), the size and
// the position with the pointer on the corner (p).
WirePoint sensor_offset_from(WirePoint s, WirePoint size, WirePoint p);

// Shown lengths: device units / 1016 (inch) or / 400 (cm) with 3 decimals, and typed text back.
std::string mark_length_text(long device_units, bool metric);
long mark_length_units(std::string_view typed, bool metric);

// The range captions beside the values, by the unit setting.
struct MarkRanges {
  const char* size;
  const char* offset;
  const char* sensor;
};
MarkRanges mark_ranges(bool metric);

// The wait for the cutter to come to rest: "wa;" polled until two passes in a row got only a
// complete empty line. A cutter that keeps talking, or none that answers at all, ends it when
// `limit` runs out; Cancel (or the program closing) ends it at once.
enum class RestOutcome { rested, timed_out, cancelled };
RestOutcome wait_for_rest(const TVariableAccess& access, std::chrono::milliseconds limit);

// "Find Sensor Size and Offset" after the values were cleared: the scan of an X by Y rectangle
// (device units), the sizes, the operator's corner, the offsets. Nothing is written.
struct MarkScanResult {
  enum class Status { found, bad_reply, not_at_rest, cancelled };
  Status status = Status::cancelled;
  std::string reply;
  WirePoint size;
  WirePoint offset;
};
struct MarkScanSteps {
  std::chrono::milliseconds rest_limit{20000};
  std::chrono::milliseconds settle{1000};  // after the scan's preparation, before the scan
  // Shows the sizes as soon as they are known (before the corner is asked for).
  std::function<void(WirePoint size)> sizes_found;
  // Waits while the operator brings the pointer onto the corner; by default a message box.
  std::function<void(const QString& text)> corner;
};
MarkScanResult scan_marks(const TVariableAccess& access, long x, long y, const MarkScanSteps& steps);

}  // namespace zel
