#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "link/link_result.h"
#include "platform/deadline.h"

namespace zel {

// The cutter's LAN packet format, shared by the program's side (TPacketLink) and the
// simulated cutter's side.
namespace lan {

constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t TYPE_DATA = 7;
constexpr size_t HEADER_SIZE = 12;
constexpr size_t MAX_PACKET = 4012;
constexpr uint8_t LOWEST_TAG = 238;

struct SizeClass {
  uint8_t tag;         // sent as the first byte; tag-2..tag are accepted on receipt
  size_t size;         // every packet of the class is exactly this long
  size_t capacity() const { return size - HEADER_SIZE; }
};

inline constexpr std::array<SizeClass, 6> size_classes{{
    {0xF0, 80}, {0xF3, 256}, {0xF6, 512}, {0xF9, 1012}, {0xFC, 2012}, {0xFF, 4012}}};

// The class a received first byte announces, or nullptr for a byte below 238.
const SizeClass* class_for_tag(uint8_t first_byte);
// The first class larger than `remaining`, or the largest.
const SizeClass& class_for_remaining(size_t remaining);

struct Header {
  uint8_t tag = 0;
  uint8_t type = 0;
  uint16_t length = 0;
  uint16_t crc = 0;
  uint32_t sequence = 0;
};
Header parse_header(const char* packet);

// CRC-16/ARC over `size` bytes with the CRC field taken as zero; `packet` is left unchanged.
uint16_t packet_crc(const char* packet, size_t size);
// Writes tag, type, length, sequence and CRC around a payload already at offset 12.
void finish_packet(char* packet, const SizeClass& cls, uint32_t sequence, size_t payload_length,
                   uint8_t type = TYPE_DATA);
// A whole packet for `payload` (at most one class's capacity), filler from `pattern`.
std::string make_packet(std::string_view payload, uint32_t sequence, std::string_view pattern = {});
// 0, 1, 2, ... 255, 0, 1 ... : the filler both buffers start with.
std::string filler_pattern(size_t size = MAX_PACKET);

// 0.4 ms per byte of the class size, at least 200 ms.
std::chrono::microseconds answer_timeout(size_t size);
// 0.4 ms per byte of the class size, at least 1/6 s.
std::chrono::microseconds receive_timeout(size_t size);

}  // namespace lan

// A small TCP client: connect with a time-out, send a buffer, read what has arrived without
// waiting. The descriptor number stays the same across reconnects, so a watcher registered on
// it keeps working.
class TStreamSocket {
 public:
  TStreamSocket() = default;
  TStreamSocket(const TStreamSocket&) = delete;
  TStreamSocket& operator=(const TStreamSocket&) = delete;
  virtual ~TStreamSocket();

  std::string host = "127.0.0.1";
  int port = 23;
  std::atomic<int> timeout_ms{1000};

  // NotOpen, with the reason, when the host cannot be reached within the time-out.
  LinkResult connect();
  void disconnect();
  bool connected() const { return connected_; }
  int handle() const { return fd_; }

  // Sends everything or nothing useful: false when the connection failed (it is then marked
  // not connected).
  bool send_buffer(std::string_view data);
  // Up to `max` bytes already received; empty when none.
  std::string read(size_t max);
  // Puts bytes back in front of the next read.
  void unread(std::string_view bytes);
  bool has_buffered() const { return !pending_.empty(); }
  // Waits until data can be read, the connection closes, or `limit` passes.
  bool wait_readable(std::chrono::microseconds limit) const;

  // Closing then resets the connection at once instead of lingering.
  void set_linger_zero();
  void shutdown_send();

 protected:
  std::atomic<int> fd_{-1};  // read by the link's reader thread while the window thread closes
  std::atomic<bool> connected_{false};
  std::string pending_;
};

// What the socket needs from the link that owns it. Empty members mean "no owner": the
// socket then runs on its own (always open, never cancelled).
struct PacketLinkOwner {
  std::function<bool()> link_open;
  std::function<void()> ensure_open;
  std::function<bool()> stop_requested;  // cancel or shutdown
  // A packet was given up after its last resend; its data never reached the cutter.
  std::function<void(uint32_t sequence, size_t length)> packet_lost;
  // Called (without locks held) after payload was added to rx_text.
  std::function<void()> rx_arrived;
  // The packet in flight was answered, or given up.
  std::function<void()> flight_ended;
};

// The link's byte stream over TCP, cut into checksummed, numbered, acknowledged packets.
class TPacketLink : public TStreamSocket {
 public:
  explicit TPacketLink(PacketLinkOwner owner = {});
  ~TPacketLink() override;

