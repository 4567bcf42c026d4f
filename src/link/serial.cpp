#include "link/serial.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/link_host.h"
#include "link/no_transport.h"
#include "link/port_out.h"
#include "link/serial_transport.h"
#include "base/stash.h"
#include "platform/event_pump.h"
#include "base/exception_reporting.h"
#include "base/log_output.h"
#include "base/utils.h"
#include "platform/deadline.h"

namespace zel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kReadChunk = 1000;
constexpr int kWriteChunk = 4000;
constexpr int kLongText = 5000;
// A long send lets the message loop run every 200 bytes, at most every 5 ms.
constexpr size_t kTurnBytes = 200;
constexpr milliseconds kTurnSpacing{5};
constexpr char kCr = '\r';
constexpr char kLf = '\n';
// A waiting exchange runs the message loop at least this often; a byte wakes it sooner.
constexpr milliseconds kWaitSlice{20};
// How much of the input an exchange discards before its command goes into the log.
constexpr size_t kShownDiscarded = 200;
constexpr milliseconds kBurstGap{5};

bool on_app_thread() {
  auto* app = QCoreApplication::instance();
  return app && app->thread() == QThread::currentThread();
}

// ">" line of a send: the first 200 characters of the text's printable rendering, "..." after
// a longer text. Rendered from a prefix that ends with a run of equal bytes, not from the whole
// text, which may be a job of megabytes.
std::string shown_text(std::string_view text) {
  size_t cut = std::min<size_t>(text.size(), 1024);
  while (cut < text.size() && text[cut] == text[cut - 1]) ++cut;
  std::string s = printable(text.substr(0, cut));
  if (s.size() < 200 && cut < text.size()) s = printable(text);
  if (s.size() > 200) s.resize(200);
  return s + (text.size() > 200 ? "..." : "");
}

}  // namespace

ReplyByte take_reply_byte(uint8_t b, std::string& reply, int max_length, bool raw) {
  if (!raw && b == kLf) return ReplyByte::more;
  if (!raw && b == kCr) return ReplyByte::complete;
  reply.push_back(static_cast<char>(b));
  return static_cast<int>(reply.size()) >= max_length ? ReplyByte::full : ReplyByte::more;
}

std::string printable_char(uint8_t b) {
  if ((b >= 32 && b <= 126) || b == 13 || b == 10) return std::string(1, static_cast<char>(b));
  return "#" + std::to_string(b);
}

const char* TSerial::parity_name(int parity) {
  static const char* names[] = {"None", "Odd", "Even"};
  return parity >= 0 && parity <= 2 ? names[parity] : names[0];
}

const char* TSerial::stop_bits_name(int stop_bits) {
  static const char* names[] = {"1", "1.5", "2"};
  return stop_bits >= 0 && stop_bits <= 2 ? names[stop_bits] : names[0];
}

// ---------------------------------------------------------------------------------------------
// TCommThread

