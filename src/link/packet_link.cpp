#include "link/packet_link.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "base/stash.h"
#include "platform/event_pump.h"
#include "base/log_output.h"
#include "base/utils.h"
#include "platform/deadline.h"

namespace zel {

namespace lan {

const SizeClass* class_for_tag(uint8_t first_byte) {
  if (first_byte < LOWEST_TAG) return nullptr;
  for (const auto& c : size_classes)
    if (first_byte <= c.tag) return &c;
  return nullptr;
}

const SizeClass& class_for_remaining(size_t remaining) {
  for (const auto& c : size_classes)
    if (c.size > remaining) return c;
  return size_classes.back();
}

static uint16_t get16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}
static uint32_t get32(const char* p) {
  return static_cast<uint32_t>(get16(p)) | (static_cast<uint32_t>(get16(p + 2)) << 16);
}
static void put16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}
static void put32(char* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v & 0xFFFF));
  put16(p + 2, static_cast<uint16_t>(v >> 16));
}

Header parse_header(const char* packet) {
  Header h;
  h.tag = static_cast<uint8_t>(packet[0]);
  h.type = static_cast<uint8_t>(packet[3]);
  h.length = get16(packet + 4);
  h.crc = get16(packet + 6);
  h.sequence = get32(packet + 8);
  return h;
}

namespace {

// CRC-16/ARC, a byte at a time from a table: every packet is checked whole on both sides, so
// this runs over every byte sent and received.
constexpr std::array<uint16_t, 256> crc_table() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = crc_table();

uint16_t crc_run(uint16_t crc, const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ static_cast<uint8_t>(p[i])) & 0xFF]);
  return crc;
}

}  // namespace

uint16_t packet_crc(const char* packet, size_t size) {
  // The CRC runs over the header with its own field zeroed: three pieces, one running value.
  static const char zeros[2] = {0, 0};
  uint16_t value = crc_run(0, packet, 6);
  value = crc_run(value, zeros, 2);
  return crc_run(value, packet + 8, size - 8);
}

void finish_packet(char* packet, const SizeClass& cls, uint32_t sequence, size_t payload_length, uint8_t type) {
  packet[0] = static_cast<char>(cls.tag);
  packet[1] = static_cast<char>(cls.tag - 1);
  packet[2] = static_cast<char>(cls.tag - 2);
  packet[3] = static_cast<char>(type);
  put16(packet + 4, static_cast<uint16_t>(payload_length));
  put16(packet + 6, 0);
  put32(packet + 8, sequence);
  put16(packet + 6, packet_crc(packet, cls.size));
}

std::string filler_pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i & 0xFF);
  return s;
}

std::string make_packet(std::string_view payload, uint32_t sequence, std::string_view pattern) {
  const SizeClass& cls = class_for_remaining(payload.size());
  if (payload.size() > cls.capacity()) throw std::length_error("payload larger than one packet");
  std::string p = pattern.size() >= cls.size ? std::string(pattern.substr(0, cls.size)) : filler_pattern(cls.size);
  p.replace(HEADER_SIZE, payload.size(), payload);
  finish_packet(p.data(), cls, sequence, payload.size());
  return p;
}

std::chrono::microseconds answer_timeout(size_t size) {
  return std::max(std::chrono::microseconds(400 * static_cast<long>(size)), std::chrono::microseconds(200000));
}

std::chrono::microseconds receive_timeout(size_t size) {
  return std::max(std::chrono::microseconds(400 * static_cast<long>(size)), std::chrono::microseconds(1000000 / 6));
}

}  // namespace lan

// ---------------------------------------------------------------------------------------------
// TStreamSocket

TStreamSocket::~TStreamSocket() {
  if (fd_ >= 0) ::close(fd_);
}

LinkResult TStreamSocket::connect() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0 || !found)
    return LinkResult::failure(Outcome::NotOpen, "unknown host " + host + ": " + ::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);

  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return LinkResult::failure(Outcome::NotOpen, std::string("socket: ") + std::strerror(errno));
  int rc = ::connect(s, found->ai_addr, found->ai_addrlen);
  if (rc < 0 && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    const Deadline limit(std::chrono::milliseconds(timeout_ms.load()));
    int n;
    do n = ::poll(&p, 1, static_cast<int>(limit.remaining_ms().count()));
    while (n < 0 && errno == EINTR);
    int err = ETIMEDOUT;
    socklen_t len = sizeof err;
    if (n > 0) ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
    rc = err ? -1 : 0;
    errno = err;
  }
  if (rc < 0) {
    const int err = errno;
    ::close(s);
    return LinkResult::failure(Outcome::NotOpen, "connect to " + host + ":" + service + ": " + std::strerror(err));
  }
  // Single small packets and their one-byte answers must not wait for Nagle.
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (fd_ >= 0) {
    ::dup2(s, fd_);
    ::close(s);
  } else {
    fd_ = s;
  }
  pending_.clear();
  connected_ = true;
  return {};
}