  LinkResult connect();
  // Waits up to 15 s for the packet in flight and a packet being received, then closes.
  void disconnect();

  // Cuts `text` into packets and sends each, waiting for the answer to the one before. The
  // last packet may still be in flight on return.
  void send_data(std::string_view text);
  // One run of the packet state machine; returns at once when another thread is running it.
  void pump();
  // One run of the packet state machine, after the one another thread is running.
  void pump_waiting();

  // Takes up to `max` received payload bytes from the front of rx_text.
  std::string take_rx_text(size_t max = 1000);
  size_t rx_text_size() const;

  // No packet in flight and none being received.
  bool idle() const { return in_flight_ == 0 && receive_state_ == 0; }
  // Pumps until idle, stop or `limit`; true when idle.
  // `while_connected`: give up as soon as the connection is gone and cannot be made again.
  bool wait_idle(std::chrono::milliseconds limit, bool while_connected = false);


  int in_flight() const { return in_flight_; }
  int receive_state() const { return receive_state_; }
  uint32_t next_sequence() const { return next_sequence_; }
  uint32_t expected_sequence() const { return expected_sequence_; }
  int lost_packets() const { return lost_packets_; }
  int resends() const { return resends_; }

  static constexpr std::chrono::milliseconds pump_interval{15};

 private:
  struct Driver;
  enum class Step { Stop, Progress };

  bool stop_requested() const;
  bool prepare_io();
  void run_steps();
  // Waits, up to `most`, for the socket to be readable or another thread's pump to end (it may
  // have taken what this wait was for).
  void wait_for_progress(std::chrono::microseconds most);
  void drain_socket();
  Step step();
  Step step_idle();
  Step step_waiting_answer();
  Step step_receiving();
  Step step_complete();
  bool take_packet_start(const std::string& got);
  bool drain_socket_keeping_packet();
  void send_outgoing();
  void end_flight();
  void give_up();
  void begin_incoming(const lan::SizeClass& cls);
  void reconnect();
  void start_driver();
  void stop_driver();
  bool on_driver_thread() const;

  PacketLinkOwner owner_;

  std::string outgoing_;
  size_t fill_count_ = 0;
  const lan::SizeClass* packet_class_ = &lan::size_classes[0];
  std::mutex numbering_lock_;
  std::atomic<uint32_t> next_sequence_{0};
  uint32_t out_sequence_ = 0;
  size_t out_length_ = 0;
  std::atomic<int> in_flight_{0};
  int attempts_ = 0;
  std::chrono::microseconds answer_timeout_{200000};
  Deadline answer_wait_{answer_timeout_};  // from the last transmission of the packet in flight

  std::string incoming_;
  size_t receive_length_ = 0;
  const lan::SizeClass* receive_class_ = &lan::size_classes[0];
  Deadline receive_wait_{lan::receive_timeout(0)};  // for the rest of a packet being received
  std::atomic<uint32_t> expected_sequence_{0};
  std::atomic<bool> taken_any_{false};  // a packet of this connection was taken (so one may repeat)
  std::atomic<int> receive_state_{0};

  mutable std::mutex rx_lock_;
  std::string rx_text_;

  std::mutex pump_lock_;  // one run of the state machine at a time
  std::atomic<bool> pumping_{false};
  std::atomic<bool> waiting_{false};  // a thread is in wait_for_progress
  int progress_fd_ = -1;              // signalled when a pump ends while one waits
  std::atomic<bool> shut_{false};
  std::atomic<int> lost_packets_{0};
  std::atomic<int> resends_{0};
  Deadline reconnect_pause_{std::chrono::seconds(0)};  // a failed cutter is tried again once a second

  std::unique_ptr<Driver> driver_;
};

}  // namespace zel
