/*
 * Serves the simulated cutter on loopback: a TCP listener that keeps one client connection at a
 * time, a UDP responder for discovery queries, and an engine thread that works job bytes through
 * the model. LanServer::run polls a stop eventfd, the listener, the current connection's socket
 * and the engine's eventfd, and hands each event to the Connection. Connection cuts received bytes
 * into packets, ACKs or NAKs them, and either feeds a small command straight to the model or
 * pushes the bytes to JobFeeder. JobFeeder's thread calls the model and signals its eventfd, and
 * the connection then takes the output and sends it one packet at a time, waiting for each ACK.
 * run_lan_command parses options, blocks the stop signals, starts the server and waits for a
 * signal.
 */
#include "sim/lan_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>

#include "link/packet_link.h"

namespace zel::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno when called, so it must come straight after the failing call, before anything else
// can change errno.
std::runtime_error sys_error(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

in_addr loopback_address(const std::string& address) {
  in_addr a{};
  if (::inet_pton(AF_INET, address.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127)
    throw std::runtime_error("the simulated cutter serves loopback only, not " + address);
  return a;
}

// Returns a non-blocking, close-on-exec socket bound to the loopback address; `bound` receives the
// port actually bound, which is the kernel's pick when `port` is 0.
int bound_socket(int type, const std::string& address, uint16_t port, uint16_t& bound) {
  const in_addr a = loopback_address(address);
  int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw sys_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = a;
  sa.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // The error is built before close so that close cannot overwrite the errno its message reads.
    auto e = sys_error("bind " + address + ":" + std::to_string(port));
    ::close(fd);
    throw e;
  }
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  bound = ntohs(sa.sin_port);
  return fd;
}

void wake(int fd) {
  // Adds one to the eventfd counter so that a poll on it wakes; the write's result is ignored.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

// Keeps sending until every byte is out. On EAGAIN or EINTR it waits up to one second for the
// socket to take more and returns false if that wait ends without room; any other error or a zero
// return also gives false. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
bool send_all(int fd, const std::string& bytes) {
  std::string_view rest(bytes);
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n > 0) {
      rest.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// The cutter's engine behind its receive buffer: packets are acknowledged as they arrive and
// their bytes worked through here, in order, so a long job does not hold the answers to the
// packets that follow it (a real cutter plots from its buffer while it takes more). What the
// engine says is handed back to the connection that sent the bytes.
class JobFeeder {
 public:
  JobFeeder(CutterModel& model, int wake_fd) : model_(model), wake_fd_(wake_fd) {
    thread_ = std::thread([this] { run(); });
  }
  ~JobFeeder() {
    {
      std::lock_guard g(lock_);
      stopping_ = true;
    }
    work_.notify_all();
    thread_.join();
  }
  JobFeeder(const JobFeeder&) = delete;
  JobFeeder& operator=(const JobFeeder&) = delete;

  void push(uint64_t connection, std::string bytes) {
    {
      std::lock_guard g(lock_);
      // The bytes are counted before they are moved; run subtracts them only after the model has
      // finished them, so the backlog includes the chunk being worked.
      backlog_ += bytes.size();
      input_.push_back({connection, std::move(bytes)});
    }
    work_.notify_one();
  }
  // What the engine said to `connection`; what it said to a connection since replaced is dropped.
  std::vector<std::string> take(uint64_t connection) {
    // Output for every other connection id is cleared along with it, which is how a replaced
    // connection's answers are dropped.
    std::lock_guard g(lock_);
    std::vector<std::string> out;
    for (auto& [c, chunk] : output_)
      if (c == connection) out.push_back(std::move(chunk));
    output_.clear();
    return out;
  }
  // Bytes received and not yet worked through.
  size_t backlog() const {
    std::lock_guard g(lock_);
    return backlog_;
  }
  // Nothing waiting and nothing being worked through: bytes pushed now would be next.
  bool idle() const {
    // Checked before answering a small command directly, so that it cannot overtake bytes queued
    // earlier.
    std::lock_guard g(lock_);
    return input_.empty() && !busy_;
  }

 private:
  void run() {
    // Below the line's own work: the answers to packets come first.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    std::unique_lock g(lock_);
    for (;;) {
      // Chunks are taken strictly in push order, so one connection's bytes reach the model in the
      // order they came.
      work_.wait(g, [this] { return stopping_ || !input_.empty(); });
      if (stopping_) return;
      auto [connection, bytes] = std::move(input_.front());
      input_.pop_front();
      busy_ = true;
      // The lock is released around the feed so that push, take, backlog and idle do not wait for
      // a long job; busy_ keeps idle() false meanwhile.
      g.unlock();
      std::vector<std::string> said = model_.feed(bytes);
      g.lock();
      busy_ = false;
      backlog_ -= bytes.size();
      for (auto& chunk : said) output_.emplace_back(connection, std::move(chunk));
      // The eventfd is written after the output is stored, so the server thread's take finds it.
      wake(wake_fd_);
    }
  }

  CutterModel& model_;
  int wake_fd_;
  mutable std::mutex lock_;
  std::condition_variable work_;
  std::deque<std::pair<uint64_t, std::string>> input_;
  std::vector<std::pair<uint64_t, std::string>> output_;
  size_t backlog_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

namespace {

// Packets up to this size (a command, not a piece of a job) are worked through by the line's
// own thread when the engine has nothing else to do.
constexpr size_t kAnswerAtOnce = 256;

// One client connection, the cutter's side of the packet protocol: stop-and-wait both ways,
// numbering from 0 for every connection.
class Connection {
 public:
  Connection(int fd, uint64_t id, JobFeeder& feeder, CutterModel& model, const LanOptions& options,
             LanCounters& counters)
      : fd_(fd), id_(id), feeder_(feeder), model_(model), options_(options), counters_(counters),
        pattern_(lan::filler_pattern()) {}
  ~Connection() { ::close(fd_); }

  int fd() const { return fd_; }

  // The engine's answers to this connection's bytes; false when the client has gone.
  bool on_engine_output() {
    queue_output(feeder_.take(id_));
    return send_next();
  }

  // False when the client has gone.
  bool on_readable() {
    char buf[8192];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A zero return is the client's orderly close; EAGAIN and EINTR keep the connection, any other
    // error drops it.
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    // The partial-packet clock starts when the first byte arrives into an empty buffer.
    if (inbuf_.empty()) partial_since_ = Clock::now();
    inbuf_.append(buf, static_cast<size_t>(n));
    return process_input();
  }

  // Resends, delayed replies and stale partial packets; false when the client has gone.
  bool on_time() {
    const auto now = Clock::now();
    // Delayed replies whose time has come join the send queue in the order they were made.
    while (!delayed_.empty() && delayed_.front().first <= now) {
      outq_ += delayed_.front().second;
      delayed_.pop_front();
    }
    // Bytes stuck longer than the receive timeout for their size class lose only their first byte,
    // and parsing restarts from the next byte to find a packet start.
    if (!inbuf_.empty() && now - partial_since_ > lan::receive_timeout(expected_size())) {
      inbuf_.erase(0, 1);  // a packet cut short: look for the next start
      partial_since_ = now;
      if (!process_input()) return false;
    }
    // When no answer comes in time the same packet is sent again; after 20 further tries it is
    // given up, and send_next starts the next packet under a new sequence number.
    if (in_flight_ && now - send_time_ > lan::answer_timeout(in_flight_->size())) {
      if (++attempts_ > 20) {
        std::fprintf(stderr, "zelsim lan: packet %u given up\n", out_sequence_);
        in_flight_.reset();
      } else {
        ++counters_.resends;
        if (!transmit()) return false;
      }
    }
    return send_next();
  }

  // The earliest of the three timers; nullopt means nothing is timed and the poll may wait without
  // a limit.
  std::optional<Clock::time_point> next_deadline() const {
    std::optional<Clock::time_point> t;
    auto earlier = [&](Clock::time_point x) {
      if (!t || x < *t) t = x;
    };
    if (!delayed_.empty()) earlier(delayed_.front().first);
    if (!inbuf_.empty()) earlier(partial_since_ + lan::receive_timeout(expected_size()));
    if (in_flight_) earlier(send_time_ + lan::answer_timeout(in_flight_->size()));
    return t;
  }

 private:
  size_t expected_size() const {
    // The size class comes from the first byte's tag; with an empty buffer or an unknown tag the
    // first class's size is assumed.
    const auto* c = inbuf_.empty() ? nullptr : lan::class_for_tag(static_cast<uint8_t>(inbuf_[0]));
    return c ? c->size : lan::size_classes[0].size;
  }

  bool process_input() {
    while (!inbuf_.empty()) {
      const auto b = static_cast<uint8_t>(inbuf_[0]);
      const auto* cls = lan::class_for_tag(b);
      // A byte that starts no packet is taken as a single control byte: ACK ends the packet in
      // flight, NAK resends it, and anything else is skipped.
      if (!cls) {
        inbuf_.erase(0, 1);
        if (in_flight_ && b == lan::ACK) {
          in_flight_.reset();
        } else if (in_flight_ && b == lan::NAK) {
          if (++attempts_ > 20) {
            in_flight_.reset();
          } else {
            ++counters_.resends;
            if (!transmit()) return false;
          }
        }
        partial_since_ = Clock::now();
        continue;
      }
      // An incomplete packet waits for more bytes or for the receive timeout.
      if (inbuf_.size() < cls->size) break;
      const std::string packet = inbuf_.substr(0, cls->size);
      inbuf_.erase(0, cls->size);
      partial_since_ = Clock::now();
      // A packet of the client's does not stand for the answer to ours: when the two crossed,
      // ours may still be NAKed (it was damaged), so it stays in flight until ACK or NAK.
      const auto h = lan::parse_header(packet.data());
      // A damaged packet is NAKed and leaves the expected sequence unchanged, so the client's
      // resend is taken as new.
      if (lan::packet_crc(packet.data(), packet.size()) != h.crc) {
        ++counters_.naks_sent;
        if (!send_all(fd_, std::string(1, static_cast<char>(lan::NAK)))) return false;
        continue;
      }
      const int n = ++counters_.packets_received;
      // A lower sequence is a repeat: with 5 expected, packet 4 is ACKed again but not fed. A
      // higher one is taken, so packet 7 makes the next expected 8.
      const bool repeat = h.sequence < expected_sequence_;
      if (repeat) ++counters_.duplicates;
      else expected_sequence_ = h.sequence + 1;
      // n counts every good packet, repeats included; with drop_ack_every 3, packets 3, 6 and 9
      // are worked but not ACKed, so the client's resend arrives as a repeat.
      const bool dropped = options_.drop_ack_every > 0 && n % options_.drop_ack_every == 0;
      if (dropped)
        ++counters_.acks_dropped;
      else if (!send_all(fd_, std::string(1, static_cast<char>(lan::ACK))))
        return false;
      if (repeat) continue;
      if (h.type != lan::TYPE_DATA) continue;
      // The header's length is capped at the class's capacity so the payload never reaches past
      // the packet.
      const size_t length = std::min<size_t>(h.length, cls->capacity());
      const std::string_view bytes = std::string_view(packet).substr(lan::HEADER_SIZE, length);
      if (length <= kAnswerAtOnce && feeder_.idle()) {
        // A command of its own with the engine idle: answered here and now, without the
        // hand-over, after whatever the engine said before it.
        queue_output(feeder_.take(id_));
        queue_output(model_.feed(bytes));
      } else {
        feeder_.push(id_, std::string(bytes));
      }
    }
    return send_next();
  }

  void queue_output(std::vector<std::string> chunks) {
    // The delay is read once per call; with a positive delay each chunk gets its own due time.
    const auto delay = model_.reply_delay();
    for (auto& chunk : chunks) {
      if (delay.count() > 0)
        delayed_.emplace_back(Clock::now() + delay, std::move(chunk));
      else
        outq_ += chunk;
    }
  }

  bool send_next() {
    // Stop-and-wait: nothing new goes out while a packet awaits its ACK.
    if (in_flight_ || outq_.empty()) return true;
    const auto& cls = lan::class_for_remaining(outq_.size());
    // A size class is picked from what remains; anything beyond its capacity stays queued for the
    // next packet after the ACK.
    const size_t take = std::min(outq_.size(), cls.capacity());
    std::string packet = pattern_.substr(0, cls.size);
    packet.replace(lan::HEADER_SIZE, take, outq_, 0, take);
    // Sequence numbers advance once per new packet, not per resend.
    out_sequence_ = next_sequence_++;
    lan::finish_packet(packet.data(), cls, out_sequence_, take);
    outq_.erase(0, take);
    in_flight_ = std::move(packet);
    attempts_ = 0;
    return transmit();
  }

  bool transmit() {
    // Only this copy is damaged, so the kept packet goes out intact on a resend; corrupt_every
    // counts resends too.
    std::string wire = *in_flight_;
    const int n = ++counters_.packets_sent;
    if (options_.corrupt_every > 0 && n % options_.corrupt_every == 0) {
      ++counters_.corrupted_sent;
      wire[wire.size() / 2] ^= 0x5A;
    }
    // The answer timeout runs from the latest transmission.
    send_time_ = Clock::now();
    return send_all(fd_, wire);
  }

  int fd_;
  uint64_t id_;
  JobFeeder& feeder_;
  CutterModel& model_;
  const LanOptions& options_;
  LanCounters& counters_;
  std::string pattern_;
  std::string inbuf_;
  // Time of the last progress through inbuf_, reset whenever bytes are consumed.
  Clock::time_point partial_since_;
  uint32_t expected_sequence_ = 0;
  uint32_t next_sequence_ = 0;
  uint32_t out_sequence_ = 0;
  std::string outq_;
  std::deque<std::pair<Clock::time_point, std::string>> delayed_;
  std::optional<std::string> in_flight_;
  int attempts_ = 0;
  Clock::time_point send_time_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

DiscoveryResponder::DiscoveryResponder(const std::string& address, uint16_t port, std::string reply)
    : reply_(std::move(reply)) {
  // port_ receives the port actually bound.
  fd_ = bound_socket(SOCK_DGRAM, address, port, port_);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    ::close(fd_);
    throw sys_error("eventfd");
  }
  thread_ = std::thread([this] { run(); });
}

// The wake comes first so the poll returns, then the join; only after it are the descriptors
// closed, since the thread polls them.
DiscoveryResponder::~DiscoveryResponder() {
  wake(wake_);
  thread_.join();
  ::close(fd_);
  ::close(wake_);
}

void DiscoveryResponder::run() {
  for (;;) {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {fd_, POLLIN, 0}};
    // Any poll error other than EINTR ends the thread.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // The wake is checked before the socket, so a stop wins over a query waiting at the same time.
    if (fds[0].revents & POLLIN) return;
    if (!(fds[1].revents & POLLIN)) continue;
    char buf[512];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Datagrams shorter than 8 bytes or not starting with the query text are ignored; a datagram
    // over 512 bytes is read cut short.
    if (n < 8 || std::memcmp(buf, "PELT GET", 8) != 0) continue;
    // Counted before the loopback check, so a query from elsewhere still counts.
    ++queries_;
    // Bound to loopback, so the asker is on loopback too; checked all the same.
    if ((ntohl(from.sin_addr.s_addr) >> 24) != 127) continue;
    ::sendto(fd_, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

// ---------------------------------------------------------------------------------------------

LanServer::LanServer(std::shared_ptr<CutterModel> model, LanOptions options)
    : model_(std::move(model)), options_(std::move(options)) {
  // Without a model a fresh one is made.
  if (!model_) model_ = std::make_shared<CutterModel>();
  listen_fd_ = bound_socket(SOCK_STREAM, options_.address, options_.tcp_port, tcp_port_);
  if (::listen(listen_fd_, 4) != 0) {
    auto e = sys_error("listen");
    ::close(listen_fd_);
    throw e;
  }
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  feed_wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The feeder's thread starts here, so a failure after this point must reset it before
  // rethrowing, because the destructor does not run for a constructor that throws.
  feeder_ = std::make_unique<JobFeeder>(*model_, feed_wake_);
  if (options_.discovery) {
    std::string reply = options_.discovery_reply.empty()
                            ? "PELT ZEL-SIM " + options_.address + ":" + std::to_string(tcp_port_)
                            : options_.discovery_reply;
    try {
      responder_ = std::make_unique<DiscoveryResponder>(options_.address, options_.udp_port, reply);
    } catch (...) {
      // Joins the feeder's thread before its descriptors are closed.
      feeder_.reset();
      ::close(listen_fd_);
      ::close(wake_);
      ::close(feed_wake_);
      throw;
    }
  }
}

LanServer::~LanServer() {
  // stop joins the server thread, which uses the feeder and the listening socket, before either is
  // released.
  stop();
  feeder_.reset();
  responder_.reset();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  ::close(wake_);
  ::close(feed_wake_);
}

void LanServer::start() {
  // A second call while a thread exists does nothing.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void LanServer::stop() {
  // stopping_ is set before the wake, so the loop sees it once poll returns.
  stopping_ = true;
  wake(wake_);
  // When stop runs on the server thread itself, joining would wait forever, so the join is
  // skipped.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void LanServer::run() {
  // At most one connection; a new accept replaces it.
  std::unique_ptr<Connection> conn;
  uint64_t connections = 0;
  while (!stopping_) {
    // A full receive buffer takes nothing more until the engine has worked some of it off:
    // the packets then wait for their answers, as on a cutter whose buffer is full.
    const bool room = feeder_->backlog() < kReceiveBuffer;
    pollfd fds[4] = {{wake_, POLLIN, 0},
                     {listen_fd_, POLLIN, 0},
                     {conn && room ? conn->fd() : -1, POLLIN, 0},
                     {feed_wake_, POLLIN, 0}};
    int timeout = -1;
    if (conn) {
      if (auto t = conn->next_deadline()) {
        // One millisecond is added so truncation cannot wake the poll just before the deadline;
        // the wait is clamped to 0..1000 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*t - Clock::now()).count() + 1;
        timeout = static_cast<int>(std::clamp<long>(left, 0, 1000));
      }
    }
    // A timed vanish is checked at least every 5 ms, even with no other event.
    if (model_->vanish_timed()) timeout = timeout < 0 ? 5 : std::min(timeout, 5);
    if (::poll(fds, 4, timeout) < 0 && errno != EINTR) break;
    // A wake is drained and the loop restarts to recheck stopping_.
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(wake_, &v, sizeof v);
      continue;
    }
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c >= 0) {
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A reconnecting client replaces the old connection and starts a new numbering.
        conn = std::make_unique<Connection>(c, ++connections, *feeder_, *model_, options_, counters_);
        ++counters_.connections;
      }
    }
    // The eventfd is drained before the output is taken, so output stored after this read wakes
    // the next poll.
    if (fds[3].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(feed_wake_, &v, sizeof v);
      if (conn && !conn->on_engine_output()) conn.reset();
    }
    // Hang-up and error also go to on_readable, where recv reports them.
    if (conn && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) && !conn->on_readable()) conn.reset();
    // Timers are checked on every pass, whatever woke the poll.
    if (conn && !conn->on_time()) conn.reset();
    if (model_->vanished()) {
      // The cutter is unplugged: the connection drops and no new one is taken.
      conn.reset();
      ::close(listen_fd_);
      listen_fd_ = -1;
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------

namespace {

const char* kLanUsage =
    "usage: zelsim lan [--port N] [--udp-port N] [--corrupt-every N] [--drop-ack-every N]\n"
    "                  [--silent NAME]... [--reply-delay MS] [--garbage]\n"
    "                  [--vanish-after BYTES] [--vanish-after-ms MS]\n"
    "Serves the command language in the cutter's packet protocol on TCP 127.0.0.1 (default port\n"
    "2323) and answers discovery on UDP 127.0.0.1 (default port 32001); 0 picks a free port.\n"
    "Prints \"tcp PORT udp PORT\" on one line once it listens.\n"
    "  --corrupt-every N  every Nth packet sent goes out with a damaged byte (CRC mismatch)\n"
    "  --drop-ack-every N every Nth good packet received gets no ACK\n"
    "  --vanish-after BYTES  the cutter goes away once BYTES command bytes came: the connection\n"
    "                     drops and no new one is taken\n"
    "  --vanish-after-ms MS  the same, MS milliseconds after the first command byte came\n";

// The whole string must be a number within lo..hi; errno catches overflow, and a trailing
// character fails.
bool parse_number(const char* s, long lo, long hi, long& out) {
  if (!s) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno || end == s || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

int run_lan_command(int argc, char** argv) {
  LanOptions options;
  Faults faults;
  // argv[1] is the "lan" word, so options start at index 2.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    long n = 0;
    // The option's value is consumed even when it is missing or bad, and a bad one stops the loop
    // with the usage text.
    auto number = [&](long lo, long hi) {
      ++i;
      return parse_number(v, lo, hi, n);
    };
    bool ok = true;
    if (a == "--port") {
      ok = number(0, 65535);
      options.tcp_port = static_cast<uint16_t>(n);
    } else if (a == "--udp-port") {
      ok = number(0, 65535);
      options.udp_port = static_cast<uint16_t>(n);
    } else if (a == "--corrupt-every") {
      ok = number(1, 1000000);
      options.corrupt_every = static_cast<int>(n);
    } else if (a == "--drop-ack-every") {
      ok = number(1, 1000000);
      options.drop_ack_every = static_cast<int>(n);
    } else if (a == "--reply-delay") {
      ok = number(0, 3600000);
      faults.reply_delay = std::chrono::milliseconds(n);
    } else if (a == "--silent") {
      // --silent takes the next argument as a name, which must not be empty.
      ok = v && *v;
      if (ok) faults.silent.insert(argv[++i]);
    } else if (a == "--garbage") {
      faults.garbage = true;
    } else if (a == "--vanish-after") {
      ok = number(1, 1000000000);
      faults.vanish_after = static_cast<uint64_t>(n);
    } else if (a == "--vanish-after-ms") {
      ok = number(1, 3600000);
      faults.vanish_after_time = std::chrono::milliseconds(n);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "zelsim: bad option %s\n%s", a.c_str(), kLanUsage);
      return 2;
    }
  }

  // The stop signals are blocked before any server thread exists, so every thread inherits the
  // mask and sigwait alone receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto model = std::make_shared<CutterModel>();
  model->set_faults(faults);
  std::unique_ptr<LanServer> server;
  try {
    server = std::make_unique<LanServer>(model, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelsim: %s\n", e.what());
    return 1;
  }
  server->start();
  // Printed only once the server listens, and flushed so a process reading the pipe sees the ports
  // at once.
  std::printf("tcp %u udp %u\n", static_cast<unsigned>(server->tcp_port()), static_cast<unsigned>(server->udp_port()));
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  server->stop();
  return 0;
}

}  // namespace zel::sim
