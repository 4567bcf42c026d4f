/*
 * Runs a loopback TCP server on its own thread as the cutter in packet tests. The thread accepts
 * one connection at a time and splits incoming bytes into packets using the size
 * lan::class_for_tag gives for each leading tag byte; a byte with no class is recorded as one
 * answer from the program. Each packet is stored under m_ and then given with its index to the
 * policy, and a non-empty result is sent back under send_m_.
 */
#pragma once
// A scripted cutter on 127.0.0.1 for the packet tests: it takes whole packets off the
// connection, records them with the single answer bytes the program sends, and answers each
// packet as the test's policy says.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/packet_link.h"
#include "helpers.h"
#include "platform/event_pump.h"

namespace zel::test {

// Independent bitwise CRC-16/ARC, so the tests do not check the program against itself.
inline uint16_t reference_crc(const std::string& bytes) {
  // Each byte is XORed into the low bits, then eight right shifts apply 0xA001 whenever the bit
  // shifted out was 1; starts from 0 with no final XOR.
  uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

// Needs at least eight bytes, with the CRC stored little-endian in bytes 6 and 7; both are zeroed
// before the sum, so the check covers the packet as if that field were empty. Taken by value, so
// the caller's packet is unchanged.
inline bool packet_crc_ok(std::string packet) {
  const uint16_t stored = static_cast<uint8_t>(packet[6]) | (static_cast<uint8_t>(packet[7]) << 8);
  packet[6] = packet[7] = 0;
  return reference_crc(packet) == stored;
}

class FakeCutter {
 public:
  // Bytes to send back for the n-th packet received (n from 0); "" sends nothing.
  using Policy = std::function<std::string(const std::string& packet, int n)>;

  explicit FakeCutter(Policy policy = ack_all()) : policy_(std::move(policy)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is zeroed apart from family and address, so the port is 0 and the system picks a
    // free one, which getsockname reads back into port_.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 4) != 0)
      throw std::runtime_error("fake cutter cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeCutter() {
    stop_ = true;
    thread_.join();
    if (conn_fd_ >= 0) ::close(conn_fd_);
    ::close(listen_fd_);
  }

  static Policy ack_all() {
    return [](const std::string&, int) { return std::string(1, '\x06'); };
  }

  int port() const { return port_; }

  std::vector<std::string> packets() const {
    std::lock_guard l(m_);
    return packets_;
  }
  std::string answers() const {
    std::lock_guard l(m_);
    return answers_;
  }
  int connections() const { return connections_; }

  // Sends raw bytes to the program from the test thread.
  void send(const std::string& bytes) {
    std::lock_guard l(send_m_);
    wait_connected();
    ::send(conn_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void drop_connection() {
    std::lock_guard l(send_m_);
    drop_ = true;
  }

 private:
  void wait_connected() {
    poll_until([this] { return conn_fd_ >= 0; }, std::chrono::seconds(5));
  }

  void run() {
    std::string buf;
    while (!stop_) {
      // drop_connection only sets the flag; the close happens here, under send_m_, so a send()
      // from the test thread cannot use the descriptor while it is being closed.
      if (drop_) {
        std::lock_guard l(send_m_);
        ::close(conn_fd_);
        conn_fd_ = -1;
        drop_ = false;
        buf.clear();
      }
      // Polls the connection once there is one, otherwise the listening socket; the 5 ms timeout
      // bounds how long stop_ and drop_ go unseen.
      pollfd p{conn_fd_ >= 0 ? conn_fd_.load() : listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      if (conn_fd_ < 0) {
        int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        conn_fd_ = c;
        ++connections_;
        continue;
      }
      char chunk[8192];
      ssize_t n = ::recv(conn_fd_, chunk, sizeof chunk, 0);
      // A recv of 0 or an error ends this connection; partial packet bytes are thrown away so the
      // next connection starts clean, and the loop goes back to accepting.
      if (n <= 0) {
        std::lock_guard l(send_m_);
        ::close(conn_fd_);
        conn_fd_ = -1;
        buf.clear();
        continue;
      }
      buf.append(chunk, static_cast<size_t>(n));
      while (!buf.empty()) {
        const auto* cls = lan::class_for_tag(static_cast<uint8_t>(buf[0]));
        if (!cls) {
          std::lock_guard l(m_);
          answers_ += buf[0];
          buf.erase(0, 1);
          continue;
        }
        // A packet that has not fully arrived stays in buf until a later recv adds the rest.
        if (buf.size() < cls->size) break;
        std::string packet = buf.substr(0, cls->size);
        buf.erase(0, cls->size);
        int index;
        {
          std::lock_guard l(m_);
          packets_.push_back(packet);
          index = static_cast<int>(packets_.size()) - 1;
        }
        // The policy runs on this thread without m_ held, so it can call packets() or answers()
        // without waiting on itself.
        const std::string reply = policy_(packet, index);
        if (!reply.empty()) {
          std::lock_guard l(send_m_);
          ::send(conn_fd_, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
      }
    }
  }

  Policy policy_;
  int listen_fd_ = -1;
  std::atomic<int> conn_fd_{-1};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  mutable std::mutex m_;
  std::mutex send_m_;
  std::vector<std::string> packets_;
  std::string answers_;
};

}  // namespace zel::test
