#pragma once
// A pseudo-terminal standing in for the cutter: the link opens the slave path like any serial
// device; the test reads what the link wrote from the master side and answers from there.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/deadline.h"

namespace zel::test {

class Pty {
 public:
  // `raw`: from the start, so nothing written before the link configures it is echoed or
  // changed; false leaves the terminal as the system makes it (cooked, echoing).
  explicit Pty(bool raw = true) {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    path_ = ::ttyname(slave_);
    if (raw) {
      termios t{};
      ::tcgetattr(slave_, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(slave_, TCSANOW, &t);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    close_master();
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& path() const { return path_; }
  int master() const { return master_; }
  int slave() const { return slave_; }

  // The cutter goes away: the link sees a hang-up.
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }

  void write(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }

  // Writes `bytes` as fast as the link takes them, giving up when `limit` passes or `stop` says
  // so (a link that stopped reading); true when all went out.
  bool write_within(const std::string& bytes, std::chrono::milliseconds limit,
                    const std::function<bool()>& stop = {}) const {
    const Deadline deadline(limit);
    size_t done = 0;
    while (done < bytes.size() && !deadline.expired() && !(stop && stop())) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 20);
      }
    }
    return done == bytes.size();
  }

  // Reads what the link wrote until `done(bytes)` holds or `limit` passes.
  std::string read_until(const std::function<bool(const std::string&)>& done,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const {
    std::string got;
    const Deadline deadline(limit);
    while (!done(got) && !deadline.expired()) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(deadline.slice(std::chrono::milliseconds(20)).count())) > 0 &&
          (p.revents & POLLIN)) {
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
      }
    }
    return got;
  }
  std::string read_bytes(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const {
    return read_until([n](const std::string& s) { return s.size() >= n; }, limit);
  }
  // Whatever arrives within `quiet`.
  std::string read_all(std::chrono::milliseconds quiet = std::chrono::milliseconds(100)) const {
    return read_until([](const std::string&) { return false; }, quiet);
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// A cutter on a pseudo-terminal that answers each CR-ended command with `answer(command)`,
// and records every byte it received.
class PtyResponder {
 public:
  using Answer = std::function<std::string(const std::string& command)>;

  explicit PtyResponder(Pty& pty, Answer answer) : pty_(pty), answer_(std::move(answer)) {
    thread_ = std::thread([this] { run(); });
  }
  ~PtyResponder() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string received() {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
  }
  int commands() {
    std::lock_guard<std::mutex> g(lock_);
    return commands_;
  }

 private:
  void run() {
    std::string line;
    while (!stop_) {
      pollfd p{pty_.master(), POLLIN, 0};
      if (p.fd < 0 || ::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
      char buf[4096];
      const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        {
          std::lock_guard<std::mutex> g(lock_);
          received_.push_back(buf[i]);
        }
        if (buf[i] == '\r') {
          const std::string reply = answer_(line);
          {
            std::lock_guard<std::mutex> g(lock_);
            ++commands_;
          }
          if (!reply.empty()) pty_.write(reply);
          line.clear();
        } else {
          line.push_back(buf[i]);
        }
      }
    }
  }

  Pty& pty_;
  Answer answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::string received_;
  int commands_ = 0;
};

}  // namespace zel::test