TCommThread::TCommThread(TSerial& link) : link_(link) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TCommThread::~TCommThread() {
  terminate();
  wait();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void TCommThread::start() {
  thread_ = std::thread([this] {
    // Ahead of ordinary work when the system allows it (an ordinary user may not raise it);
    // not a real-time class, which a fault in the loop could turn into a frozen machine.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
    execute();
  });
}

void TCommThread::terminate() {
  terminated_ = true;
  wake();
}

void TCommThread::wait() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TCommThread::wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void TCommThread::drain_wake() {
  uint64_t v;
  [[maybe_unused]] ssize_t n = ::read(wake_fd_, &v, sizeof v);
}

void TCommThread::execute() {
  TSerial& s = link_;
  s.terminal_.reset_escape();
  while (!terminated_) {
    // A full receive queue leaves what arrives with the port (whose flow control holds the
    // cutter back) until a reader takes bytes; waiting on the port then would wake at once.
    const bool full = s.rx_queue_->room() == 0;
    if (full) s.rx_queue_->wait_for_room(kWaitSlice);
    pollfd fds[2] = {{full ? -1 : s.poll_fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, full ? 0 : 50);
    if (terminated_) break;
    if (ready > 0 && (fds[1].revents & POLLIN)) drain_wake();
    if (!s.handle_valid()) continue;
    try {
      const short ev = fds[0].fd >= 0 ? fds[0].revents : 0;
      if (ev & POLLIN) {
        stash_event(STReadEvent, 0);
        // At least one read per wake-up, cancelled or not: bytes left waiting would wake the
        // poll again at once and spin the thread.
        while (s.read_comm() && !terminated_ && !s.cancelling()) {
        }
      } else if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
        // A last read tells why (and takes what came before the hang-up).
        if (!s.read_comm()) s.mark_device_gone();
        continue;
      }
      if (s.write_pending_ && s.transport_->output_pending() == 0) {
        s.write_pending_ = false;
        stash_event(STWriteEvent, 0);
        s.write_comm();
      }
      if (!s.tx_queue_->is_empty() && (!s.sending_ || s.tx_queue_->count() > kWriteChunk)) {
        s.write_comm();
      } else if (s.rx_queue_->is_empty() && !s.device_gone()) {
        s.read_comm();
      }
      if (s.terminal_mode_ && s.terminal_.screen_lines && s.terminal_.screen_lock && !s.rx_queue_->is_empty()) {
        s.keep_alive();
        while (s.terminal_mode_ && !terminated_) {
          const int b = s.rx_queue_->get();
          if (b < 0) break;
          s.terminal_char(static_cast<uint8_t>(b));
        }
      }
    } catch (const std::exception& e) {
      report_exception("TCommThread.execute", "Error reading from serial port", &e);
    } catch (...) {
      report_exception("TCommThread.execute", "Error reading from serial port", nullptr);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TSerial

namespace {

std::unique_ptr<TTransport> serial_or_none(const std::string& port_name) {
  if (port_name == "none") return std::make_unique<TNoTransport>();
  return std::make_unique<TSerialTransport>(port_name, [port_name] { return port_name; });
}

}  // namespace

TSerial::TSerial(const std::string& port_name, int baud, int parity, int data_bits, int stop_bits, int buffer_size,
                 bool no_hardware_handshake, TLinkHost* host)
    : TSerial(serial_or_none(port_name), port_name, baud, parity, data_bits, stop_bits, buffer_size,
              no_hardware_handshake, host) {}

TSerial::TSerial(std::unique_ptr<TTransport> transport, const std::string& port_name, int baud, int parity,
                 int data_bits, int stop_bits, int buffer_size, bool no_hardware_handshake, TLinkHost* host)
    : transport_(std::move(transport)),
      port_name_(port_name),
      baud_(baud),
      parity_(parity),
      data_bits_(data_bits),
      stop_bits_(stop_bits),
      buffer_size_(buffer_size),
      host_(host ? host : &link_host()),
      owner_thread_(std::this_thread::get_id()),
      no_hardware_handshake_(no_hardware_handshake) {
  if (QCoreApplication::instance() && on_app_thread()) {
    idle_timer_ = std::make_unique<QTimer>();
    idle_timer_->setSingleShot(true);
    QObject::connect(idle_timer_.get(), &QTimer::timeout, [this] { on_idle_timer(); });
  }
  rx_queue_ = std::make_unique<TCharQueue>(host_, buffer_size_, true);
  tx_queue_ = std::make_unique<TCharQueue>(host_, buffer_size_, false);
  TransportHooks hooks;
  // A transport's wait also ends when the reader thread is being stopped (a port change, the
  // idle close): a write held up by the device's flow control must not hold up the window.
  hooks.cancelling = [this] { return cancelling() || stopping_thread_; };
  hooks.link_open = [this] { return is_open_.load(); };
  hooks.keep_open = [this] { ensure_open(); };
  hooks.wake_reader = [this] {
    if (thread_) thread_->wake();
  };
  transport_->set_hooks(std::move(hooks));
  terminal_.max_lines = 100;
  terminal_.cursor_column = 1;
  terminal_.cursor_line = 0;
  timeout_ = milliseconds(5000);
  if (idle_timer_) idle_timer_->setInterval(static_cast<int>(timeout_.count()));
}

TSerial::~TSerial() {
  // The reader thread calls this object's own operations: stop it while they still exist.
  close_port();
  transport_->close([] {});
}

bool TSerial::cancelling() const { return host_ && host_->cancelling(); }

void TSerial::set_screen(std::vector<std::string>* lines, std::recursive_mutex* lock) {
  terminal_.screen_lines = lines;
  terminal_.screen_lock = lock;
}

void TSerial::set_max_lines(int n) {
  std::unique_lock<std::recursive_mutex> g;
  if (terminal_.screen_lock) g = std::unique_lock<std::recursive_mutex>(*terminal_.screen_lock);
  terminal_.max_lines = n;
}

void TSerial::take_char_log(std::vector<std::string>& rx, std::vector<std::string>& tx) {
  std::lock_guard<std::mutex> g(char_list_lock_);
  rx.insert(rx.end(), rx_char_list_.begin(), rx_char_list_.end());
  tx.insert(tx.end(), tx_char_list_.begin(), tx_char_list_.end());
  rx_char_list_.clear();
  tx_char_list_.clear();
}

void TSerial::add_char_log(bool rx, const std::string& entry) {
  std::lock_guard<std::mutex> g(char_list_lock_);
  (rx ? rx_char_list_ : tx_char_list_).push_back(entry);
}

void TSerial::post_char_log() {
  bool waiting;
  {
    std::lock_guard<std::mutex> g(char_list_lock_);
    waiting = !rx_char_list_.empty() || !tx_char_list_.empty();
  }
  if (waiting && host_ && host_->char_log_ready) host_->char_log_ready();
}

void TSerial::log_line(const std::string& text, bool stamp) {
  if (log_callback_) log_callback_(text, stamp);
  else log_output().write(text, stamp, true);
}

void TSerial::log_exchange(const std::string& line) {
  if (debug_log_ && log_callback_) log_callback_(line, true);
  else log_output().write(line, true, true);
}

void TSerial::debug_line(const std::string& text) {
  if (debug_log_ && log_callback_) log_callback_(text, false);
}

LinkResult TSerial::counted(LinkResult result) {
  count_failure(result);
  return result;
}

void TSerial::count_failure(const LinkResult& result) {
  if (!result.failed()) return;
  error_flag_ = true;
  ++error_count_;
}

LinkResult TSerial::gone_result() const {
  return LinkResult::failure(Outcome::DeviceGone, transport_->error_text());
}

std::string TSerial::open_failure_text() const {
  if (open_result_.ok()) return {};
  const std::string advice = open_advice();
  return "Unable to open port " + port_name_ + " : " + open_result_.os_error + (advice.empty() ? "" : "\n" + advice);
}

std::string TSerial::open_advice() const { return open_result_.ok() ? std::string() : transport_->open_advice(); }

void TSerial::mark_device_gone() {
  if (device_gone_.exchange(true)) return;
  stash_event(STReadError, 0, "device gone: " + transport_->error_text());
}

// ----- port level ----------------------------------------------------------------------------

void TSerial::open_port() {
  is_open_ = true;
  if (handle_valid()) return;
  LineSettings line{baud_, parity_, data_bits_, stop_bits_, no_hardware_handshake_};
  open_result_ = transport_->open(line);
  if (!open_result_.ok()) {
    is_open_ = false;
    count_failure(open_result_);
    return;
  }
  baud_ = line.baud;
  data_bits_ = line.data_bits;
  device_gone_ = false;
  transport_->set_timeout(timeout_);
  if (duplex()) start_thread();
}

void TSerial::start_thread() {
  if (thread_) return;
  rx_queue_->set_aborted(false);
  tx_queue_->set_aborted(false);
  thread_ = std::make_unique<TCommThread>(*this);
  thread_->start();
}

void TSerial::stop_thread() {
  if (!thread_) return;
  // A reader blocked on a full queue would otherwise keep the thread from stopping.
  rx_queue_->set_aborted(true);
  tx_queue_->set_aborted(true);
  stopping_thread_ = true;
  thread_->terminate();
  thread_->wait();
  thread_.reset();
  stopping_thread_ = false;
  rx_queue_->set_aborted(false);
  tx_queue_->set_aborted(false);
}

bool TSerial::read_comm() {
  if (!duplex()) return false;
  // The reader thread and the window thread both read; one read at a time, and a second
  // reader waits for the first one's bytes to be queued.
  std::lock_guard<std::mutex> one_reader(read_lock_);
  if (!handle_valid() || device_gone_) return false;
  // Never more than the queue takes now: a reader that waited on a full queue would hold up
  // every other reader (an exchange's flush among them) for as long as nobody empties it.
  const size_t room = static_cast<size_t>(std::max(rx_queue_->room(), 0));
  if (room == 0) return false;
  stash_event(STReadStart, kReadChunk);
  const ssize_t n = transport_->read(read_buffer_.data(), std::min(read_buffer_.size(), room));
  if (n < 0) {
    mark_device_gone();
    post_char_log();
    return false;
  }
  if (n > 0) {
    keep_alive();
    if (stash_wants(STReadComplete)) stash_event(STReadComplete, static_cast<int32_t>(n), std::string(read_buffer_.data(), n));
    const bool listing = char_log_ && log_callback_;
    std::string terminal_text;
    for (ssize_t i = 0; i < n; ++i) {
      const auto b = static_cast<uint8_t>(read_buffer_[static_cast<size_t>(i)]);
      if (listing) add_char_log(true, "<" + printable_char(b) + "!");
      else if (terminal_mode_) terminal_text += printable_char(b);
    }
    const int stored = rx_queue_->put_some(read_buffer_.data(), static_cast<int>(n));
    if (stored < n) {
      // Only typed keys echoed locally can take the room between the measure and the store.
      rx_dropped_ += static_cast<uint64_t>(n - stored);
      log_output().write("receive buffer full: " + std::to_string(n - stored) + " bytes dropped", true, true);
    }
    if (!terminal_text.empty()) log_output().write(terminal_text, false, false);
  }
  post_char_log();
  return n > 0;
}

void TSerial::set_timeout(milliseconds t) {
  timeout_ = t;
  if (idle_timer_) idle_timer_->setInterval(static_cast<int>(std::max<int64_t>(t.count(), 1)));
  ensure_open();
  transport_->set_timeout(t);
}

bool TSerial::write_comm() {
  if (!duplex()) return false;
  // A write already under way (the other thread's) is left to finish alone.
  std::unique_lock<std::mutex> one_writer(write_lock_, std::try_to_lock);
  if (!one_writer.owns_lock()) return false;
  if (tx_queue_->is_empty() || !handle_valid() || device_gone_) return false;
  bool result = false;
  try {
    const int n = tx_queue_->get_all(write_buffer_.data(), kWriteChunk);
    if (n > 0) {
      result = true;
      keep_alive();
      if (stash_wants(STWriteStart)) stash_event(STWriteStart, n, std::string(write_buffer_.data(), n));
      write_pending_ = true;
      // The write time-out: 2 ms per byte plus the idle interval, at least 2 s.
      const Deadline limit(milliseconds(2 * n) + std::max(timeout_, milliseconds(2000)));
      size_t written = 0;
      const LinkResult r = transport_->write(std::string_view(write_buffer_.data(), static_cast<size_t>(n)), limit, written);
      if (n > 100 && on_app_thread()) pump_events();
      if (r.outcome == Outcome::DeviceGone) {
        mark_device_gone();
      } else if (r.outcome == Outcome::WriteFailed) {
        write_failed_ = true;
      } else {
        stash_event(STWriteComplete, static_cast<int32_t>(written));
        if (written < static_cast<size_t>(n)) stash_event(STWriteCntError, n);
        if (char_log_ && log_callback_) add_char_log(false, "> " + std::to_string(n) + " sent");
      }
    }
    post_char_log();
  } catch (const std::exception& e) {
    report_exception("TSerial.write_comm", "Error writing to " + transport_->describe(), &e);
  } catch (...) {
    report_exception("TSerial.write_comm", "Error writing to " + transport_->describe(), nullptr);
  }
  return result;
}

void TSerial::close_port() {
  // A printer file stays open from the link's making to its end; "none" has nothing to close.
  if (!duplex()) return;
  // The LAN's close waits for its packet in flight and pumps meanwhile, which may come back here
  // (through ensure_open, while the device is still marked gone): once is enough.
  if (closing_port_) return;
  closing_port_ = true;
  struct Closed {
    bool& flag;
    ~Closed() { flag = false; }
  } closed{closing_port_};
  stop_idle_timer();
  transport_->close([this] { stop_thread(); });
  device_gone_ = false;
  late_reply_.reset();
  write_pending_ = false;
  rx_queue_->reset(buffer_size_);
  tx_queue_->reset(buffer_size_);
  is_open_ = false;
}

void TSerial::wait_write_done() {
  const Deadline limit(timeout_);
  while (write_pending_) {
    if (cancelling() || !handle_valid() || device_gone_) break;
    const int left = transport_->output_pending();
    if (left == 0) break;
    if (limit.expired()) break;
    // No event says "sent"; sleep about as long as the remaining bytes take on the wire.
    const auto wire = milliseconds(left * 10000 / std::max(baud_, 1) / 1000 + 1);
    pump_events_for(std::min(wire, limit.slice(kWaitSlice)));
  }
  write_pending_ = false;
}

// ----- idle close ----------------------------------------------------------------------------

void TSerial::start_idle_timer() {
  if (idle_timer_ && on_owner_thread()) idle_timer_->start(static_cast<int>(std::max<int64_t>(timeout_.count(), 1)));
}

void TSerial::stop_idle_timer() {
  if (idle_timer_ && on_owner_thread()) idle_timer_->stop();
}

void TSerial::ensure_open() {
  touch();
  // A printer file is opened once, when the link is made; "none" is always open.
  if (!on_owner_thread() || !duplex()) return;
  // A port lost in the middle of a send stays lost until the send has given up: the rest of
  // the text must not follow, on a reopened port, bytes that never arrived.
  // One look at the reader thread's verdict, so a hang-up it reports meanwhile cannot slip in
  // between the test and the reopening.
  const bool gone = device_gone_;
  if (sending_ && (gone || !handle_valid())) return;
  if (in_exchange_ > 0 && gone) return;
  stop_idle_timer();
  if (gone) close_port();
  if (!handle_valid()) open_port();
  touch();
  start_idle_timer();
}

void TSerial::keep_alive() {
  touch();
  if (on_owner_thread() && duplex() && handle_valid()) start_idle_timer();
}

void TSerial::on_idle_timer() {
  stop_idle_timer();
  const auto since = Clock::now().time_since_epoch().count() - last_use_.load();
  const auto since_ms = std::chrono::duration_cast<milliseconds>(Clock::duration(since));
  if (!tx_queue_->is_empty() || write_pending_ || busy_ > 0) {
    start_idle_timer();
  } else if (since_ms < timeout_) {
    // The reader thread saw traffic since the timer started: wait out the rest.
    if (idle_timer_) idle_timer_->start(static_cast<int>((timeout_ - since_ms).count()) + 1);
  } else if (auto_close_) {
    close_port();
  }
}

void TSerial::set_baud(int baud) {
  baud_ = baud;
  close_port();
}

void TSerial::send_char(uint16_t key) {
  if (host_) host_->cancel_requested = false;
  set_timeout(milliseconds(30000));
  if (key >= 256 || !duplex()) return;
  tx_queue_->put(static_cast<uint8_t>(key));
  write_comm();
  if (local_echo_) rx_queue_->put(static_cast<uint8_t>(key));
}

// ----- the exchange --------------------------------------------------------------------------

LinkResult TSerial::send_string(const std::string& text) { return counted(send_text(text)); }
LinkResult TSerial::read_reply(int max_length) { return counted(read_line(max_length)); }
LinkResult TSerial::drain_output() { return counted(drain()); }
LinkResult TSerial::send_command(const std::string& command, int max_length) {
  return counted(exchange(command, max_length));
}

LinkResult TSerial::send_text(const std::string& text) {
  if (!duplex()) {
    // Straight into a printer file (or nowhere): no queue, no CR, no log line.
    size_t written = 0;
    return transport_->write(text, Deadline(timeout_), written);
  }
  // A connection that has been quiet too long is made afresh before it is used.
  if (transport_->stale()) close_port();
  struct NoteActivity {
    TTransport& t;
    ~NoteActivity() { t.note_activity(); }
  } note_activity{*transport_};
  BusyScope busy(*this);
  ensure_open();
  if (!is_open_) {
    log_line("not open>" + text, true);
    return LinkResult::failure(Outcome::NotOpen, open_result_.os_error);
  }
  std::unique_ptr<SendProgress> progress;
  if (text.size() > static_cast<size_t>(kLongText) && host_ && host_->open_send_progress) {
    progress = host_->open_send_progress();
    if (progress) progress->set_progress(0);
  }
  const size_t length = text.size();
  const auto shown = [&] { return shown_text(text); };
  const bool saved_auto_close = auto_close_;
  sending_ = true;
  auto_close_ = false;
  struct Restore {
    TSerial& s;
    bool auto_close;
    ~Restore() {
      s.sending_ = false;
      s.auto_close_ = auto_close;
    }
  } restore{*this, saved_auto_close};
  // The message loop runs every 200 bytes, but not more often than this: on a fast line a turn
  // of it would cost more than the bytes themselves.
  Deadline next_turn(std::chrono::milliseconds(0));
  for (size_t i = 0; i < length;) {
    if (cancelling()) {
      // What the cancelled send left queued must not reach the cutter later, ahead of the
      // next command.
      tx_queue_->clear();
      sending_ = false;
      write_comm();
      drain();
      return LinkResult::failure(Outcome::Cancelled);
    }
    // Up to the next 200-byte mark, and no further than a full write.
    const int queued = tx_queue_->count();
    size_t n = std::min((i / kTurnBytes + 1) * kTurnBytes, length) - i;
    if (queued < kWriteChunk) n = std::min(n, static_cast<size_t>(kWriteChunk - queued));
    i += static_cast<size_t>(tx_queue_->put_all(text.data() + i, static_cast<int>(n)));
    if (i % kTurnBytes == 0) {
      if (next_turn.expired()) {
        pump_events();
        if (!device_gone_) ensure_open();
        next_turn.restart(kTurnSpacing);
      }
      if (progress) progress->set_progress(static_cast<double>(i) / static_cast<double>(length));
    }
    LinkResult delivered;
    if (tx_queue_->count() >= kWriteChunk) {
      write_comm();
      delivered = drain();
    }
    if (device_gone_ || !handle_valid()) {
      // The device went away under the send: part of the text is lost, so the rest must not
      // follow on a reopened port, and the queue would otherwise fill and wait for ever.
      tx_queue_->clear();
      log_line("not open>" + shown(), true);
      return gone_result();
    }
    if (delivered.outcome == Outcome::PacketLost || delivered.outcome == Outcome::WriteFailed) {
      // Bytes in the middle never arrived: the rest must not follow the hole.
      tx_queue_->clear();
      return delivered;
    }
  }
  // A short text's CR goes with it, in the same write: on the LAN in the same packet, so a
  // command costs one packet's round trip, not two.
  if (length < static_cast<size_t>(kLongText)) tx_queue_->put(static_cast<uint8_t>(kCr));
  sending_ = false;
  write_comm();
  const LinkResult delivered = drain();
  auto_close_ = saved_auto_close;
  log_exchange(">" + shown());
  ensure_open();
  // A line that held the bytes back past the time-out has not failed: they follow.
  if (delivered.outcome == Outcome::Timeout) return {};
  return delivered;
}

LinkResult TSerial::drain() {
  if (!duplex()) return {};
  const Deadline limit(timeout_);
  ensure_open();
  while (!tx_queue_->is_empty()) {
    if (cancelling()) return LinkResult::failure(Outcome::Cancelled);
    // A device that has gone away takes nothing; the next ensure_open starts afresh.
    if (!handle_valid() || device_gone_) break;
    const bool wrote = write_comm();
    pump_events();
    if (tx_queue_->is_empty() || limit.expired()) break;
    // The reader thread holds the write for a moment: yield to it rather than sleep 50 ms.
    if (!wrote) pump_events_for(milliseconds(1));
  }
  wait_write_done();
  if (device_gone_) return gone_result();
  if (write_failed_.exchange(false)) return LinkResult::failure(Outcome::WriteFailed, transport_->error_text());
  if (!handle_valid()) return LinkResult::failure(Outcome::NotOpen, open_result_.os_error);
  const bool held_back = !tx_queue_->is_empty();
  LinkResult delivered = transport_->wait_delivered();
  if (delivered.ok() && held_back) return LinkResult::failure(Outcome::Timeout);
  return delivered;
}

LinkResult TSerial::read_line(int max_length) {
  LinkResult result;
  if (!duplex()) return result;
  if (cancelling()) return LinkResult::failure(Outcome::Cancelled);
  BusyScope busy(*this);
  // Counted from the last byte received, so a reply that keeps trickling in is not cut off.
  Deadline quiet(timeout_);
  ensure_open();
  if (!is_open_) {
    log_line(": not open <", true);
    return LinkResult::failure(Outcome::NotOpen, open_result_.os_error);
  }
  std::string& reply = result.reply;
  result.outcome = Outcome::Timeout;
  while (!quiet.expired() && static_cast<int>(reply.size()) < max_length) {
    if (cancelling() || (hosted_ && (!host_ || static_cast<const TSerial*>(host_->link()) != this))) {
      // The operator cancelled, or chose another port: the exchange ends here, unlogged.
      result.outcome = Outcome::Cancelled;
      return result;
    }
    // A vanished device sends nothing more: waiting out the time-out would only delay the
    // failure, and reopening it here would lose the command anyway (the next use reopens).
    const bool gone = device_gone_ || !handle_valid();
    if (!gone) ensure_open();
    const int b = rx_queue_->get();
    if (b < 0) {
      if (gone) {
        result.outcome = Outcome::DeviceGone;
        result.os_error = transport_->error_text();
        break;
      }
      // On a slow line the bytes come one at a time: wake for the line's end (or for the bytes
      // that reach the limit), not for each of them.
      rx_queue_->wait_for_line(max_length - static_cast<int>(reply.size()), std::max(quiet.slice(kWaitSlice), milliseconds(1)));
      pump_events();
      continue;
    }
    quiet.restart();
    const ReplyByte took = take_reply_byte(static_cast<uint8_t>(b), reply, max_length, raw_reply_);
    if (took == ReplyByte::more) continue;
    // A raw reply always runs to its length or the time-out, and either counts as a time-out.
    if (!raw_reply_) result.outcome = took == ReplyByte::complete ? Outcome::Ok : Outcome::TooLong;
    break;
  }
  const std::string shown = raw_reply_ ? std::to_string(reply.size()) + " binary bytes received" : printable(reply);
  log_exchange(std::string(":") + reply_ending_name(result.outcome) + "<" + shown);
  if (!reply.empty()) transport_->note_activity();
  return result;
}

void TSerial::flush_input() {
  if (!duplex()) return;
  // Everything the cutter sent unasked is discarded, however much: what is queued and what the
  // port holds, until the line falls quiet. A line that never does is left after the time-out,
  // so the command still goes out and its exchange ends in its own time.
  const Deadline limit(timeout_);
  std::string shown;
  size_t discarded = 0;
  char buffer[4096];
  while (!cancelling()) {
    pump_events();
    const int n = rx_queue_->get_all(buffer, static_cast<int>(sizeof buffer));
    if (n > 0) {
      discarded += static_cast<size_t>(n);
      if (shown.size() < kShownDiscarded)
        shown.append(buffer, std::min(static_cast<size_t>(n), kShownDiscarded - shown.size()));
      if (!limit.expired()) continue;
    }
    if (limit.expired()) break;
    // The reader thread queues what it read before another read may start: a port found empty
    // with the queue empty too is a quiet line. A burst under way gets the gap between two
    // bytes at slow rates to go on, so it is discarded whole rather than read as the reply.
    if (read_comm() || !rx_queue_->is_empty()) continue;
    // (The line feed after a reply's CR is no burst.)
    const bool burst = discarded > 1 || (discarded == 1 && shown != "\n");
    if (!burst || !rx_queue_->wait_for_data(kBurstGap)) break;
  }
  if (discarded == 0 || shown == "\n") return;
  std::string line = "empty buffer(ignored)>" + printable(shown);
  if (discarded > shown.size()) line += " ... " + std::to_string(discarded) + " bytes in all";
  log_output().write(line, true, true);
  discarded_bytes_ += discarded;
}

LinkResult TSerial::exchange(const std::string& command, int max_length) {
  if (cancelling()) return LinkResult::failure(Outcome::Cancelled);
  BusyScope busy(*this);
  ensure_open();
  const bool saved_terminal_mode = terminal_mode_;
  terminal_mode_ = false;
  struct Restore {
    TSerial& s;
    bool mode;
    ~Restore() { s.terminal_mode_ = mode; }
  } restore{*this, saved_terminal_mode};
  if (!no_flush_) {
    wait_for_late_reply();
    flush_input();
  }
  // From here on a device that goes away ends this exchange as one failure; it is reopened by
  // the next use, not retried at every step of this one.
  const bool was_open = handle_valid();
  ++in_exchange_;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{in_exchange_};
  LinkResult result = send_text(command);
  if (result.ok() && was_open && device_gone_) result = gone_result();
  if (result.ok()) {
    result = drain();
    if (result.ok() || result.outcome == Outcome::Timeout) result = read_line(max_length);
  } else if (result.outcome == Outcome::DeviceGone) {
    // The reply that cannot come: the exchange's log ends as every exchange's does.
    log_exchange(std::string(":") + reply_ending_name(result.outcome) + "<");
  }
  // A cutter that answered too late would otherwise answer the next command with this reply.
  if (result.outcome == Outcome::Timeout && !raw_reply_) late_reply_.emplace(timeout_);
  else late_reply_.reset();
  const bool still_hosted = !hosted_ || (host_ && static_cast<const TSerial*>(host_->link()) == this);
  if (!cancelling() && still_hosted && !no_flush_) flush_input();
  return result;
}

void TSerial::wait_for_late_reply() {
  if (!late_reply_) return;
  const Deadline limit = *late_reply_;
  late_reply_.reset();
  while (!limit.expired() && rx_queue_->is_empty() && !cancelling() && handle_valid() && !device_gone_) {
    if (read_comm()) break;
    rx_queue_->wait_for_data(limit.slice(kWaitSlice));
    pump_events();
  }
}

// ----- bytes of a protocol of the caller's own -------------------------------------------------

int TSerial::read_byte() { return duplex() ? rx_queue_->get() : -1; }

int TSerial::read_bytes(char* buffer, int most) { return duplex() ? rx_queue_->get_all(buffer, most) : 0; }

bool TSerial::wait_input(milliseconds most) { return duplex() && rx_queue_->wait_for_data(most); }

bool TSerial::fetch_input() { return read_comm(); }

int TSerial::input_waiting() const { return rx_queue_->count(); }

int TSerial::output_waiting() const { return tx_queue_->count(); }

LinkResult TSerial::write_bytes(std::string_view bytes) {
  if (!duplex()) {
    size_t written = 0;
    return transport_->write(bytes, Deadline(timeout_), written);
  }
  sending_ = true;
  for (const char c : bytes) {
    if (cancelling()) break;
    tx_queue_->put(static_cast<uint8_t>(c));
  }
  sending_ = false;
  // The link's own drain gives up after its time-out and is simply called again; a line that
  // takes nothing for a whole time-out (a device gone, flow control never released) ends the
  // write instead of holding it forever. What is with the driver is not waited for.
  Deadline stalled(timeout_);
  int queued = tx_queue_->count();
  for (int turn = 1; !tx_queue_->is_empty(); ++turn) {
    if (cancelling()) {
      tx_queue_->clear();
      return LinkResult::failure(Outcome::Cancelled);
    }
    if (device_gone_) return gone_result();
    write_comm();
    if (!tx_queue_->is_empty()) {
      if (const LinkResult r = drain(); r.outcome != Outcome::Ok && r.outcome != Outcome::Timeout) {
        if (r.outcome == Outcome::Cancelled) tx_queue_->clear();
        return r;
      }
    }
    if (turn % 100 == 0) pump_events();
    const int now_queued = tx_queue_->count();
    if (now_queued < queued) stalled.restart();
    queued = now_queued;
    if (queued > 0 && stalled.expired()) return LinkResult::failure(Outcome::Timeout);
    if (queued > 0) pump_events_for(milliseconds(1));
  }
  if (cancelling()) return LinkResult::failure(Outcome::Cancelled);
  return device_gone_ ? gone_result() : LinkResult{};
}

}  // namespace zel
