#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zel {

// One cutter that answered discovery.
class TLanCutter {
 public:
  std::string address;  // sender's IPv4 address, dotted
  std::string reply;    // the whole answer datagram
};

// One IPv4 interface of this computer.
struct LocalInterface {
  uint32_t address = 0;  // host byte order
  std::string address_text;
  uint32_t mask = 0;
  std::string mask_text;
  std::string broadcast;  // address OR NOT mask, dotted
  bool up = false;
  bool broadcast_capable = false;
  bool loopback = false;
  bool point_to_point = false;
  bool multicast = false;
};

// Up to 10 IPv4 interfaces of this computer; failures are written to the log.
std::vector<LocalInterface> read_local_interfaces();

struct LanDiscoveryOptions {
  uint16_t local_port = 32000;   // 0: any free port
  uint16_t remote_port = 32001;  // where cutters listen, and the port their answers come from
  // Addresses to query instead of the broadcast addresses of this computer's interfaces.
  std::optional<std::vector<std::string>> broadcast_addresses;
  bool discover_at_start = true;
};

// Finds cutters on the local networks: a query to every broadcast address, four times over,
// and the list of cutters that answered, each address once (at most max_cutters). Its UDP socket
// is open only while a discovery runs.
class TLanDiscovery {
 public:
  explicit TLanDiscovery(LanDiscoveryOptions options = {});
  ~TLanDiscovery();
  TLanDiscovery(const TLanDiscovery&) = delete;
  TLanDiscovery& operator=(const TLanDiscovery&) = delete;

  void discover();
  // An answer (or anything else) arrived on the discovery port.
  void on_datagram(const std::string& data, const std::string& sender, uint16_t sender_port);

  std::vector<LocalInterface> interfaces;
  std::vector<std::string> broadcast_addresses;
  std::vector<TLanCutter> equipment;

  // Cancel or shutdown of the program; ends a running discovery early.
  std::function<bool()> stop_requested;

  // The port the latest discovery listened on; listening() only while one runs.
  uint16_t local_port() const { return bound_port_; }
  bool listening() const { return fd_ >= 0; }
  uint16_t remote_port() const { return options_.remote_port; }

  static constexpr char query[] = "PELT GET";
  static constexpr int passes = 4;
  static constexpr size_t max_cutters = 64;

 private:
  bool open_socket();
  void close_socket();
  void read_datagrams();
  void wait_for_answers(std::chrono::milliseconds span);

  LanDiscoveryOptions options_;
  int fd_ = -1;
  uint16_t bound_port_ = 0;
  std::mt19937 random_;
  bool list_full_logged_ = false;
};

// Options for the program's one TLanDiscovery; only effective before its first use.
void set_lan_discovery_options(const LanDiscoveryOptions& options);
// The program's one TLanDiscovery, created on first use (its discovery is discover_after_start's). The variables
// ZEL_LAN_BROADCAST (comma-separated addresses) and ZEL_LAN_UDP_PORT override the defaults, so
// the desktop program can be pointed at a simulated cutter on loopback.
TLanDiscovery& lan_discovery();
// The start-up discovery of the program's TLanDiscovery (unless its options turn it off), run
// once the message loop turns, so the window shows first; `done` follows it.
void discover_after_start(const std::function<void()>& done);


}  // namespace zel
