#include "link/char_queue.h"

#include "link/link_host.h"
#include "base/stash.h"
#include "platform/event_pump.h"

namespace zel {

TCharQueue::TCharQueue(const TLinkHost* host, int capacity, bool kind) : host_(host), kind_(kind) { reset(capacity); }

bool TCharQueue::cancelling() const { return host_ && host_->cancelling(); }

void TCharQueue::reset(int capacity) {
  std::lock_guard<std::mutex> g(lock_);
  capacity_ = capacity < 2 ? 2 : capacity;
  storage_.assign(static_cast<size_t>(capacity_), 0);
  count_ = 0;
  high_water_ = 0;
  write_pos_ = 0;
  read_pos_ = capacity_ - 1;
  room_made_.notify_all();
}

int TCharQueue::put(uint8_t b) {
  const int put_code = kind_ ? STPutByteInput : STPutByteOutput;
  if (stash_wants(put_code)) stash_event(put_code, count(), std::string(1, static_cast<char>(b)));
  for (;;) {
    if (cancelling() || aborted_) return 1;
    {
      std::unique_lock<std::mutex> g(lock_);
      if (write_pos_ != read_pos_) {
        storage_[static_cast<size_t>(write_pos_)] = b;
        write_pos_ = (write_pos_ + 1) % capacity_;
        if (++count_ > high_water_) high_water_ = count_;
        g.unlock();
        data_put_.notify_all();
        return 0;
      }
      // Full: wait for a consumer rather than sleeping the whole second blindly.
      room_made_.wait_for(g, std::chrono::milliseconds(1000),
                          [this] { return write_pos_ != read_pos_ || aborted_; });
      if (write_pos_ != read_pos_) continue;
    }
    pump_events();
    stash_event(kind_ ? STInputFull : STOutputFull, count());
  }
}

int TCharQueue::get() {
  std::unique_lock<std::mutex> g(lock_);
  const int next = (read_pos_ + 1) % capacity_;
  if (next == write_pos_) return -1;
  read_pos_ = next;
  --count_;
  const int b = storage_[static_cast<size_t>(next)];
  const int n = count_;
  g.unlock();
  room_made_.notify_all();
  const int code = kind_ ? STGetByteInput : STGetByteOutput;
  if (stash_wants(code)) stash_event(code, n, std::string(1, static_cast<char>(b)));
  return b;
}

int TCharQueue::get_all(char* buffer, int length) {
  int moved = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    while (moved < length && !empty_locked()) {
      if (cancelling()) break;
      read_pos_ = (read_pos_ + 1) % capacity_;
      --count_;
      buffer[moved++] = static_cast<char>(storage_[static_cast<size_t>(read_pos_)]);
    }
  }
  if (moved) room_made_.notify_all();
  stash_event(kind_ ? STGetAllInput : STGetAllOutput, moved, "empty");
  return moved;
}

bool TCharQueue::is_empty() {
  std::lock_guard<std::mutex> g(lock_);
  return empty_locked();
}

void TCharQueue::clear() {
  {
    std::lock_guard<std::mutex> g(lock_);
    count_ = 0;
    read_pos_ = (write_pos_ + capacity_ - 1) % capacity_;
  }
  room_made_.notify_all();
}

int TCharQueue::count() {
  std::lock_guard<std::mutex> g(lock_);
  return count_;
}

int TCharQueue::high_water() {
  std::lock_guard<std::mutex> g(lock_);
  return high_water_;
}

int TCharQueue::capacity() {
  std::lock_guard<std::mutex> g(lock_);
  return capacity_;
}

bool TCharQueue::wait_for_data(std::chrono::milliseconds max_wait) {
  std::unique_lock<std::mutex> g(lock_);
  data_put_.wait_for(g, max_wait, [this] { return !empty_locked() || aborted_; });
  return !empty_locked();
}

void TCharQueue::set_aborted(bool aborted) {
  {
    std::lock_guard<std::mutex> g(lock_);
    aborted_ = aborted;
  }
  room_made_.notify_all();
  data_put_.notify_all();
}

}  // namespace zel
