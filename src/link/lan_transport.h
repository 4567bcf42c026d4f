#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "link/transport.h"

namespace zel {

class TPacketLink;

// The cutter a LAN port name stands for: "LanHOST" is HOST port 23, "LanHOST:PORT" HOST port PORT.
std::pair<std::string, int> lan_address(const std::string& port_name);

// The LAN link: the byte stream in checked, numbered, acknowledged packets over TCP
// (packet_link.h). The reader thread takes the packets as they arrive; a send waits for each
// packet's answer; a connection quiet for longer than the idle limit is made afresh before the
// next send.
class TLanTransport : public TTransport {
 public:
  explicit TLanTransport(const std::string& port_name);
  ~TLanTransport() override;

  bool duplex() const override { return true; }
  std::string describe() const override { return "lan port " + host_; }
  LinkResult open(LineSettings& line) override;
  void close(const std::function<void()>& stop_reader) override;
  bool is_open() const override { return connected_; }
  int poll_fd() const override;
  ssize_t read(char* buffer, size_t max) override;
  LinkResult write(std::string_view data, const Deadline& limit, size_t& written) override;
  LinkResult wait_delivered() override;
  void set_timeout(std::chrono::milliseconds t) override;
  bool stale() const override { return quiet_.expired(); }
  void note_activity() override { quiet_.restart(); }

  // A send after more than this much silence reconnects (1 s).
  void set_idle_limit(std::chrono::milliseconds limit) { quiet_.restart(limit); }

 private:
  std::string host_;
  int port_;
  std::unique_ptr<TPacketLink> socket_;
  bool connected_ = false;  // stands for an open port: the socket itself reconnects under it
  int socket_timeout_ms_ = 1000;
  int lost_seen_ = 0;  // the socket's lost packets already reported
  mutable std::atomic<bool> reader_kept_off_{false};  // poll_fd left the reader thread without the socket
  Deadline quiet_{std::chrono::milliseconds(1000)};  // since the last send or non-empty reply
};

}  // namespace zel
