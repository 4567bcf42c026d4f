// Discovery answers: datagrams from anyone on the network, from any address and port. The input
// is a run of datagrams, each after a byte that picks its sender and port, cut at 0xFF bytes.
#include <set>
#include <string>

#include "fuzz_support.h"
#include "link/lan_discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  zel::LanDiscoveryOptions options;
  options.broadcast_addresses = std::vector<std::string>{};
  options.discover_at_start = false;
  zel::TLanDiscovery d(options);
  fuzz::Input in(data, size);
  while (!in.empty()) {
    const uint8_t who = in.byte();
    const std::string sender = "127.0.0." + std::to_string(who & 0x7F);
    const uint16_t port = (who & 0x80) ? static_cast<uint16_t>(d.remote_port() + 1) : d.remote_port();
    d.on_datagram(std::string(in.until('\xff')), sender, port);
  }
  FUZZ_CHECK(d.equipment.size() <= zel::TLanDiscovery::max_cutters);
  std::set<std::string> seen;
  for (const auto& e : d.equipment) {
    FUZZ_CHECK(seen.insert(e.address).second);
    FUZZ_CHECK(e.reply.size() > 3 && e.reply.compare(0, 4, "PELT") == 0);
  }
  return 0;
}
