#include "sim/xmodem_receiver.h"

namespace zel::sim {

namespace {

constexpr char kSoh = 0x01, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;
constexpr size_t kData = 128;
constexpr size_t kFrame = kData + 4;

}  // namespace

void XmodemReceiver::start(int baud, LoaderFaults faults) {
  active_ = true;
  eot_seen_ = false;
  baud_ = baud;
  faults_ = faults;
  nak_first_left_ = faults.nak_first;
  frame_.clear();
  expected_ = 1;
  bytes_ = bytes_at_tick_ = 0;
  last_activity_ = {};
  image_.clear();
  blocks_ = frames_ = refused_ = duplicates_ = 0;
}

XmodemReceiver::Took XmodemReceiver::take(char c, std::string& answer) {
  if (!active_) return Took::not_mine;
  ++bytes_;
  if (eot_seen_) {
    // The sender closes with EOT twice; anything else means the loader is done with.
    if (c == kEot) return Took::data;
    active_ = false;
    return Took::not_mine;
  }
  if (frame_.empty()) {
    if (c == kSoh) {
      frame_ += c;
    } else if (c == kEot) {
      eot_seen_ = true;
      ++completed_;
      answer += kAck;
      answer += std::string("\r\n") + kCompletionText + "\r\n";
      return Took::eot;
    } else if (c == kCan) {
      active_ = false;
      return Took::cancel;
    }
    return Took::data;  // line noise between frames is ignored
  }
  frame_ += c;
  if (frame_.size() == kFrame) frame_done(answer);
  return Took::data;
}

void XmodemReceiver::frame_done(std::string& answer) {
  ++frames_;
  const auto* f = reinterpret_cast<const unsigned char*>(frame_.data());
  unsigned sum = 0;
  for (size_t i = 3; i < 3 + kData; ++i) sum += f[i];
  const bool intact = ((f[1] + f[2]) & 0xFF) == 0xFF && (sum & 0xFF) == f[kFrame - 1];
  char reply = kNak;
  if (nak_first_left_ > 0) {
    --nak_first_left_;
  } else if (intact && f[1] == expected_) {
    image_.append(frame_, 3, kData);
    ++expected_;
    ++blocks_;
    reply = kAck;
  } else if (intact && static_cast<uint8_t>(f[1] + 1) == expected_) {
    // Our ACK was lost and the block came again: take it once only.
    ++duplicates_;
    reply = kAck;
  }
  frame_.clear();
  if (faults_.never_ack) return;
  if (reply == kNak) ++refused_;
  answer += reply;
}

std::string XmodemReceiver::tick(Clock::time_point now) {
  if (!active_) return {};
  // Bytes since the last tick count as activity at this tick, so the engine needs no clock.
  if (bytes_ != bytes_at_tick_) {
    bytes_at_tick_ = bytes_;
    last_activity_ = now;
    return {};
  }
  if (now - last_activity_ < kSilence) return {};
  last_activity_ = now;
  if (eot_seen_) {
    active_ = false;
    return {};
  }
  // Silence: ask for the (next) block again, dropping any half frame.
  frame_.clear();
  return std::string(1, kNak);
}

}  // namespace zel::sim
