/*
 * A fixed-size byte ring shared between threads. It is filled by put, put_all and put_some and
 * emptied by get and get_all, all under one mutex. One slot always stays unused, so equal read and
 * write positions mean full: the read position marks the slot before the next byte, and the queue
 * is empty when the slot after it is the write position. Three condition variables join the sides:
 * data_put_ wakes readers, room_made_ wakes writers blocked on a full ring, and line_put_ wakes
 * those waiting for carriage returns, which are tallied as they go in and come out. set_aborted
 * ends every wait.
 */
#include "link/char_queue.h"

#include "link/link_host.h"
#include "base/stash.h"
#include "platform/event_pump.h"

#include <algorithm>
#include <cstring>

namespace zel {

// kind_ true picks the input record codes, false the output ones.
TCharQueue::TCharQueue(const TLinkHost* host, int capacity, bool kind) : host_(host), kind_(kind) { reset(capacity); }

// With no host there is never a cancel.
bool TCharQueue::cancelling() const { return host_ && host_->cancelling(); }

void TCharQueue::reset(int capacity) {
  std::lock_guard<std::mutex> g(lock_);
  // At least 2 slots, which is one usable byte. Capacity 4 starts empty with write 0 and read 3,
  // and is full after 3 bytes, when write reaches 3.
  capacity_ = capacity < 2 ? 2 : capacity;
  storage_.assign(static_cast<size_t>(capacity_), 0);
  count_ = 0;
  high_water_ = 0;
  write_pos_ = 0;
  read_pos_ = capacity_ - 1;
  // The carriage-return tallies are balanced instead of zeroed, so no line counts as waiting. The
  // notify wakes writers that were blocked on the old full ring.
  line_ends_taken_ = line_ends_put_;
  room_made_.notify_all();
}

int TCharQueue::put(uint8_t b) {
  const int put_code = kind_ ? STPutByteInput : STPutByteOutput;
  // Recorded before the byte is stored, so a record appears even if the put is then cancelled.
  if (stash_wants(put_code)) stash_event(put_code, count(), std::string(1, static_cast<char>(b)));
  for (;;) {
    // Returns 1 when cancelled or aborted and 0 once the byte is stored; a full ring is retried
    // until one of these happens.
    if (cancelling() || aborted_) return 1;
    {
      std::unique_lock<std::mutex> g(lock_);
      if (write_pos_ != read_pos_) {
        storage_[static_cast<size_t>(write_pos_)] = b;
        write_pos_ = (write_pos_ + 1) % capacity_;
        if (++count_ > high_water_) high_water_ = count_;
        if (b == '\r') ++line_ends_put_;
        notify_line_locked();
        // Unlocked before the notify, so the woken reader does not block at once on the lock still
        // held here.
        g.unlock();
        data_put_.notify_all();
        return 0;
      }
      // Full: wait for a consumer rather than sleeping the whole second blindly.
      room_made_.wait_for(g, std::chrono::milliseconds(1000),
                          [this] { return write_pos_ != read_pos_ || aborted_; });
      // After a second with still no room, or after an abort, the message loop runs and a full
      // event is recorded before the next try.
      if (write_pos_ != read_pos_) continue;
    }
    pump_events();
    stash_event(kind_ ? STInputFull : STOutputFull, count());
  }
}

int TCharQueue::put_all(const char* bytes, int length) {
  const int put_code = kind_ ? STPutByteInput : STPutByteOutput;
  // With recording on, every byte goes through put so each gets its own record. The return is how
  // many bytes were stored before a cancel.
  if (stash_wants(put_code)) {
    // Every byte recorded, as put() records it.
    for (int i = 0; i < length; ++i)
      if (put(static_cast<uint8_t>(bytes[i])) != 0) return i;
    return length;
  }
  int stored = 0;
  while (stored < length) {
    if (cancelling() || aborted_) return stored;
    {
      std::unique_lock<std::mutex> g(lock_);
      stored += store_locked(bytes + stored, length - stored);
      // Readers are woken before the wait, so a consumer sleeping on data_put_ can drain what is
      // already stored and make the room this wait needs.
      if (stored < length) {
        g.unlock();
        data_put_.notify_all();
        g.lock();
        // Full: wait for a consumer, as put() does.
        room_made_.wait_for(g, std::chrono::milliseconds(1000),
                            [this] { return write_pos_ != read_pos_ || aborted_; });
        if (write_pos_ != read_pos_) continue;
      }
    }
    if (stored < length) {
      pump_events();
      stash_event(kind_ ? STInputFull : STOutputFull, count());
    }
  }
  data_put_.notify_all();
  return stored;
}

// The caller holds lock_. Example: with capacity 8, write 6 and read 2, and 5 bytes offered, slots
// 6 and 7 are filled and write wraps to 0. Slots 0 and 1 are filled next, write reaches 2 and
// equals read, so 4 bytes are stored and the ring is full.
int TCharQueue::store_locked(const char* bytes, int length) {
  int stored = 0;
  // The free slots run from the write position up to the read position.
  while (stored < length && write_pos_ != read_pos_) {
    const int end = read_pos_ > write_pos_ ? read_pos_ : capacity_;
    const int n = std::min(end - write_pos_, length - stored);
    std::memcpy(storage_.data() + write_pos_, bytes + stored, static_cast<size_t>(n));
    line_ends_put_ += static_cast<uint64_t>(std::count(bytes + stored, bytes + stored + n, '\r'));
    stored += n;
    write_pos_ = (write_pos_ + n) % capacity_;
    count_ += n;
  }
  if (count_ > high_water_) high_water_ = count_;
  notify_line_locked();
  return stored;
}

// Never waits: it returns what fit, possibly 0, and wakes readers only if something went in.
int TCharQueue::put_some(const char* bytes, int length) {
  int stored = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    stored = store_locked(bytes, length);
  }
  if (stored) data_put_.notify_all();
  return stored;
}

