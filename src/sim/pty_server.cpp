#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>

namespace zel::sim {

namespace {

using Clock = std::chrono::steady_clock;

std::runtime_error sys_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// While pacing, read no further ahead than this: the rest waits in the terminal's buffer, so a
// writer on the other side is held back the way a real line holds it back.
constexpr size_t kPacedReadAhead = 64;
constexpr size_t kUnpacedRead = 4096;
// A client that never reads must not make us grow without end.
constexpr size_t kMaxUnsent = 1 << 20;
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

}  // namespace

PtyServer::PtyServer(std::shared_ptr<CutterModel> model, SerialOptions options)
    : model_(std::move(model)), options_(options) {
  if (!model_) model_ = std::make_shared<CutterModel>();
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw sys_error("posix_openpt");
  try {
    if (::grantpt(master_) != 0) throw sys_error("grantpt");
    if (::unlockpt(master_) != 0) throw sys_error("unlockpt");
    char name[256];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw sys_error("ptsname_r");
    slave_path_ = name;
    held_slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held_slave_ < 0) throw sys_error("open " + slave_path_);
    // Raw from the start, so a client that leaves the line settings alone still gets the
    // bytes unchanged (no echo, no CR/LF translation, no line editing).
    termios t{};
    if (::tcgetattr(held_slave_, &t) == 0) {
      ::cfmakeraw(&t);
      ::cfsetspeed(&t, B9600);
      ::tcsetattr(held_slave_, TCSANOW, &t);
    }
    int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw sys_error("eventfd");
  } catch (...) {
    if (held_slave_ >= 0) ::close(held_slave_);
    ::close(master_);
    throw;
  }
}

PtyServer::~PtyServer() {
  stop();
  if (wake_ >= 0) ::close(wake_);
  if (held_slave_ >= 0) ::close(held_slave_);
  if (master_ >= 0) ::close(master_);
}

