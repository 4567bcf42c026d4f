#include "link/block_transfer.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "link/serial.h"
#include "base/stash.h"
#include "link/usb_devices.h"
#include "platform/event_pump.h"
#include "base/log_output.h"
#include "platform/deadline.h"

namespace zel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kNakWait{5000};
// The rate display starts this far in the past (a hundred-thousandth of a day), so the first
// figures are not inflated by a tiny elapsed time.
constexpr milliseconds kRateHeadStart{864};
// Waits run the message loop at least this often; an arriving byte ends them sooner.
constexpr milliseconds kWaitSlice{20};

// Runs the calling thread at the highest priority for the length of the transfer and puts the
// old one back on every way out. An ordinary user is usually refused; the transfer then runs
// at normal priority.
class TimeCriticalScope {
 public:
  TimeCriticalScope() {
    self_ = pthread_self();
    saved_ = pthread_getschedparam(self_, &policy_, &param_) == 0;
    if (!saved_) return;
    sched_param p{};
    p.sched_priority = sched_get_priority_max(SCHED_FIFO);
    raised_ = pthread_setschedparam(self_, SCHED_FIFO, &p) == 0;
  }
  ~TimeCriticalScope() {
    if (raised_) pthread_setschedparam(self_, policy_, &param_);
  }
  TimeCriticalScope(const TimeCriticalScope&) = delete;
  TimeCriticalScope& operator=(const TimeCriticalScope&) = delete;

 private:
  pthread_t self_;
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  bool saved_ = false;
  bool raised_ = false;
};

// "ss.zzz"
std::string seconds_text(Clock::duration d) {
  const long long ms = std::chrono::duration_cast<milliseconds>(d).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld.%03lld", (ms / 1000) % 60, ms % 1000);
  return buf;
}

class Transfer {
 public:
  Transfer(TSerial& link, const std::string& data, const std::string& caption, const BlockTransferHooks& hooks)
      : link_(link), data_(data), caption_(caption), hooks_(hooks) {}

  LinkResult run();

 private:
  bool cancelled() const { return link_.cancelling(); }
  // Ok at the receiver's NAK; NoReceiver when none comes within 5 s.
  LinkResult wait_for_nak();
  // The receiver's answer to the frame just sent: the last byte other than NUL, CR and LF of
  // those that arrived together. Timeout when none came within the block time-out.
  LinkResult collect_answer(int& answer);

  TSerial& link_;
  const std::string& data_;
  const std::string& caption_;
  const BlockTransferHooks& hooks_;
};

LinkResult Transfer::wait_for_nak() {
  const Deadline limit(kNakWait);
  stash_event(STWaitNAK, 0);
  for (;;) {
    pump_events();
    if (cancelled()) return LinkResult::failure(Outcome::Cancelled);
    const int b = link_.read_byte();
    if (b == xmodem::NAK) return {};
    if (b >= 0) {
      // The cutter's own messages still belong on the terminal.
      stash_event(STWaitNAK, b);
      link_.terminal_char(static_cast<uint8_t>(b));
      continue;
    }
    // A cutter that hung up sends no NAK: say so now rather than after the whole wait.
    if (link_.device_gone()) return LinkResult::failure(Outcome::DeviceGone);
    if (!link_.is_open()) return LinkResult::failure(Outcome::NotOpen, link_.open_result().os_error);
    if (limit.expired()) return LinkResult::failure(Outcome::NoReceiver);
    link_.wait_input(std::max(limit.slice(kWaitSlice), milliseconds(1)));
  }
}

LinkResult Transfer::collect_answer(int& answer) {
  stash_event(STWaitResp, 0);
  answer = -1;
  const Deadline limit(hooks_.block_timeout);
  for (;;) {
    pump_events();
    if (cancelled()) return LinkResult::failure(Outcome::Cancelled);
    const int b = link_.read_byte();
    if (b == 0 || b == '\n' || b == '\r') continue;
    if (b > 0) {
      answer = b;
      continue;
    }
    if (answer >= 0) {
      // Nothing more waits: let a read still in progress finish, so that bytes which arrived
      // together are judged together.
      if (link_.fetch_input() || link_.input_waiting() > 0) continue;
      return {};
    }
    if (link_.device_gone()) return LinkResult::failure(Outcome::DeviceGone);
    if (limit.expired()) return LinkResult::failure(Outcome::Timeout);
    link_.wait_input(limit.slice(milliseconds(1)));
  }
}

