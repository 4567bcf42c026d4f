#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/char_queue.h"
#include "link/terminal_emulator.h"
#include "link/transport.h"

class QTimer;

namespace zel {

class TLinkHost;
class TSerial;

// How the last reply ended.
enum ReplyStatus : uint8_t { Timeout = 0, TooManyChars = 1, CRReceived = 2 };
const char* reply_status_name(int status);

// The byte as the character log lists it: itself when printable or CR/LF, else "#" + code.
std::string printable_char(uint8_t b);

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

  // Port level.
  void open_port();
  bool read_comm();
  void set_timeout(std::chrono::milliseconds t);
  bool write_comm();
  void close_port();
  void wait_write_done();

  // The exchange.
  virtual void read_reply(int max_length, std::string& reply);
  virtual void send_string(const std::string& text);
  virtual void send_command(const std::string& command, int max_length, std::string& reply);
  virtual void drain_output();
  virtual void flush_input();

  void ensure_open();
  void set_baud(int baud);
  void send_char(uint16_t key);
  void terminal_char(uint8_t b) { terminal.terminal_char(b); }
  void clear_screen() { terminal.clear_screen(); }
  void set_cursor(int column, int line) { terminal.set_cursor(column, line); }

  // Hands the terminal view's lines and their lock to the link (not owned).
  void set_screen(std::vector<std::string>* lines, std::recursive_mutex* lock);
  void set_max_lines(int n);
  int take_screen_changes() { return terminal.take_screen_changes(); }

  // Moves the waiting character-log entries out (received bytes first, then writes).
  void take_char_log(std::vector<std::string>& rx, std::vector<std::string>& tx);

  std::chrono::milliseconds timeout() const { return timeout_; }
  const std::string& port_name() const { return port_name_; }
  const TTransport& transport() const { return *transport_; }
  int baud() const { return baud_; }
  int data_bits() const { return data_bits_; }
  int parity() const { return parity_; }
  int stop_bits() const { return stop_bits_; }
  int buffer_size() const { return buffer_size_; }
  // True while the device is open (the idle close releases it between uses).
  bool port_is_open() const { return handle_valid(); }
  const std::string& last_error_text() const { return last_error_text_; }
  TLinkHost* host() const { return host_; }
  // The operator cancelled, or the program is closing: every wait gives up.
  bool cancelling() const;

  // Parity and stop-bit names for display, indexed by their codes.
  static const char* parity_name(int parity);
  static const char* stop_bits_name(int stop_bits);

  bool auto_close = true;
  bool raw_reply = false;
  std::atomic<bool> local_echo{false};
  bool error_flag = false;
  int error_count = 0;
  uint8_t reply_status = CRReceived;
  bool no_hardware_handshake = false;
  std::atomic<bool> debug_log{false};
  bool no_flush = false;
  std::atomic<bool> is_open{false};
  std::atomic<bool> char_log{false};
  std::atomic<bool> terminal_mode{false};
  std::atomic<bool> sending{false};
  std::atomic<bool> write_pending{false};
  std::chrono::milliseconds block_timeout{5000};
  int block_number = 0;
  std::string block_buffer;
  LogCallback log_callback;

  // Counts nested exchanges so that the link is neither closed by its idle timer nor freed
  // by its host while one of them is still on the stack (public for operations outside the
  // class that drive the link themselves, such as the block transfer).
  struct BusyScope {
    explicit BusyScope(TSerial& s) : s_(s) { ++s_.busy_; }
    ~BusyScope() { --s_.busy_; }
    TSerial& s_;
  };

  TTerminalEmulator terminal;
  std::unique_ptr<TCharQueue> rx_queue;
  std::unique_ptr<TCharQueue> tx_queue;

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
  bool device_gone() const { return device_gone_; }
  bool on_owner_thread() const { return std::this_thread::get_id() == owner_thread_; }
  // Writes one exchange log line to the callback (debug log) or the log file.
  void log_exchange(const std::string& line);
  void log_line(const std::string& text, bool stamp);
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
  std::string last_error_text_;

  std::atomic<bool> device_gone_{false};
  std::atomic<bool> stopping_{false};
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
