#include "panels/file_operation.h"


#include <QString>
#include <cmath>
#include <cstdio>

#include "base/utils.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/catalogue.h"

namespace zel {

std::optional<std::chrono::seconds> estimated_time_left(std::chrono::steady_clock::duration elapsed, double fraction) {
  if (!(fraction > 0)) return std::nullopt;
  if (fraction >= 1) return std::chrono::seconds(0);
  const double seconds = std::chrono::duration<double>(elapsed).count() * (1 - fraction) / fraction;
  // A hundred hours and more is no estimate anybody acts on; it also keeps the cast in range.
  return std::chrono::seconds(static_cast<long long>(std::ceil(std::min(seconds, 359999.0))));
}

std::string time_left_text(std::chrono::seconds left) {
  const long long s = std::max<long long>(0, left.count());
  char text[64];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "Time left: %lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "Time left: %lld:%02lld", s / 60, s % 60);
  return text;
}

std::string time_left_text(std::chrono::steady_clock::duration elapsed, double fraction) {
  const auto left = estimated_time_left(elapsed, fraction);
  return left ? time_left_text(*left) : std::string();
}

bool write_file_atomically(const std::string& path, const std::string& bytes, std::string& error) {
  std::string why;
  if (write_file_atomically(path, std::string_view(bytes), &why)) return true;
  error = "Cannot write " + path + ": " + why;
  return false;
}

// ----- CutterLine ------------------------------------------------------------------------------
// The one place where these operations touch the link itself.

CutterLine::Answer CutterLine::exchange(const std::string& command, int limit) {
  Answer a;
  TPortOut* link = access_.link();
  if (!link) {
    failure_ = "no link";
    return a;
  }
  const LinkResult r = link->send_command(command, limit);
  a.reply = r.reply;
  if (r.outcome == Outcome::Cancelled || link->cancelling()) {
    failure_ = "cancelled";
  } else if (r.outcome == Outcome::NotOpen) {
    failure_ = "link not open";
  } else if (!r.ok()) {
    failure_ = reply_ending_name(r.outcome);
  } else {
    a.answered = true;
    failure_.clear();
  }
  return a;
}

void CutterLine::send(const std::string& text) {
  if (TPortOut* link = access_.link()) link->send_string(text);
}

void CutterLine::set_timeout(std::chrono::milliseconds t) {
  if (TPortOut* link = access_.link()) link->set_timeout(t);
}

bool CutterLine::available() {
  TPortOut* link = access_.link();
  if (!link) return false;
  // A port that will not open would make every exchange fail at once, each counted as a key
  // or cell the cutter did not answer.
  link->ensure_open();
  return link->is_open();
}

bool CutterLine::cancelling() {
  TPortOut* link = access_.link();
  return link ? link->cancelling() : link_host().cancelling();
}

}  // namespace zel
