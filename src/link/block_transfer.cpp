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

  uint8_t run();

 private:
  enum class Wait { Ok, Cancelled, TimedOut };

  bool cancelled() const { return link_.cancelling(); }
  Wait wait_for_nak();
  // Until tx_queue is empty.
  Wait drain_output();
  // The receiver's answer to the frame just sent; nullopt-like -1 when none came in time.
  Wait collect_answer(int& answer);
  void put_bytes(uint8_t b, int count);
  void debug_line(const std::string& text);

  TSerial& link_;
  const std::string& data_;
  const std::string& caption_;
  const BlockTransferHooks& hooks_;
};

void Transfer::debug_line(const std::string& text) {
  if (link_.debug_log && link_.log_callback) link_.log_callback(text, false);
}

void Transfer::put_bytes(uint8_t b, int count) {
  for (int i = 0; i < count; ++i) link_.tx_queue->put(b);
}

Transfer::Wait Transfer::wait_for_nak() {
  const Deadline limit(kNakWait);
  stash_event(STWaitNAK, 0);
  for (;;) {
    pump_events();
    if (cancelled()) return Wait::Cancelled;
    const int b = link_.rx_queue->get();
    if (b == xmodem::NAK) return Wait::Ok;
    if (b >= 0) {
      // The cutter's own messages still belong on the terminal.
      stash_event(STWaitNAK, b);
      link_.terminal_char(static_cast<uint8_t>(b));
      continue;
    }
    if (limit.expired()) return Wait::TimedOut;
    link_.rx_queue->wait_for_data(std::max(limit.slice(kWaitSlice), milliseconds(1)));
  }
}

Transfer::Wait Transfer::drain_output() {
  // The link's own drain gives up after its time-out and is simply called again; a line that
  // takes nothing for a whole time-out (a device gone, flow control never released) ends the
  // transfer instead of holding it forever. Once everything is with the driver, the wait for
  // the answer also waits for the line: the answer cannot come sooner, and that wait wakes on
  // the answer itself rather than on a guess at the wire time.
  Deadline stalled(link_.timeout());  // restarted whenever the line takes something
  int queued = link_.tx_queue->count();
  for (int turn = 1; !link_.tx_queue->is_empty(); ++turn) {
    if (cancelled()) return Wait::Cancelled;
    link_.write_comm();
    if (!link_.tx_queue->is_empty()) link_.drain_output();
    if (turn % 100 == 0) pump_events();
    if (cancelled()) return Wait::Cancelled;
    const int now_queued = link_.tx_queue->count();
    if (now_queued < queued) stalled.restart();
    queued = now_queued;
    if (queued > 0 && stalled.expired()) return Wait::TimedOut;
    if (queued > 0) pump_events_for(milliseconds(1));
  }
  return Wait::Ok;
}

Transfer::Wait Transfer::collect_answer(int& answer) {
  stash_event(STWaitResp, 0);
  answer = -1;
  const Deadline limit(link_.block_timeout);
  for (;;) {
    pump_events();
    if (cancelled()) return Wait::Cancelled;
    const int b = link_.rx_queue->get();
    if (b == 0 || b == '\n' || b == '\r') continue;
    if (b > 0) {
      answer = b;
      continue;
    }
    if (answer >= 0) {
      // The queue ran dry: let a read still in progress finish (read_comm waits for it) so that
      // bytes which arrived together are judged together.
      if (link_.read_comm() || !link_.rx_queue->is_empty()) continue;
      return Wait::Ok;
    }
    if (limit.expired()) return Wait::TimedOut;
    link_.rx_queue->wait_for_data(limit.slice(milliseconds(1)));
  }
}

uint8_t Transfer::run() {
  if (data_.empty()) return BlockNoAckAtEof;

  TimeCriticalScope priority;
  BlockProgress* progress = hooks_.progress;
  if (progress) {
    progress->set_progress(0);
    progress->set_caption(caption_);
    progress->show();
  }
  // The idle close must not shut the port between blocks.
  const bool saved_auto_close = link_.auto_close;
  link_.auto_close = false;
  struct Restore {
    TSerial& link;
    bool auto_close;
    ~Restore() {
      link.sending = false;
      link.auto_close = auto_close;
    }
  } restore{link_, saved_auto_close};

  link_.ensure_open();
  stash_event(STTXModem, 0);

  if (drain_output() != Wait::Ok) return BlockNoAckAtEof;

  switch (wait_for_nak()) {
    case Wait::Cancelled: return BlockNoAckAtEof;
    case Wait::TimedOut: return BlockNoNak;
    case Wait::Ok: break;
  }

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
      put_bytes(xmodem::EOT, 2);
      link_.write_comm();
      link_.drain_output();
      return BlockSuccess;
    }
    if (cancelled()) return BlockNoAckAtEof;

    ++block;
    const std::string frame = block_frame(block, data_, read_pos, filled);
    link_.block_number = static_cast<int>(block);
    link_.block_buffer = frame;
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
      if (cancelled()) return BlockNoAckAtEof;
      ++attempts;
      const auto sent_at = Clock::now();
      log_output().write("send rec " + std::to_string(block), true, true);
      link_.sending = true;
      for (char c : frame) {
        if (cancelled()) return BlockNoAckAtEof;
        link_.tx_queue->put(static_cast<uint8_t>(c));
      }
      link_.sending = false;
      stash_event(STSendRec, static_cast<int32_t>(block));
      if (drain_output() != Wait::Ok) return BlockNoAckAtEof;

      switch (collect_answer(answer)) {
        case Wait::Cancelled:
        case Wait::TimedOut: return BlockNoAckAtEof;
        case Wait::Ok: break;
      }
      debug_line(">" + seconds_text(Clock::now() - sent_at));
      if (answer != xmodem::ACK) {
        debug_line("<");
        pump_events();
        if (cancelled()) return BlockNoAckAtEof;
      }
      link_.flush_input();
    }
    if (answer != xmodem::ACK) {
      put_bytes(xmodem::CAN, xmodem::CancelBytes);
      link_.write_comm();
      link_.drain_output();
      return BlockNoAckAtEof;
    }
    stash_event(STAck, 0);
  }
}

}  // namespace

const char* block_result_text(int code) {
  switch (code) {
    case BlockSuccess: return "Success";
    case BlockNoNak: return "No Nak Received";
    case BlockNoAckAtEof: return "No Ack at EOF";
    default: return "?";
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

uint8_t send_block_file(TSerial& link, const std::string& data, const std::string& caption,
                        const BlockTransferHooks& hooks) {
  const auto stop_refresh = hooks.stop_device_refresh ? hooks.stop_device_refresh : [] { usb_list().stop_refresh(); };
  const auto start_refresh = hooks.start_device_refresh ? hooks.start_device_refresh : [] { usb_list().start_refresh(); };
  stop_refresh();
  uint8_t result = BlockNoAckAtEof;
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