LinkResult Transfer::run() {
  // Nothing to send is a failed transfer, before anything touches the line.
  if (data_.empty()) return LinkResult::failure(Outcome::WriteFailed);

  TimeCriticalScope priority;
  BlockProgress* progress = hooks_.progress;
  if (progress) {
    progress->set_progress(0);
    progress->set_caption(caption_);
    progress->show();
  }
  // The idle close must not shut the port between blocks.
  const bool saved_auto_close = link_.auto_close();
  link_.set_auto_close(false);
  struct Restore {
    TSerial& link;
    bool auto_close;
    ~Restore() { link.set_auto_close(auto_close); }
  } restore{link_, saved_auto_close};

  link_.ensure_open();
  stash_event(STTXModem, 0);

  if (LinkResult r = link_.write_bytes({}); !r.ok()) return r;
  if (LinkResult r = wait_for_nak(); !r.ok()) return r;

  link_.ensure_open();
  link_.flush_input();
  uint32_t block = 0;
  size_t read_pos = 0;
  bool filled = false;
  const auto rate_start = Clock::now() - kRateHeadStart;
  uint64_t bytes_sent = 0;
  stash_event(STTXrec, 0);

  for (;;) {
    if (filled) {
      const std::string eot(2, static_cast<char>(xmodem::EOT));
      LinkResult r = link_.write_bytes(eot);
      if (r.ok()) r = link_.drain_output();
      return r;
    }
    if (cancelled()) return LinkResult::failure(Outcome::Cancelled);

    ++block;
    const std::string frame = block_frame(block, data_, read_pos, filled);
    const int checksum = static_cast<uint8_t>(frame.back());
    log_output().write("rec " + std::to_string(block) + " cksum " + std::to_string(checksum), true, true);
    bytes_sent += xmodem::FrameSize;

    if (block % 10 == 0 && progress) {
      // The read position counts from 1 where the data begins.
      progress->set_progress(static_cast<double>(read_pos + 1) / static_cast<double>(data_.size()));
      const double ms =
          std::chrono::duration<double, std::milli>(Clock::now() - rate_start).count();
      const long long rate = std::llround(static_cast<double>(bytes_sent) / ms * 1000.0);
      progress->set_caption(caption_ + " " + std::to_string(rate) + " b/s " + std::to_string(block) + " block");
    }

    int attempts = 0;
    link_.ensure_open();
    int answer = xmodem::NAK;
    while (answer != xmodem::ACK && attempts < xmodem::Attempts) {
      if (cancelled()) return LinkResult::failure(Outcome::Cancelled);
      ++attempts;
      const auto sent_at = Clock::now();
      log_output().write("send rec " + std::to_string(block), true, true);
      // The whole frame goes to the line as one piece: the reader thread never sends part of it.
      if (LinkResult r = link_.write_bytes(frame); !r.ok()) return r;
      stash_event(STSendRec, static_cast<int32_t>(block));
      if (LinkResult r = collect_answer(answer); !r.ok()) return r;
      link_.debug_line(">" + seconds_text(Clock::now() - sent_at));
      if (answer != xmodem::ACK) {
        link_.debug_line("<");
        pump_events();
        if (cancelled()) return LinkResult::failure(Outcome::Cancelled);
      }
      link_.flush_input();
    }
    if (answer != xmodem::ACK) {
      link_.write_bytes(std::string(xmodem::CancelBytes, static_cast<char>(xmodem::CAN)));
      link_.drain_output();
      return LinkResult::failure(Outcome::Refused);
    }
    stash_event(STAck, 0);
  }
}

}  // namespace

const char* block_result_text(const LinkResult& result) {
  switch (result.outcome) {
    case Outcome::Ok: return "Success";
    case Outcome::NoReceiver: return "No Nak Received";
    case Outcome::DeviceGone: return "Device gone";
    case Outcome::NotOpen: return "Port not open";
    default: return "No Ack at EOF";
  }
}

std::string block_frame(uint32_t block_number, std::string_view data, size_t& read_pos, bool& filled) {
  std::string frame;
  frame.reserve(xmodem::FrameSize);
  const auto number = static_cast<uint8_t>(block_number & 0xFF);
  frame.push_back(static_cast<char>(xmodem::SOH));
  frame.push_back(static_cast<char>(number));
  frame.push_back(static_cast<char>(255 - number));
  unsigned sum = 0;
  filled = false;
  for (int i = 0; i < xmodem::DataSize; ++i) {
    char c = xmodem::Fill;
    if (read_pos < data.size()) c = data[read_pos];
    else filled = true;
    ++read_pos;
    frame.push_back(c);
    sum += static_cast<uint8_t>(c);
  }
  frame.push_back(static_cast<char>(sum & 0xFF));
  return frame;
}

LinkResult send_block_file(TSerial& link, const std::string& data, const std::string& caption,
                           const BlockTransferHooks& hooks) {
  const auto stop_refresh = hooks.stop_device_refresh ? hooks.stop_device_refresh : [] { usb_list().stop_refresh(); };
  const auto start_refresh = hooks.start_device_refresh ? hooks.start_device_refresh : [] { usb_list().start_refresh(); };
  stop_refresh();
  LinkResult result;
  // The operator may pick another port while the transfer waits: the link stays until it ends.
  TSerial::BusyScope busy(link);
  try {
    result = Transfer(link, data, caption, hooks).run();
  } catch (...) {
    if (hooks.progress) hooks.progress->hide();
    start_refresh();
    throw;
  }
  if (hooks.progress) hooks.progress->hide();
  start_refresh();
  return result;
}

}  // namespace zel
