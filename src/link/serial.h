#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/char_queue.h"
#include "link/link_result.h"
#include "link/terminal_emulator.h"
#include "link/transport.h"
#include "platform/deadline.h"

class QTimer;

namespace zel {

class TLinkHost;
class TSerial;

// The byte as the character log lists it: itself when printable or CR/LF, else "#" + code.
std::string printable_char(uint8_t b);

// One received byte of a reply line, added to `reply`: LF is dropped, CR ends the line
// (complete) and any other byte is kept, the line ending once it holds `max_length` (full). A raw
// reply keeps every byte, CR and LF included, and ends only when full.
enum class ReplyByte { more, complete, full };
ReplyByte take_reply_byte(uint8_t b, std::string& reply, int max_length, bool raw);

// The link's reader/writer thread: moves bytes between the port and the queues and feeds the
// terminal. It sleeps in poll() on the port and a wake descriptor, so it reacts to arriving
// bytes at once and stops at once when the link closes.
class TCommThread {
 public:
  explicit TCommThread(TSerial& link);
  ~TCommThread();
  TCommThread(const TCommThread&) = delete;
  TCommThread& operator=(const TCommThread&) = delete;

  void start();
  void terminate();
  void wait();
  bool terminated() const { return terminated_; }
  // Makes the thread run one pass now (data for it, or time to stop).
  void wake();

 private:
  void execute();
  void drain_wake();

  TSerial& link_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  int wake_fd_ = -1;
};

// The link to the cutter: its transport (transport.h), the two queues and the reader thread
// between them, the idle close, the terminal feed and the command exchange. Built on a port
// name it is a serial device (or "none"); TPortOut chooses any transport by the port name.
class TSerial {
 public:
  // Receives log lines; `stamp` asks for a time stamp. The terminal's show_line in the
  // desktop program, the log file elsewhere.
  using LogCallback = std::function<void(const std::string& text, bool stamp)>;

  // The serial device at `port_name`, or nothing for "none". Does not open the port; the
  // first operation does. `host` defaults to the current link host.
  TSerial(const std::string& port_name, int baud, int parity, int data_bits, int stop_bits, int buffer_size,
          bool no_hardware_handshake, TLinkHost* host = nullptr);
  // A link on a transport of the caller's choosing (TPortOut chooses by the port name).
  TSerial(std::unique_ptr<TTransport> transport, const std::string& port_name, int baud, int parity, int data_bits,
          int stop_bits, int buffer_size, bool no_hardware_handshake, TLinkHost* host = nullptr);
  virtual ~TSerial();
  TSerial(const TSerial&) = delete;
  TSerial& operator=(const TSerial&) = delete;

  // ----- port level ----------------------------------------------------------------------------
  // Opens the port (a failure counts, and open_result() tells why) and starts the reader thread.
  void open_port();
  void close_port();
  // Opens the port again when the idle close (or a vanished device) has closed it; restarts
  // the idle time.
  void ensure_open();
  // One read from the port into the receive queue; true when bytes came.
  bool read_comm();
  // Up to 4000 queued bytes to the port; true when something was written.
  bool write_comm();
  // Exchange and drain time-out, and the idle-close interval.
  void set_timeout(std::chrono::milliseconds t);
  // Stores the rate and closes the port; the next use reopens at it.
  void set_baud(int baud);

  // ----- the exchange ---------------------------------------------------------------------------
  // Each returns its one result; a failure (anything but Ok and Cancelled) also sets
  // error_flag and counts once in error_count. Virtual so that a test may watch them.

  // The command plus CR, then the reply line (its text in `reply`): Ok at CR, TooLong at
  // `max_length` bytes, Timeout when the cutter falls silent, DeviceGone, NotOpen, Cancelled.
  virtual LinkResult send_command(const std::string& command, int max_length);
  // The text, and a CR after it when shorter than 5000 bytes; no reply is read.
  virtual LinkResult send_string(const std::string& text);
  virtual LinkResult read_reply(int max_length);
  // Until the queued bytes have left (Timeout when the line does not take them all within the
  // time-out) and, on the LAN, the packet in flight is answered (PacketLost when it never was).
  virtual LinkResult drain_output();
  // Discards what has arrived; logs it unless it was a lone LF.
  void flush_input();

  // ----- bytes of a protocol of the caller's own (block transfer, a cutter's messages) ---------
  // The next received byte, -1 when none waits.
  int read_byte();
  // Up to `most` received bytes into `buffer`; how many (0 when none wait).
  int read_bytes(char* buffer, int most);
  // Until a byte waits or `most` passes; true when one waits.
  bool wait_input(std::chrono::milliseconds most);
  // Reads what the port holds now (after a read the reader thread has under way); true when
  // bytes came.
  bool fetch_input();
  // Bytes received and not yet taken.
  int input_waiting() const;
  // Bytes queued and not yet handed to the port.
  int output_waiting() const;
  // Queues `bytes` as one piece (the reader thread does not send part of it alone) and hands
  // them, with whatever was queued before, to the port: Ok once all are with the device,
  // Timeout when it takes nothing for a whole time-out, DeviceGone, Cancelled (the rest dropped).
  LinkResult write_bytes(std::string_view bytes);