// Returns -1 on an empty ring; it does not look at cancelling.
int TCharQueue::get() {
  std::unique_lock<std::mutex> g(lock_);
  const int next = (read_pos_ + 1) % capacity_;
  if (next == write_pos_) return -1;
  read_pos_ = next;
  --count_;
  const int b = storage_[static_cast<size_t>(next)];
  if (b == '\r') ++line_ends_taken_;
  const int n = count_;
  g.unlock();
  room_made_.notify_all();
  // Recorded after unlocking, with the count taken while the lock was held.
  const int code = kind_ ? STGetByteInput : STGetByteOutput;
  if (stash_wants(code)) stash_event(code, n, std::string(1, static_cast<char>(b)));
  return b;
}

// Example: capacity 8, read 5 and write 3 hold slots 6, 7, 0, 1 and 2. The first piece takes 6 and
// 7 and leaves read at 7; the second takes 0 to 2 and leaves read at 2, the last slot taken.
int TCharQueue::get_all(char* buffer, int length) {
  int moved = 0;
  // A cancel leaves the bytes in place and returns 0.
  if (!cancelling()) {
    std::lock_guard<std::mutex> g(lock_);
    // The waiting bytes run from the slot after the read position, in at most two pieces.
    while (moved < length && !empty_locked()) {
      const int from = (read_pos_ + 1) % capacity_;
      const int end = write_pos_ > from ? write_pos_ : capacity_;
      const int n = std::min(end - from, length - moved);
      std::memcpy(buffer + moved, storage_.data() + from, static_cast<size_t>(n));
      line_ends_taken_ += static_cast<uint64_t>(std::count(buffer + moved, buffer + moved + n, '\r'));
      moved += n;
      read_pos_ = (from + n - 1) % capacity_;
      count_ -= n;
    }
  }
  if (moved) room_made_.notify_all();
  // Recorded on every call, also when nothing moved.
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
    // The waiting bytes are discarded by placing the read position just behind the write position;
    // the high-water mark stays as it was.
    read_pos_ = (write_pos_ + capacity_ - 1) % capacity_;
    line_ends_taken_ = line_ends_put_;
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

// One slot is always held back, so a fresh ring of 8 reports 7.
int TCharQueue::room() {
  std::lock_guard<std::mutex> g(lock_);
  return capacity_ - 1 - count_;
}

// True when there is room. False when the wait runs out or an abort comes while the ring is still
// full.
bool TCharQueue::wait_for_room(std::chrono::milliseconds max_wait) {
  std::unique_lock<std::mutex> g(lock_);
  room_made_.wait_for(g, max_wait, [this] { return write_pos_ != read_pos_ || aborted_; });
  return write_pos_ != read_pos_;
}

// wake_count_ holds the caller's count, or 0x7fffffff when the count is not positive, only for the
// length of the wait. Nothing is returned, so the caller checks afterwards what arrived.
void TCharQueue::wait_for_line(int count, std::chrono::milliseconds max_wait) {
  std::unique_lock<std::mutex> g(lock_);
  wake_count_ = count > 0 ? count : 0x7fffffff;
  ++line_waiters_;
  line_put_.wait_for(g, max_wait, [this] { return line_ready_locked() || aborted_; });
  --line_waiters_;
  wake_count_ = 0x7fffffff;
}

// True when at least one byte waits, whether the wait ended by data, by time or by abort.
bool TCharQueue::wait_for_data(std::chrono::milliseconds max_wait) {
  std::unique_lock<std::mutex> g(lock_);
  data_put_.wait_for(g, max_wait, [this] { return !empty_locked() || aborted_; });
  return !empty_locked();
}

// All three conditions are signalled so that every waiter re-checks and leaves. While aborted, put
// and put_all stop at once; clearing the flag lets them work again.
void TCharQueue::set_aborted(bool aborted) {
  {
    std::lock_guard<std::mutex> g(lock_);
    aborted_ = aborted;
  }
  room_made_.notify_all();
  data_put_.notify_all();
  line_put_.notify_all();
}

}  // namespace zel