void PtyServer::start() {
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void PtyServer::stop() {
  stopping_ = true;
  if (wake_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PtyServer::run() {
  using std::chrono::nanoseconds;
  // Wake when the next byte is due, not up to the default 50 µs later: at 9600 baud a late
  // wake per byte would add a few percent to every exchange.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const nanoseconds line_byte_time{options_.baud > 0 ? 10'000'000'000LL / options_.baud : 0};
  const bool paced = line_byte_time.count() > 0;
  nanoseconds byte_time = line_byte_time;

  struct Pending {
    Clock::time_point due;
    std::string bytes;
  };
  std::string rx;              // read from the line, not yet through the wire's pace
  Clock::time_point rx_clock;  // when the last byte given to the engine finished arriving
  std::deque<Pending> pending;  // replies held back by the reply delay
  std::string tx;              // due bytes waiting for the wire
  Clock::time_point tx_clock;  // when the last byte written finished leaving
  bool tx_blocked = false;
  bool tx_held = false;  // by the host's XOFF
  bool hung_up = false;

  // Whole bytes of wire time between `from` and `now`.
  auto bytes_in = [&](Clock::time_point from, Clock::time_point now) -> size_t {
    if (now <= from) return 0;
    return static_cast<size_t>((now - from) / byte_time);
  };

  tx = model_->take_flood();
  tx_clock = Clock::now();
  while (!stopping_) {
    auto now = Clock::now();
    if (paced) {
      // The firmware loader runs at its own speed, which the host switches to.
      const int loader_baud = model_->loader_baud();
      byte_time = loader_baud > 0 ? nanoseconds(10'000'000'000LL / loader_baud) : line_byte_time;
    }

    if (!rx.empty()) {
      size_t n = paced ? std::min(rx.size(), bytes_in(rx_clock, now)) : rx.size();
      const auto delay = model_->reply_delay();
      if (n > 0 && !paced) {
        auto chunks = model_->feed(std::string_view(rx).substr(0, n));
        for (auto& c : chunks) pending.push_back({now + delay, std::move(c)});
      }
      // Paced, each byte goes in when its last bit has arrived, and an answer waits for the
      // line end right behind its command: the cutter takes a command once its line is in,
      // so no reply overlaps the end of the request it answers.
      for (size_t k = 0; paced && k < n; ++k) {
        rx_clock += byte_time;
        auto chunks = model_->feed(std::string_view(rx).substr(k, 1));
        if (chunks.empty()) continue;
        size_t ends = 0;
        while (ends < 2 && k + 1 + ends < rx.size() && (rx[k + 1 + ends] == '\r' || rx[k + 1 + ends] == '\n')) ++ends;
        const Clock::time_point due = std::max<Clock::time_point>(now, rx_clock + static_cast<long>(ends) * byte_time) + delay;
        for (auto& c : chunks) pending.push_back({due, std::move(c)});
      }
      rx.erase(0, n);
    }
    if (model_->vanished()) {
      // The cutter is unplugged: the line hangs up on the client and nothing more is served.
      ::close(master_);
      master_ = -1;
      ::close(held_slave_);
      held_slave_ = -1;
      return;
    }

    for (auto& c : model_->tick(now)) pending.push_back({now + model_->reply_delay(), std::move(c)});

    while (!pending.empty() && pending.front().due <= now) {
      if (tx.empty() && paced && tx_clock < now) tx_clock = now;
      tx += pending.front().bytes;
      pending.pop_front();
    }
    if (tx.size() > kMaxUnsent) tx.erase(0, tx.size() - kMaxUnsent);

    if (!tx.empty() && !tx_blocked && !tx_held) {
      size_t n = paced ? std::min(tx.size(), bytes_in(tx_clock, now)) : tx.size();
      if (n > 0) {
        ssize_t w = ::write(master_, tx.data(), n);
        if (w > 0) {
          tx.erase(0, static_cast<size_t>(w));
          if (paced) tx_clock += static_cast<size_t>(w) * byte_time;
          // The terminal took only part: the rest waits for room, which nothing else wakes us for.
          if (static_cast<size_t>(w) < n) tx_blocked = true;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          tx_blocked = true;
        } else if (w < 0 && errno != EINTR) {
          tx.clear();  // the line is gone; what was on it is lost, as on a real wire
        }
      }
    }

    // Sleep until the next byte is due, the next reply is due, or the line has something.
    std::optional<Clock::time_point> wake_at;
    auto earlier = [&](Clock::time_point t) {
      if (!wake_at || t < *wake_at) wake_at = t;
    };
    if (paced && !rx.empty()) earlier(rx_clock + byte_time);
    if (!pending.empty()) earlier(pending.front().due);
    if (paced && !tx.empty() && !tx_blocked && !tx_held) earlier(tx_clock + byte_time);
    if (hung_up) earlier(Clock::now() + std::chrono::milliseconds(50));
    if (model_->vanish_timed()) earlier(Clock::now() + std::chrono::milliseconds(5));
    // A pseudo-terminal does not always report room again once its reader has drained it: try
    // the write again shortly rather than only on the next byte from the host.
    if (tx_blocked) earlier(Clock::now() + std::chrono::milliseconds(2));
    const bool loader = model_->loader_active();
    if (loader || model_->ticking()) earlier(Clock::now() + std::chrono::milliseconds(loader ? 100 : 20));

    pollfd fds[2] = {{wake_, POLLIN, 0}, {master_, 0, 0}};
    size_t read_limit = paced ? kPacedReadAhead : kUnpacedRead;
    if (!hung_up && rx.size() < read_limit) fds[1].events |= POLLIN;
    if (tx_blocked) fds[1].events |= POLLOUT;

    timespec ts{};
    timespec* tsp = nullptr;
    if (wake_at) {
      auto left = std::max(nanoseconds(0),
                           std::chrono::duration_cast<nanoseconds>(*wake_at - Clock::now()));
      ts.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
      tsp = &ts;
    }
    int r = ::ppoll(fds, 2, tsp, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    hung_up = false;
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(wake_, &v, sizeof v);
    }
    if ((fds[1].revents & POLLOUT) || (tx_blocked && r == 0)) tx_blocked = false;
    if (fds[1].revents & POLLIN) {
      char buf[kUnpacedRead];
      size_t want = std::min(sizeof buf, read_limit - rx.size());
      ssize_t n = ::read(master_, buf, want);
      if (n > 0) {
        if (rx.empty() && paced) rx_clock = std::max(rx_clock, Clock::now());
        for (ssize_t k = 0; k < n; ++k) {
          if (options_.xon_xoff && !loader && (buf[k] == kXon || buf[k] == kXoff)) {
            tx_held = buf[k] == kXoff;
            if (!tx_held && paced && tx_clock < Clock::now()) tx_clock = Clock::now();
          } else {
            rx += buf[k];
          }
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        hung_up = true;
      }
    } else if (fds[1].revents & (POLLHUP | POLLERR)) {
      // Only when no slave is open at all; we hold one, so this is transient. Never spin.
      hung_up = true;
    }
  }
}

}  // namespace zel::sim