  // ----- terminal -------------------------------------------------------------------------------
  // A typed key: clears a cancel request, 30 s time-out, sends the byte (and echoes it locally
  // when asked). Codes of 256 and above are ignored.
  void send_char(uint16_t key);
  void terminal_char(uint8_t b) { terminal_.terminal_char(b); }
  void clear_screen() { terminal_.clear_screen(); }
  void set_cursor(int column, int line) { terminal_.set_cursor(column, line); }
  // Hands the terminal view's lines and their lock to the link (not owned).
  void set_screen(std::vector<std::string>* lines, std::recursive_mutex* lock);
  void set_max_lines(int n);
  int take_screen_changes() { return terminal_.take_screen_changes(); }
  // The emulator's state (lines, cursor, size) for the view, read under the screen lock.
  const TTerminalEmulator& terminal() const { return terminal_; }
  // Moves the waiting character-log entries out (received bytes first, then writes).
  void take_char_log(std::vector<std::string>& rx, std::vector<std::string>& tx);

  // ----- the error counters the windows show ---------------------------------------------------
  // Fed by every failed operation's result; callers clear them before a series and test them after.
  bool error_flag() const { return error_flag_; }
  int error_count() const { return error_count_; }
  void clear_error_flag() { error_flag_ = false; }
  void reset_errors() {
    error_flag_ = false;
    error_count_ = 0;
  }
  // Counts a failure found outside the link's own operations (a link handed out not open).
  void count_failure(const LinkResult& result);
  // Bytes the cutter sent unasked that exchanges discarded (and logged) before their commands,
  // and bytes dropped because the receive queue had no room (logged as they go).
  uint64_t discarded_bytes() const { return discarded_bytes_; }
  uint64_t dropped_bytes() const { return rx_dropped_; }

  // ----- switches -------------------------------------------------------------------------------
  // The reader thread feeds what arrives to the terminal emulator (an exchange turns it off
  // while it reads its reply).
  bool terminal_mode() const { return terminal_mode_; }
  void set_terminal_mode(bool on) { terminal_mode_ = on; }
  // Every byte read and every write listed for the main window.
  bool char_log() const { return char_log_; }
  void set_char_log(bool on) { char_log_ = on; }
  // Exchange lines go to the log callback instead of the log file.
  bool debug_log() const { return debug_log_; }
  void set_debug_log(bool on) { debug_log_ = on; }
  // Typed keys are also put into the receive queue.
  bool local_echo() const { return local_echo_; }
  void set_local_echo(bool on) { local_echo_ = on; }
  // The idle timer closes the port when nothing is under way.
  bool auto_close() const { return auto_close_; }
  void set_auto_close(bool on) { auto_close_ = on; }
  // A reply is taken as raw bytes up to its maximum length (CR and LF included).
  bool raw_reply() const { return raw_reply_; }
  void set_raw_reply(bool on) { raw_reply_ = on; }
  // send_command leaves the input alone before and after (the caller reads more lines itself).
  bool no_flush() const { return no_flush_; }
  void set_no_flush(bool on) { no_flush_ = on; }
  // Receives log lines; `stamp` asks for a time stamp. The terminal's show_line in the
  // desktop program, the log file elsewhere.
  void set_log_callback(LogCallback callback) { log_callback_ = std::move(callback); }
  // Hands `text` to the log callback (unstamped) when the debug log is on and a callback is set.
  void debug_line(const std::string& text);
  // Hands `text` to the log callback, or to the log file when there is none.
  void log_line(const std::string& text, bool stamp);

  // ----- state ----------------------------------------------------------------------------------
  // The link counts itself open (false after a failed opening, and while closed when idle).
  bool is_open() const { return is_open_; }
  // True while the device is open (the idle close releases it between uses).
  bool port_is_open() const { return handle_valid(); }
  // The device hung up or failed since it was opened (the next use opens it again); for the
  // operations that read the line themselves and would otherwise wait out a silence.
  bool device_gone() const { return device_gone_; }
  // How the latest opening went: Ok, or NotOpen with the system's reason.
  const LinkResult& open_result() const { return open_result_; }
  // "Unable to open port NAME : reason" after a failed opening, followed by open_advice()'s
  // lines when there are any; empty after a good one.
  std::string open_failure_text() const;
  // What the operator can do about a failed opening (a device refused for lack of permission
  // or held by another program), in lines; empty when there is nothing to say.
  std::string open_advice() const;
  std::chrono::milliseconds timeout() const { return timeout_; }
  const std::string& port_name() const { return port_name_; }
  const TTransport& transport() const { return *transport_; }
  int baud() const { return baud_; }
  int data_bits() const { return data_bits_; }
  int parity() const { return parity_; }
  int stop_bits() const { return stop_bits_; }
  int buffer_size() const { return buffer_size_; }
  TLinkHost* host() const { return host_; }
  // The operator cancelled, or the program is closing: every wait gives up.
  bool cancelling() const;

