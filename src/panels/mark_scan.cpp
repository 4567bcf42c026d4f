/*
 * Runs smart mark setup against the cutter and turns the replies into a sensor size and offset.
 * scan_marks drives the sequence: the mode and jog commands, a settle pause, the scan, two waits,
 * then a read of the six target numbers that parse_mark_reply turns into MarkTargets. After that,
 * wait_for_rest polls until the cutter is quiet, sensor_size_from derives the size, and two
 * position reads around the operator's corner prompt feed sensor_offset_from. The reply timeout is
 * set again at each phase (2 s, 60 s, 1 s inside the rest wait, 2 s again). The remaining
 * functions only format text and convert lengths for the window.
 */
#include "panels/mark_scan.h"

#include "base/utils.h"
#include "panels/tool_link.h"
#include "platform/dialogs.h"

namespace zel {

// Fields 1 to 6 are asked for, in order. The first that is not a whole number makes the whole
// reply refused. Anything after the sixth field is never looked at.
std::optional<MarkTargets> parse_mark_reply(std::string_view reply) {
  long v[6];
  for (int i = 0; i < 6; ++i) {
    const auto n = whole_number(field(reply, ',', i + 1));
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return MarkTargets{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// The raw reply is appended unchanged, so the operator sees exactly what failed to parse.
QString mark_reply_error(std::string_view reply) {
  return "One or more targets were not found in response string\r\nexpected: Origin.x,Origin.y, Skew.x,Skew.y, "
         "Scale.x, Scale.y\r\nfooutput response:\r\n" +
         QString::fromStdString(std::string(reply));
}

QString corner_prompt(std::string_view reply) {
  return "Origin.x,Origin.y, Skew.x,Skew.y, Scale.x, Scale.y\r\n" + QString::fromStdString(std::string(reply)) +
         "\r\n\r\nUse joystick and bomb site to move carriage to lower right corner and click OK";
}

// Example: origin_y 1000, skew_y 400, y 500. Skew_y is mirrored to 1600, and the size is (1600 -
// 1000 - 500) / 2 = 50. A negative difference of -3 halves to -1.
WirePoint sensor_size_from(MarkTargets t, long x, long y) {
  // A scan that ran the other way found the far targets below the origin.
  if (t.origin_y > t.skew_y) t.skew_y = 2 * t.origin_y - t.skew_y;
  // The same mirror for x. For example, origin_x 1000 and scale_x 600 make scale_x 1400.
  if (t.origin_x > t.scale_x) t.scale_x = 2 * t.origin_x - t.scale_x;
  // C++ division truncates toward zero, as the halving must.
  return {(t.scale_x - t.origin_x - x) / 2, (t.skew_y - t.origin_y - y) / 2};
}

// Example: s.x 5000, size.x 50, p.x 4900 give an offset of 150.
WirePoint sensor_offset_from(WirePoint s, WirePoint size, WirePoint p) {
  return {s.x + size.x - p.x, s.y + size.y - p.y};
}

std::string mark_length_text(long device_units, bool metric) { return device_text(device_units, 3, metric); }

long mark_length_units(std::string_view typed, bool metric) { return units_to_device(typed, metric); }

// The captions are fixed text and are not computed from any limit.
MarkRanges mark_ranges(bool metric) {
  if (metric) return {"7.6 to 150 cm", "-10 to +10 cm", "0 to 0.25 cm"};
  return {"3 to 59 Inches", "-4 to +4 Inches", "0 to 0.1 Inch"};
}

// Rest needs two outer passes whose inner loop ended on a complete, empty reply. Any non-empty
// reply resets the count to zero. Each pass starts with a 300 ms pause. A false result from
// pause_until is treated as Cancel.
RestOutcome wait_for_rest(const TVariableAccess& access, std::chrono::milliseconds limit) {
  using std::chrono::milliseconds;
  const Deadline end(limit);
  set_reply_timeout(access, std::chrono::seconds(1));
  int quiet_passes = 0;
  // A pass whose last exchange was incomplete but empty leaves quiet_passes unchanged, so the loop
  // tries again until the deadline.
  while (quiet_passes < 2) {
    if (!pause_until(Deadline(milliseconds(300)))) return RestOutcome::cancelled;
    ExchangeOutcome last;
    do {
      // A cutter switched off answers nothing, one that keeps talking never stops: the limit
      // ends both, where the loop alone would poll for ever.
      if (end.expired()) return RestOutcome::timed_out;
      last = exchange_outcome(access, wait_command, rest_poll_limit);
      if (tool_cancelled()) return RestOutcome::cancelled;
      if (!last.reply.empty()) quiet_passes = 0;
      if (!pause_until(Deadline(milliseconds(100)))) return RestOutcome::cancelled;
    } while (input_waiting(access) || !last.reply.empty());
    if (last.complete) ++quiet_passes;
  }
  return RestOutcome::rested;
}

MarkScanResult scan_marks(const TVariableAccess& access, long x, long y, const MarkScanSteps& steps) {
  using std::chrono::seconds;
  MarkScanResult r;
  // Returns a copy of r that keeps whatever reply was already read, with the status set to
  // cancelled.
  auto cancelled = [&r] {
    r.status = MarkScanResult::Status::cancelled;
    return r;
  };
  set_reply_timeout(access, seconds(2));
  access.exchange(write_command("mode", "draw"), mode_reply_limit);
  access.exchange(write_command("jog", "1"), mode_reply_limit);
  access.exchange(mark_scan_prepare, scan_prepare_limit);
  if (!pause_until(Deadline(steps.settle))) return cancelled();
  send_text(access, mark_scan_command(x, y));

  set_reply_timeout(access, seconds(60));
  // The two waits use the 60 s timeout set just above, because the scan itself takes that long to
  // answer.
  access.exchange(wait_command, wait_reply_limit);
  access.exchange(wait_command, wait_reply_limit);
  r.reply = access.exchange(read_command("fooutput"), mark_reply_limit);
  if (tool_cancelled()) return cancelled();
  // The reply is parsed before the rest wait, so a malformed reply ends the run without waiting
  // for the cutter.
  const auto targets = parse_mark_reply(r.reply);
  if (!targets) {
    dialogs().message(mark_reply_error(r.reply));
    r.status = MarkScanResult::Status::bad_reply;
    return r;
  }

  switch (wait_for_rest(access, steps.rest_limit)) {
    case RestOutcome::cancelled:
      return cancelled();
    case RestOutcome::timed_out:
      dialogs().message(
          "The cutter did not come to rest after the scan (no quiet answer to \"wa;\").\r\nCheck that it is "
          "switched on and connected, then click Retry or Find Sensor Size and Offset again.");
      r.status = MarkScanResult::Status::not_at_rest;
      return r;
    case RestOutcome::rested:
      break;
  }
  read_position_counts(access);
  set_reply_timeout(access, seconds(2));

  r.size = sensor_size_from(*targets, x, y);
  if (steps.sizes_found) steps.sizes_found(r.size);

  // The order matters. The pointer goes down, s is read at the rest position, the corner prompt
  // blocks until the operator confirms, then p is read. sensor_offset_from depends on s coming
  // before p.
  access.exchange(pointer_down, wait_reply_limit);
  const WirePoint s = read_position_counts(access);
  if (tool_cancelled()) return cancelled();
  if (steps.corner)
    steps.corner(corner_prompt(r.reply));
  else
    dialogs().message(corner_prompt(r.reply));
  const WirePoint p = read_position_counts(access);
  send_text(access, pointer_up);
  if (tool_cancelled()) return cancelled();
  // Nothing is written to the cutter; the caller decides what to do with size and offset.
  r.offset = sensor_offset_from(s, r.size, p);
  r.status = MarkScanResult::Status::found;
  return r;
}

}  // namespace zel
