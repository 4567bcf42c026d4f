// The simulated cutter's diagnostic side: interconnect sensors that change with time, a line
// sensor that sees a printed line, the spare port whose inputs follow its outputs, and the
// debug text of the FO output.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sim/cutter_model.h"

namespace zel::sim {

namespace {

long whole(const std::string& s, long otherwise = 0) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  return end == s.c_str() ? otherwise : v;
}

// A level that climbs one step a second from 0 to `top` and falls back again.
long loop_level(long seconds, long top, long phase) {
  const long p = (seconds + phase) % (2 * top);
  return p <= top ? p : 2 * top - p;
}

}  // namespace

void CutterModel::set_sensor_time(std::optional<std::chrono::milliseconds> t) {
  std::lock_guard lock(mutex_);
  sensor_time_ = t;
}

long CutterModel::line_reflectance(long intensity, long x) {
  // Rises with the light intensity and saturates; the printed line reflects a fifth of it.
  const long i = std::clamp(intensity, 0L, 1000000L);
  const double white = static_cast<double>(1023 * i / (i + 80));
  const double edge = 15.0;
  const double d = std::fabs(static_cast<double>(x - kPrintedLineX)) - kPrintedLineHalfWidth;
  const double factor = d <= 0 ? 0.2 : (d >= edge ? 1.0 : 0.2 + 0.8 * d / edge);
  return std::lround(white * factor);
}

std::optional<std::string> CutterModel::sensor_value_locked(const std::string& name) const {
  const auto now = sensor_time_ ? *sensor_time_
                                : std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - sensor_epoch_);
  const long seconds = static_cast<long>(now.count() / 1000);
  const long supply = loop_level(seconds, 4, 0);
  const long takeup = loop_level(seconds, 3, 2);
  auto bit = [](bool on) { return std::string(on ? "1" : "0"); };
  if (name == "intertop") return bit(supply >= 3);
  if (name == "intermiddle") return bit(supply >= 2);
  if (name == "interbottom") return bit(supply >= 1);
  if (name == "intertoptake") return bit(takeup >= 3);
  if (name == "intermidtake") return bit(takeup >= 2);
  if (name == "interbottomtake") return bit(takeup >= 1);
  if (name == "interreed") return bit(seconds % 10 != 9);
  if (name == "interline") return std::to_string(line_reflectance(line_intensity_, x_));
  return std::nullopt;
}

unsigned CutterModel::spare_inputs(unsigned output_word) const {
  std::lock_guard lock(mutex_);
  return spare_inputs_locked(output_word);
}

unsigned CutterModel::spare_inputs_locked(unsigned word) const {
  auto var = [this](const char* name) {
    auto it = vars_.find(name);
    return it == vars_.end() ? std::string() : it->second;
  };
  auto sensor = [this](const char* name) { return sensor_value_locked(name).value_or("0") != "0"; };
  // Without the amplifier mux the lines carry the amplifiers' over-temperature and
  // over-current flags.
  if (!(word & 0x8000)) return static_cast<unsigned>(whole(var("ampstatus"))) & 0x9Cu;
  if (!(word & 0x4000)) return whole(var("dynampresent")) != 0 ? 0x10u : 0u;
  unsigned in = 0;
  if (word & 0x1000) {
    if (sensor("intertop")) in |= 0x10;
    if (sensor("intermiddle")) in |= 0x08;
    if (sensor("interbottom")) in |= 0x80;
    if (whole(var("rev2get")) != 0) in |= 0x04;
  } else if (word & 0x2000) {
    if (sensor("intermidtake")) in |= 0x10;
    const long white = line_reflectance(line_intensity_, kPrintedLineX + 1000);
    if (line_reflectance(line_intensity_, x_) * 2 < white) in |= 0x08;
    if (sensor("intertoptake")) in |= 0x80;
    if (sensor("interreed")) in |= 0x04;
  }
  return in;
}

bool CutterModel::diag_read_locked(Received& r, std::vector<std::string>& out) {
  if (r.name == "fooutput" && !r.args.empty()) {
    // The motion controller's state as a block of text for the terminal.
    std::string text = "FO output " + r.args[0];
    for (int i = 0; i < 60; ++i)
      text += "\r\nFO " + std::to_string(i) + ": x=" + std::to_string(x_ + i) + " y=" + std::to_string(y_) +
              " force=" + vars_["force"] + " vel=" + std::to_string((i * 37) % 400);
    reply(r, text, out);
    return true;
  }
  if (auto v = sensor_value_locked(r.name)) {
    vars_[r.name] = *v;
    reply(r, *v, out);
    return true;
  }
  return false;
}

bool CutterModel::diag_write_locked(Received& r, std::vector<std::string>& out) {
  if (r.args.empty()) return false;
  if (r.name == "interline") {
    // The intensity is set and the reading at it answered.
    line_intensity_ = std::max(0L, whole(r.args[0]));
    vars_["interline"] = std::to_string(line_reflectance(line_intensity_, x_));
    reply(r, vars_["interline"], out);
    return true;
  }
  if (r.name == "spareout") {
    const long word = whole(r.args[0]);
    vars_["spareout"] = std::to_string(word);
    vars_["intertakeup"] = (word & 0x100) ? "1" : "0";
    vars_["intersupply"] = (word & 0x200) ? "1" : "0";
    reply(r, std::to_string(spare_inputs_locked(static_cast<unsigned>(word))), out);
    return true;
  }
  return false;
}

}  // namespace zel::sim