  // Parity and stop-bit names for display, indexed by their codes.
  static const char* parity_name(int parity);
  static const char* stop_bits_name(int stop_bits);

  // Counts nested exchanges so that the link is neither closed by its idle timer nor freed
  // by its host while one of them is still on the stack (public for operations outside the
  // class that drive the link themselves, such as the block transfer).
  struct BusyScope {
    explicit BusyScope(TSerial& s) : s_(s) { ++s_.busy_; }
    ~BusyScope() { --s_.busy_; }
    TSerial& s_;
  };

  // While the device sends binary records (a memory dump, motor positions), XON and XOFF in
  // them are data: the line stops taking them as flow control, and takes them again after.
  // Our own XON/XOFF to the device still hold it back when the receive side fills.
  struct BinaryInputScope {
    explicit BinaryInputScope(TSerial& s) : s_(s) { s_.transport_->set_input_flow_control(false); }
    ~BinaryInputScope() { s_.transport_->set_input_flow_control(true); }
    TSerial& s_;
  };

 private:
  friend class TCommThread;
  friend class TLinkHost;

  bool duplex() const { return transport_->duplex(); }
  // Whether the port is usable (between an opening and the next close).
  bool handle_valid() const { return transport_->is_open(); }
  // Descriptor the reader thread sleeps on; -1 when it should only wake on its timer.
  int poll_fd() const { return device_gone_ ? -1 : transport_->poll_fd(); }
  // The device reported a hang-up or an I/O error; the next ensure_open reopens it.
  void mark_device_gone();
  bool on_owner_thread() const { return std::this_thread::get_id() == owner_thread_; }
  // Writes one exchange log line to the callback (debug log) or the log file.
  void log_exchange(const std::string& line);
  void post_char_log();
  void add_char_log(bool rx, const std::string& entry);
  void start_thread();
  void stop_thread();
  void touch() { last_use_ = std::chrono::steady_clock::now().time_since_epoch().count(); }
  // The port is in use: restart the idle time (safe from the reader thread; never reopens).
  void keep_alive();
  void start_idle_timer();
  void stop_idle_timer();
  void on_idle_timer();
  void wait_write_done();
  // The operations without their counting, for the exchange that is made of them.
  LinkResult send_text(const std::string& text);
  LinkResult read_line(int max_length);
  LinkResult drain();
  LinkResult exchange(const std::string& command, int max_length);
  // After an exchange that timed out, its reply may still come: waits (until one time-out after
  // that failure) for it to begin, so the flush that follows discards it.
  void wait_for_late_reply();
  // Feeds the error counters from a result and passes it on.
  LinkResult counted(LinkResult result);
  // The device's failure as a result, with the transport's text.
  LinkResult gone_result() const;

  int busy_ = 0;
  int in_exchange_ = 0;  // send_command calls on the stack
  bool hosted_ = false;  // the host holds this link as its one link

  std::unique_ptr<TTransport> transport_;
  std::string port_name_;
  int baud_;
  int parity_;
  int data_bits_;
  int stop_bits_;
  int buffer_size_;
  TLinkHost* host_;
  std::thread::id owner_thread_;
  std::chrono::milliseconds timeout_{5000};
  std::unique_ptr<QTimer> idle_timer_;
  std::atomic<int64_t> last_use_{0};
  LinkResult open_result_;

  bool auto_close_ = true;
  bool raw_reply_ = false;
  bool no_flush_ = false;
  bool closing_port_ = false;
  std::optional<Deadline> late_reply_;  // set by an exchange that timed out
  bool no_hardware_handshake_ = false;
  bool error_flag_ = false;
  int error_count_ = 0;
  std::atomic<bool> is_open_{true};
  std::atomic<bool> local_echo_{false};
  std::atomic<bool> debug_log_{false};
  std::atomic<bool> char_log_{false};
  std::atomic<bool> terminal_mode_{false};
  std::atomic<bool> sending_{false};  // the window thread is filling the transmit queue
  std::atomic<bool> write_pending_{false};
  std::atomic<bool> write_failed_{false};  // the port refused a write; the next drain reports it
  LogCallback log_callback_;

  TTerminalEmulator terminal_;
  std::unique_ptr<TCharQueue> rx_queue_;
  std::unique_ptr<TCharQueue> tx_queue_;

  std::atomic<bool> device_gone_{false};
  std::atomic<bool> stopping_thread_{false};
  std::atomic<uint64_t> discarded_bytes_{0};
  std::atomic<uint64_t> rx_dropped_{0};
  std::unique_ptr<TCommThread> thread_;
  std::mutex read_lock_;   // one read_comm at a time; a second one waits for it
  std::mutex write_lock_;  // one write_comm at a time; a second one gives way
  std::vector<char> read_buffer_ = std::vector<char>(1000);
  std::vector<char> write_buffer_ = std::vector<char>(4000);

  std::mutex char_list_lock_;
  std::vector<std::string> rx_char_list_;
  std::vector<std::string> tx_char_list_;
};

}  // namespace zel