void TStreamSocket::disconnect() {
  connected_ = false;
  pending_.clear();
  if (const int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
}

bool TStreamSocket::send_buffer(std::string_view data) {
  if (fd_ < 0 || !connected_) return false;
  const Deadline limit(std::chrono::milliseconds(timeout_ms.load()));
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (limit.expired()) return false;
      pollfd p{fd_.load(), POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(limit.remaining_ms().count()));
      continue;
    }
    connected_ = false;
    return false;
  }
  return true;
}

std::string TStreamSocket::read(size_t max) {
  std::string out;
  if (!pending_.empty()) {
    out = pending_.substr(0, max);
    pending_.erase(0, out.size());
    return out;
  }
  if (fd_ < 0 || !connected_ || max == 0) return out;
  out.resize(max);
  ssize_t n;
  do n = ::recv(fd_, out.data(), max, 0);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    return out;
  }
  out.clear();
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) connected_ = false;  // closed or reset by the peer
  return out;
}

void TStreamSocket::unread(std::string_view bytes) { pending_.insert(0, bytes); }

bool TStreamSocket::wait_readable(std::chrono::microseconds limit) const {
  if (!pending_.empty()) return true;
  if (fd_ < 0 || !connected_) return false;
  pollfd p{fd_.load(), POLLIN, 0};
  const int ms = static_cast<int>(std::max<long>(0, (limit.count() + 999) / 1000));
  int n;
  do n = ::poll(&p, 1, ms);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

void TStreamSocket::set_linger_zero() {
  if (fd_ < 0) return;
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void TStreamSocket::shutdown_send() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// ---------------------------------------------------------------------------------------------
// TPacketLink

// The 15 ms pump timer and a watcher that runs the pump as soon as the socket has data, so an
// exchange is not held to the timer's pace. Both live on the window thread.
struct TPacketLink::Driver {
  std::unique_ptr<QTimer> timer;
  std::unique_ptr<QSocketNotifier> notifier;
};

TPacketLink::TPacketLink(PacketLinkOwner owner)
    : owner_(std::move(owner)), outgoing_(lan::filler_pattern()), incoming_(lan::filler_pattern()) {
  progress_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TPacketLink::~TPacketLink() {
  if (connected()) disconnect();
  stop_driver();
  if (progress_fd_ >= 0) ::close(progress_fd_);
}

bool TPacketLink::on_driver_thread() const {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void TPacketLink::start_driver() {
  if (driver_ || !on_driver_thread()) return;  // elsewhere the pump is driven by send_data and wait_idle
  driver_ = std::make_unique<Driver>();
  driver_->timer = std::make_unique<QTimer>();
  driver_->timer->setInterval(pump_interval);
  QObject::connect(driver_->timer.get(), &QTimer::timeout, [this] {
    pump();
    // A watcher switched off while another thread pumped is given back its duty here.
    if (driver_ && driver_->notifier && !driver_->notifier->isEnabled() && connected() && !pumping_)
      driver_->notifier->setEnabled(true);
  });
  driver_->notifier = std::make_unique<QSocketNotifier>(fd_.load(), QSocketNotifier::Read);
  QObject::connect(driver_->notifier.get(), &QSocketNotifier::activated, [this] {
    if (pumping_ || !connected()) {
      // Level-triggered: with the data left unread it would fire again at once.
      driver_->notifier->setEnabled(false);
      return;
    }
    pump();
    if (!connected()) driver_->notifier->setEnabled(false);
  });
  driver_->timer->start();
}

void TPacketLink::stop_driver() {
  if (!driver_) return;
  if (on_driver_thread()) {
    driver_.reset();
  } else {
    // Qt objects must die on their own thread.
    driver_->timer.release()->deleteLater();
    driver_->notifier.release()->deleteLater();
    driver_.reset();
  }
}

LinkResult TPacketLink::connect() {
  shut_ = false;
  LinkResult r = TStreamSocket::connect();
  if (r.ok()) start_driver();
  return r;
}

void TPacketLink::disconnect() {
  const Deadline limit(std::chrono::seconds(15));
  while (connected() && !idle() && !stop_requested() && !limit.expired()) {
    pump_waiting();
    pump_events();
    wait_for_progress(limit.slice(std::chrono::milliseconds(1)));
  }
  shut_ = true;
  stop_driver();
  // Another thread may still be inside pump; it ends at its next step once shut_ is seen.
  for (const Deadline limit(std::chrono::seconds(2)); !limit.expired();) {
    if (pump_lock_.try_lock()) {
      pump_lock_.unlock();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  TStreamSocket::disconnect();
}

bool TPacketLink::stop_requested() const {
  if (shut_) return true;
  return owner_.stop_requested && owner_.stop_requested();
}

std::string TPacketLink::take_rx_text(size_t max) {
  std::lock_guard lock(rx_lock_);
  std::string out = rx_text_.substr(0, max);
  rx_text_.erase(0, out.size());
  return out;
}

size_t TPacketLink::rx_text_size() const {
  std::lock_guard lock(rx_lock_);
  return rx_text_.size();
}

void TPacketLink::send_data(std::string_view text) {
  size_t i = 0;
  fill_count_ = 0;
  while (i < text.size() && !stop_requested()) {
    pump_events();
    if (in_flight_ != 0) {
      // Another thread's pump may be taking the answer: wait for it rather than around it.
      pump_waiting();
      // Not connected after the pump's try: the cutter refuses, and the rest cannot follow.
      if (!connected()) return;
      if (in_flight_ != 0) wait_for_progress(std::chrono::milliseconds(1));
      continue;
    }
    if (fill_count_ == 0) {
      packet_class_ = &lan::class_for_remaining(text.size() - i);
      answer_timeout_ = lan::answer_timeout(packet_class_->size);
    }
    const size_t take = std::min(packet_class_->capacity() - fill_count_, text.size() - i);
    outgoing_.replace(lan::HEADER_SIZE + fill_count_, take, text.substr(i, take));
    fill_count_ += take;
    i += take;
    if (fill_count_ == packet_class_->capacity() || i == text.size()) {
      std::lock_guard lock(numbering_lock_);
      out_sequence_ = next_sequence_++;
      out_length_ = fill_count_;
      lan::finish_packet(outgoing_.data(), *packet_class_, out_sequence_, fill_count_);
      fill_count_ = 0;
      attempts_ = 0;
      in_flight_ = 1;
    }
  }
}

void TPacketLink::wait_for_progress(std::chrono::microseconds most) {
  // Marked before the test: a pump on another thread that ends after the test sees the mark
  // and signals, so the answer it took cannot leave this wait to run out its time.
  waiting_ = true;
  if (!idle()) {
    pollfd p[2] = {{fd_.load(), POLLIN, 0}, {progress_fd_, POLLIN, 0}};
    if (has_buffered()) p[0].fd = -1;
    const int ms = has_buffered() ? 0 : static_cast<int>(std::max<long>(0, (most.count() + 999) / 1000));
    int n;
    do n = ::poll(p, 2, ms);
    while (n < 0 && errno == EINTR);
    if (n > 0 && (p[1].revents & POLLIN)) {
      uint64_t v;
      [[maybe_unused]] ssize_t r = ::read(progress_fd_, &v, sizeof v);
    }
  }
  waiting_ = false;
}

bool TPacketLink::wait_idle(std::chrono::milliseconds most, bool while_connected) {
  const Deadline limit(most);
  while (!idle() && !stop_requested() && !limit.expired()) {
    pump_waiting();
    if (idle()) break;
    // The pump connects again when it can: not connected after it, the cutter refuses.
    if (while_connected && !connected()) break;
    pump_events();
    wait_for_progress(limit.slice(std::chrono::milliseconds(1)));
  }
  return idle();
}

void TPacketLink::reconnect() {
  // A refused or unreachable cutter is tried at most once a second, not on every timer tick.
  if (!reconnect_pause_.expired()) return;
  reconnect_pause_.restart(std::chrono::seconds(1));
  if (const LinkResult r = TStreamSocket::connect(); !r.ok()) {
    log_output().write("lan reconnect failed: " + r.os_error);
    return;
  }
  // The cutter numbers every connection from 0, so ours start again too; a packet still in
  // flight goes out again as the first of the new connection.
  expected_sequence_ = 0;
  taken_any_ = false;
  std::lock_guard lock(numbering_lock_);  // send_data may be numbering a packet on another thread
  if (in_flight_ != 0) {
    out_sequence_ = 0;
    next_sequence_ = 1;
    lan::finish_packet(outgoing_.data(), *packet_class_, 0, out_length_);
  } else {
    next_sequence_ = 0;
  }
  // A packet half received on the old connection will never be completed.
  receive_state_ = 0;
  receive_length_ = 0;
}

bool TPacketLink::prepare_io() {
  timeout_ms = 1000;
  if (!connected() && !shut_) reconnect();
  return connected();
}

void TPacketLink::pump() {
  if (owner_.link_open && !owner_.link_open()) return;
  if (receive_state_ != 0 && owner_.ensure_open) owner_.ensure_open();
  std::unique_lock<std::mutex> one_pump(pump_lock_, std::try_to_lock);
  if (one_pump.owns_lock()) run_steps();
}

void TPacketLink::pump_waiting() {
  if (owner_.link_open && !owner_.link_open()) return;
  if (receive_state_ != 0 && owner_.ensure_open) owner_.ensure_open();
  std::unique_lock<std::mutex> one_pump(pump_lock_);
  run_steps();
}

void TPacketLink::run_steps() {
  pumping_ = true;
  stash_event(STLanTimer, 0);
  const int saved_timeout = timeout_ms;
  while (!stop_requested()) {
    if (step() == Step::Stop) break;
  }
  timeout_ms = saved_timeout;
  pumping_ = false;
  if (waiting_) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(progress_fd_, &one, sizeof one);
  }
}

TPacketLink::Step TPacketLink::step() {
  switch (receive_state_.load()) {
    case 0: return step_idle();
    case 1: return step_waiting_answer();
    case 2: return step_receiving();
    default: return step_complete();
  }
}

void TPacketLink::send_outgoing() {
  if (prepare_io()) send_buffer(std::string_view(outgoing_.data(), packet_class_->size));
  answer_wait_.restart(answer_timeout_);
}

void TPacketLink::begin_incoming(const lan::SizeClass& cls) {
  receive_class_ = &cls;
  stash_event(STIncoming, static_cast<int32_t>(cls.size));
  receive_wait_.restart(lan::receive_timeout(cls.size));
}

TPacketLink::Step TPacketLink::step_idle() {
  if (in_flight_ != 0) {
    // Stale bytes go before we send, but a packet the cutter has started is taken first:
    // discarding it would lose its data, as the cutter counts our packet as its answer.
    if (drain_socket_keeping_packet()) return Step::Progress;
    stash_event(STArcReady, static_cast<int32_t>(out_length_));
    receive_state_ = 1;
    send_outgoing();
    return Step::Progress;
  }
  if (!prepare_io()) return Step::Stop;
  std::string got = read(80);
  if (got.empty()) return Step::Stop;
  take_packet_start(got);  // when it was only noise, the next step looks at what follows
  return Step::Progress;
}

bool TPacketLink::take_packet_start(const std::string& got) {
  size_t start = 0;
  while (start < got.size() && !lan::class_for_tag(static_cast<uint8_t>(got[start]))) ++start;
  if (start == got.size()) return false;
  const auto& cls = *lan::class_for_tag(static_cast<uint8_t>(got[start]));
  begin_incoming(cls);
  const size_t n = std::min(got.size() - start, cls.size);
  incoming_.replace(0, n, got, start, n);
  // What follows this packet belongs to the next read.
  if (start + n < got.size()) unread(std::string_view(got).substr(start + n));
  receive_length_ = n;
  receive_state_ = n == cls.size ? 3 : 2;
  return true;
}

bool TPacketLink::drain_socket_keeping_packet() {
  stash_event(STEmptyBuffer, 0);
  while (!stop_requested()) {
    const std::string got = read(1000);
    if (got.empty()) return false;
    if (take_packet_start(got)) return true;
  }
  return false;
}

void TPacketLink::end_flight() {
  in_flight_ = 0;
  if (owner_.flight_ended) owner_.flight_ended();
}

void TPacketLink::give_up() {
  // Taken before in_flight_ drops: from then on send_data may fill in the next packet.
  const uint32_t sequence = out_sequence_;
  const size_t length = out_length_;
  const int attempts = attempts_;
  ++lost_packets_;
  receive_state_ = 0;
  end_flight();
  // The cutter never got these bytes: say so instead of letting them vanish.
  log_output().write("lan packet " + std::to_string(sequence) + " given up after " + std::to_string(attempts) +
                     " attempts, " + std::to_string(length) + " bytes lost");
  if (owner_.packet_lost) owner_.packet_lost(sequence, length);
}

TPacketLink::Step TPacketLink::step_waiting_answer() {
  // A connection that cannot be made again counts as silence, so the packet is still given up.
  const std::string got = prepare_io() ? read(1) : std::string();
  const int b = got.empty() ? -1 : static_cast<uint8_t>(got[0]);
  if (b == lan::ACK) {
    stash_event(STAck, static_cast<int32_t>(out_sequence_));
    receive_state_ = 0;
    end_flight();
    return Step::Progress;
  }
  if (b == lan::NAK) {
    stash_event(STNak, static_cast<int32_t>(out_sequence_));
    ++attempts_;
    if (attempts_ < 21) {
      ++resends_;
      drain_socket();
      send_outgoing();
    } else {
      give_up();
    }
    return Step::Progress;
  }
  if (b >= 0) {
    if (const auto* cls = lan::class_for_tag(static_cast<uint8_t>(b))) {
      // The cutter has started a packet of its own, so it has taken ours.
      end_flight();
      begin_incoming(*cls);
      incoming_[0] = static_cast<char>(b);
      receive_length_ = 1;
      receive_state_ = 2;
      return Step::Progress;
    }
  }
  if (answer_wait_.expired()) {
    ++attempts_;
    if (attempts_ > 20 || (out_sequence_ == 0 && attempts_ > 3)) {
      give_up();
    } else {
      ++resends_;
      drain_socket();
      stash_event(STResendTimeOut, static_cast<int32_t>(out_sequence_));
      send_outgoing();
    }
    return Step::Progress;
  }
  return b >= 0 ? Step::Progress : Step::Stop;
}

TPacketLink::Step TPacketLink::step_receiving() {
  Step result = Step::Stop;
  if (prepare_io()) {
    std::string got = read(receive_class_->size - receive_length_);
    if (!got.empty()) {
      incoming_.replace(receive_length_, got.size(), got);
      receive_length_ += got.size();
      stash_event(STReceiveMore, static_cast<int32_t>(receive_length_));
      if (receive_length_ == receive_class_->size) receive_state_ = 3;
      result = Step::Progress;
    }
  }
  if (receive_state_ == 2 && receive_wait_.expired()) {
    stash_event(STReadTimeout, static_cast<int32_t>(expected_sequence_));
    receive_length_ = 0;
    receive_wait_.restart();
    receive_state_ = 0;
    result = Step::Progress;
  }
  return result;
}

TPacketLink::Step TPacketLink::step_complete() {
  drain_socket();
  const lan::Header h = lan::parse_header(incoming_.data());
  const size_t size = receive_class_->size;
  if (lan::packet_crc(incoming_.data(), size) == h.crc) {
    stash_event(STCRCGood, static_cast<int32_t>(h.sequence));
    // Only the packet last taken comes again (its ACK was lost). Any other number is new data,
    // even one that jumps: taking a jump as the new order of things would make every later
    // packet look old and drop its data.
    if (taken_any_ && h.sequence + 1 == expected_sequence_) {
      stash_event(STDuplicateRecord, static_cast<int32_t>(expected_sequence_));
    } else {
      if (h.sequence != expected_sequence_)
        log_output().write("lan packet " + std::to_string(h.sequence) + " arrived where " +
                               std::to_string(expected_sequence_.load()) + " was due; its data is taken",
                           true, true);
      taken_any_ = true;
      expected_sequence_ = h.sequence + 1;
      if (h.type == lan::TYPE_DATA) {
        // A length beyond the class's capacity would read past the packet.
        const size_t length = std::min<size_t>(h.length, receive_class_->capacity());
        size_t now_queued;
        {
          std::lock_guard lock(rx_lock_);
          rx_text_.append(incoming_, lan::HEADER_SIZE, length);
          now_queued = rx_text_.size();
        }
        stash_event(STInputQueue, static_cast<int32_t>(now_queued));
        if (owner_.rx_arrived) owner_.rx_arrived();
      }
    }
    if (h.type == lan::TYPE_DATA && prepare_io()) send_buffer(std::string(1, static_cast<char>(lan::ACK)));
  } else {
    stash_event(STCRCError, static_cast<int32_t>(h.sequence));
    if (prepare_io()) send_buffer(std::string(1, static_cast<char>(lan::NAK)));
    receive_wait_.restart();
  }
  receive_length_ = 0;
  receive_state_ = 0;
  return Step::Progress;
}

void TPacketLink::drain_socket() {
  stash_event(STEmptyBuffer, 0);
  while (!stop_requested()) {
    if (read(1000).empty()) break;
  }
}

}  // namespace zel
