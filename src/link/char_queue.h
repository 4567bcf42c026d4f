#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zel {

class TLinkHost;

// Fixed ring of bytes between the link's reader thread and the window thread. It holds at
// most capacity - 1 bytes: empty when the slot after the read position is the write position,
// full when the write position reaches the read position.
class TCharQueue {
 public:
  // `kind` true for the receive queue, false for the transmit queue (selects the event codes).
  // `host` (may be null) is asked whether the operator cancelled or the program is closing.
  TCharQueue(const TLinkHost* host, int capacity, bool kind);
  TCharQueue(const TCharQueue&) = delete;
  TCharQueue& operator=(const TCharQueue&) = delete;

  void reset(int capacity);
  // 0 stored, 1 dropped. A full queue blocks the producer until a consumer makes room, the
  // operator cancels, the program closes or the link stops its reader thread.
  int put(uint8_t b);
  // Stores all `length` bytes in order, as put() would one by one but under one lock per run
  // of free room; returns how many were stored (fewer only when cancelled or aborted).
  int put_all(const char* bytes, int length);
  // Stores what fits of `bytes` without waiting; returns how many.
  int put_some(const char* bytes, int length);
  // The byte (0..255), or -1 when empty.
  int get();
  // Moves up to `length` bytes into `buffer`; returns how many.
  int get_all(char* buffer, int length);
  bool is_empty();
  // Drops everything waiting (a cancelled send's unsent bytes).
  void clear();

  int count();
  int high_water();
  int capacity();

  // How many bytes fit now.
  int room();
  // Sleeps until a byte is taken, the queue is aborted, or `max_wait` passes; true when there is room.
  bool wait_for_room(std::chrono::milliseconds max_wait);
  // Sleeps until a CR waits (or, with `count` above 0, at least that many bytes), the queue is
  // aborted, or `max_wait` passes. A reader of lines on a slow line wakes once a line, not once
  // a byte.
  void wait_for_line(int count, std::chrono::milliseconds max_wait);
  // Sleeps until a byte is put, the queue is aborted, or `max_wait` passes; true when data waits.
  bool wait_for_data(std::chrono::milliseconds max_wait);
  // While set, a producer blocked on a full queue gives up (the owner is closing the link).
  void set_aborted(bool aborted);

 private:
  bool cancelling() const;
  bool empty_locked() const { return (read_pos_ + 1) % capacity_ == write_pos_; }
  // Copies what fits of `bytes` into the free slots; how many.
  int store_locked(const char* bytes, int length);
  bool line_ready_locked() const { return line_ends_put_ != line_ends_taken_ || count_ >= wake_count_; }
  // After a put: wakes a line waiter when its line (or count) is there.
  void notify_line_locked() {
    if (line_waiters_ > 0 && line_ready_locked()) line_put_.notify_all();
  }

  const TLinkHost* host_;
  std::vector<uint8_t> storage_;
  int capacity_ = 0;
  int write_pos_ = 0;
  int read_pos_ = 0;
  int count_ = 0;
  int high_water_ = 0;
  bool kind_;
  std::atomic<bool> aborted_{false};
  std::mutex lock_;
  std::condition_variable data_put_;
  std::condition_variable room_made_;
  std::condition_variable line_put_;
  uint64_t line_ends_put_ = 0;    // CRs stored, ever
  uint64_t line_ends_taken_ = 0;  // CRs taken or dropped, ever
  int wake_count_ = 0x7fffffff;
  int line_waiters_ = 0;
};

}  // namespace zel
