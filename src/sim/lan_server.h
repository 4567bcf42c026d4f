#pragma once
// LAN front end of the simulated cutter: the command language inside the cutter's packet
// protocol on a TCP port, and answers to discovery on a UDP port. Loopback only.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sim/cutter_model.h"

namespace zel::sim {

struct LanOptions {
  std::string address = "127.0.0.1";  // must lie in 127.0.0.0/8
  uint16_t tcp_port = 2323;           // 0: any free port
  uint16_t udp_port = 32001;          // 0: any free port
  bool discovery = true;              // answer "PELT GET" on udp_port
  int corrupt_every = 0;              // every Nth packet sent goes out with a damaged byte
  int drop_ack_every = 0;             // every Nth good packet received is not acknowledged
  std::string discovery_reply;        // default: "PELT ZEL-SIM " + address + ":" + tcp port
};

// Answers the discovery query on one loopback address.
class DiscoveryResponder {
 public:
  // Throws std::runtime_error when the address is not loopback or the port cannot be had.
  DiscoveryResponder(const std::string& address, uint16_t port, std::string reply);
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  uint16_t port() const { return port_; }
  int queries() const { return queries_; }

 private:
  void run();
  int fd_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
  std::string reply_;
  std::atomic<int> queries_{0};
  std::thread thread_;
};

struct LanCounters {
  std::atomic<int> packets_received{0};  // good packets, repeats included
  std::atomic<int> duplicates{0};
  std::atomic<int> naks_sent{0};
  std::atomic<int> acks_dropped{0};
  std::atomic<int> packets_sent{0};  // every transmission, resends included
  std::atomic<int> corrupted_sent{0};
  std::atomic<int> resends{0};
  std::atomic<int> connections{0};
};

class JobFeeder;

class LanServer {
 public:
  // Bytes the cutter takes ahead of its engine before it stops taking packets.
  static constexpr size_t kReceiveBuffer = 4 << 20;

  // Listens at once; throws std::runtime_error when the address is not loopback or a port
  // cannot be had.
  explicit LanServer(std::shared_ptr<CutterModel> model, LanOptions options = {});
  ~LanServer();
  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;

  uint16_t tcp_port() const { return tcp_port_; }
  uint16_t udp_port() const { return responder_ ? responder_->port() : 0; }
  const LanOptions& options() const { return options_; }
  CutterModel& model() { return *model_; }
  const LanCounters& counters() const { return counters_; }
  int discovery_queries() const { return responder_ ? responder_->queries() : 0; }

  void start();  // serves on a background thread until stop() or destruction
  void run();    // serves on the calling thread until stop()
  void stop();

 private:
  std::shared_ptr<CutterModel> model_;
  LanOptions options_;
  int listen_fd_ = -1;
  int wake_ = -1;
  int feed_wake_ = -1;  // the engine has something to say
  uint16_t tcp_port_ = 0;
  std::unique_ptr<JobFeeder> feeder_;
  std::unique_ptr<DiscoveryResponder> responder_;
  LanCounters counters_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// "zelsim lan [--port N] [--udp-port N] [--corrupt-every N] [--drop-ack-every N] ...": prints
// the TCP and UDP ports on one line, serves until SIGINT, SIGTERM or SIGHUP. argv[1] is "lan".
int run_lan_command(int argc, char** argv);

}  // namespace zel::sim
