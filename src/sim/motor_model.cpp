// The simulated cutter's motion over time: the motor position stream and slewing under the
// joystick. Both advance only when the front end ticks, by the time that has passed.
#include <cmath>
#include <cstdlib>

#include "sim/cutter_model.h"

namespace zel::sim {

namespace {

constexpr auto kStreamPeriod = std::chrono::milliseconds(20);

long speed_of(const std::map<std::string, std::string>& vars, const char* name) {
  auto it = vars.find(name);
  if (it == vars.end()) return 0;
  return std::strtol(it->second.c_str(), nullptr, 10);
}

}  // namespace

int32_t CutterModel::flow_safe(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int b = 0; b < 4; ++b) {
    const uint8_t c = static_cast<uint8_t>((u >> (8 * b)) & 0xFF);
    if (c == 0x11 || c == 0x13) u += 1u << (8 * b);  // 0x12 or 0x14: one step up in that byte
  }
  return static_cast<int32_t>(u);
}

std::string CutterModel::motor_stream_record(int32_t x, int32_t y) {
  std::string s;
  for (int32_t v : {flow_safe(x), flow_safe(y)}) {
    for (int b = 0; b < 4; ++b) {
      char c = static_cast<char>((static_cast<uint32_t>(v) >> (8 * b)) & 0xFF);
      if (c == '\r' || c == '\n' || c == '\\') {
        s += '\\';
        c = static_cast<char>(c + 32);
      }
      s += c;
    }
  }
  return s + "\r\n";
}

bool CutterModel::ticking() const {
  std::lock_guard lock(mutex_);
  return streaming_ || speed_of(vars_, "joyx") != 0 || speed_of(vars_, "joyy") != 0 || slew_x_ || slew_y_;
}

bool CutterModel::motor_stream_on() const {
  std::lock_guard lock(mutex_);
  return streaming_;
}

bool CutterModel::motor_stream_instruction_locked(Received& r, long request, std::vector<std::string>& out) {
  if (request != 32770 && request != 32771) return false;
  streaming_ = request == 32770;
  stream_last_ = std::chrono::steady_clock::now();
  // Switching on answers nothing (the records follow); switching off answers a line.
  if (!streaming_) reply(r, "0", out);
  r.answered = !streaming_;
  return true;
}

void CutterModel::motion_tick_locked(std::chrono::steady_clock::time_point now, std::vector<std::string>& out) {
  const long sx = speed_of(vars_, "joyx"), sy = speed_of(vars_, "joyy");
  if (sx || sy) {
    if (slew_x_ || slew_y_) {
      const double seconds = std::chrono::duration<double>(now - slew_last_).count();
      slew_carry_x_ += sx * kSlewUnitsPerSecond * seconds;
      slew_carry_y_ += sy * kSlewUnitsPerSecond * seconds;
      const long dx = std::lround(std::trunc(slew_carry_x_)), dy = std::lround(std::trunc(slew_carry_y_));
      slew_carry_x_ -= dx;
      slew_carry_y_ -= dy;
      if (dx || dy) set_position_locked(x_ + dx, y_ + dy);
    }
    slew_last_ = now;
  } else {
    slew_carry_x_ = slew_carry_y_ = 0;
  }
  slew_x_ = sx;
  slew_y_ = sy;

  if (!streaming_) return;
  std::string chunk;
  // At most a second's worth at once: a front end that stalled does not get a flood.
  int due = 0;
  while (now - stream_last_ >= kStreamPeriod && due < 50) {
    stream_last_ += kStreamPeriod;
    ++due;
    chunk += motor_stream_record(static_cast<int32_t>(x_), static_cast<int32_t>(y_));
  }
  if (now - stream_last_ >= kStreamPeriod) stream_last_ = now;
  if (!chunk.empty()) out.push_back(std::move(chunk));
}

}  // namespace zel::sim
