// The simulated cutter's registration-mark sensor: the current-position output ("oc") and the
// mark scan ("fo") over a printed rectangle whose corner lies a little off where the sensor
// starts, seen through a light spot of a known size.
#include <cmath>
#include <cstdlib>

#include "sim/cutter_model.h"

namespace zel::sim {

namespace {

std::pair<long, long> comma_pair(const std::string& text) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return {0, 0};
  return {std::strtol(text.c_str(), nullptr, 10), std::strtol(text.c_str() + comma + 1, nullptr, 10)};
}

}  // namespace

bool CutterModel::mark_instruction_locked(Received& r, const std::string& mnemonic, const std::vector<double>& nums,
                                          std::vector<std::string>& out) {
  if (mnemonic == "oc") {
    reply(r, std::to_string(x_) + "," + std::to_string(y_) + "," + (pen_down_ ? "1" : "0"), out);
    return true;
  }
  if (mnemonic == "bj") return true;  // the scan's job number: nothing to do here
  if (mnemonic != "fo") return false;

  const MarkSheet& m = mark_sheet_;
  if (!m.fixed_reply.empty()) {
    vars_["fooutput"] = m.fixed_reply;
    moved_since_wait_ = true;
    return true;
  }
  if (!m.printed || nums.size() < 2) {
    vars_["fooutput"] = "0";
    moved_since_wait_ = true;
    return true;
  }
  const long width = std::lround(nums[0]), height = std::lround(nums[1]);
  // The cutter takes the sensor size it was given off what the spot makes each edge look like.
  const auto [set_x, set_y] = comma_pair(vars_["sensorsize"]);
  const long spot_x = m.spot_x - set_x, spot_y = m.spot_y - set_y;
  const long corner_x = x_ + m.sensor_x + m.miss_x, corner_y = y_ + m.sensor_y + m.miss_y;
  // Knife positions at which the sensor saw each target's edge.
  const long origin_x = corner_x - m.sensor_x - spot_x, origin_y = corner_y - m.sensor_y - spot_y;
  const long skew_x = origin_x, skew_y = origin_y + height + 2 * spot_y;
  const long scale_x = origin_x + width + 2 * spot_x, scale_y = origin_y;
  vars_["fooutput"] = std::to_string(origin_x) + "," + std::to_string(origin_y) + "," + std::to_string(skew_x) + "," +
                      std::to_string(skew_y) + "," + std::to_string(scale_x) + "," + std::to_string(scale_y);
  mark_corner_ = std::make_pair(corner_x, corner_y);
  set_position_locked(origin_x, origin_y);
  return true;
}

CutterModel::MarkSheet CutterModel::mark_sheet() const {
  std::lock_guard lock(mutex_);
  return mark_sheet_;
}

void CutterModel::set_mark_sheet(const MarkSheet& sheet) {
  std::lock_guard lock(mutex_);
  mark_sheet_ = sheet;
}

std::optional<std::pair<long, long>> CutterModel::mark_corner() const {
  std::lock_guard lock(mutex_);
  return mark_corner_;
}

}  // namespace zel::sim
