/*
 * Tests the search for cutters on the local network. A TLanDiscovery built from
 * LanDiscoveryOptions sends queries to loopback addresses where DiscoveryResponder simulators
 * answer, and each test reads what it found from lan.equipment. Other tests skip the network and
 * hand datagrams straight to on_datagram, to check which answers are taken and where the list
 * stops. One test sends a late answer by hand through send_from, after the discovery socket has
 * closed.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>

#include "link/lan_discovery.h"
#include "base/log_output.h"
#include "sim/lan_server.h"
#include "lan_fixture.h"

using zel::LanDiscoveryOptions;
using zel::TLanDiscovery;
using zel::sim::DiscoveryResponder;

namespace {

// local_port 0 lets the system choose a free port; with at_start true the constructor itself runs
// a discovery, which is why the first test counts queries right after constructing.
LanDiscoveryOptions loopback_options(uint16_t remote_port, std::vector<std::string> addresses, bool at_start = true) {
  LanDiscoveryOptions o;
  o.local_port = 0;
  o.remote_port = remote_port;
  o.broadcast_addresses = std::move(addresses);
  o.discover_at_start = at_start;
  return o;
}

// Sorted, so that comparisons do not depend on the order in which answers arrived.
std::vector<std::pair<std::string, std::string>> found(const TLanDiscovery& lan) {
  std::vector<std::pair<std::string, std::string>> v;
  for (const auto& e : lan.equipment) v.emplace_back(e.address, e.reply);
  std::sort(v.begin(), v.end());
  return v;
}

// Sends `text` to the discovery socket from address:port, as a cutter (or an impostor) would.
void send_from(const std::string& address, uint16_t port, uint16_t to_port, const std::string& text) {
  // The socket is bound to a chosen source address and port because on_datagram judges an answer
  // by both, and the late-comer test needs a source that would otherwise pass.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  a.sin_port = htons(port);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address << ":" << port;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(to_port);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

}  // namespace

// Two cutters, one silent address: four passes reach every address, each cutter is listed once.
TEST(LanDiscovery, ListsEachAnsweringAddressOnce) {
  DiscoveryResponder first("127.0.0.2", 0, "PELT cutter one");
  // Bound to the first responder's port on another loopback address, so one remote_port reaches
  // both cutters.
  DiscoveryResponder second("127.0.0.3", first.port(), "PELT cutter two");
  TLanDiscovery lan(loopback_options(first.port(), {"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
  EXPECT_EQ(first.queries(), 4);
  EXPECT_EQ(second.queries(), 4);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(found(lan), (std::vector<P>{{"127.0.0.2", "PELT cutter one"}, {"127.0.0.3", "PELT cutter two"}}));

  // A second discovery starts from an empty list and finds them again.
  lan.discover();
  // Each pass of the second discovery adds one query per responder, 4 + 4 = 8.
  EXPECT_EQ(first.queries(), 8);
  EXPECT_EQ(found(lan).size(), 2u);

  QFile log(QString::fromStdString(zel::log_output().path()));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  // One log line per discovery: one from the constructor, one from discover().
  EXPECT_EQ(log.readAll().count("sending udp broadcasts to find cutters"), 2);
}

TEST(LanDiscovery, NobodyAnswers) {
  // Port 1 on an address with no responder: the constructor's discovery ends with an empty list.
  TLanDiscovery lan(loopback_options(1, {"127.0.0.9"}));
  EXPECT_TRUE(lan.equipment.empty());
}

// Which datagrams count as a cutter's answer.
TEST(LanDiscovery, AcceptsOnlyCutterAnswers) {
  // With no addresses and no discovery at start nothing is sent; the rows drive on_datagram
  // directly.
  TLanDiscovery lan(loopback_options(32001, {}, false));
  struct Row {
    const char* address;
    uint16_t port;
    std::string text;
    bool taken;
  } rows[] = {
      {"127.0.0.11", 32001, "PELT 4 bytes and more", true},
      {"127.0.0.12", 32001, "PELT", true},
      {"127.0.0.13", 32001, "PEL", false},
      {"127.0.0.14", 32001, "pelt lower case", false},
      {"127.0.0.15", 32001, "HELLO", false},
      {"127.0.0.16", 40000, "PELT from another port", false},
      {"127.0.0.11", 32001, "PELT second answer of the same cutter", false},
  };
  // Taken only when the text starts with upper-case "PELT" (the bare four bytes are enough), comes
  // from remote_port, and its address is not listed yet.
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.address) + " " + r.text);
    const size_t before = lan.equipment.size();
    lan.on_datagram(r.text, r.address, r.port);
    ASSERT_EQ(lan.equipment.size(), before + (r.taken ? 1 : 0));
    if (r.taken) {
      EXPECT_EQ(lan.equipment.back().address, r.address);
      EXPECT_EQ(lan.equipment.back().reply, r.text);
    }
  }
}

// Anyone may answer, from any number of addresses: the list stops at its cap, said once.
TEST(LanDiscovery, TheListOfCuttersHasACap) {
  TLanDiscovery lan(loopback_options(32001, {}, false));
  for (int i = 0; i < 1000; ++i)
    lan.on_datagram("PELT impostor", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), 32001);
  EXPECT_EQ(lan.equipment.size(), TLanDiscovery::max_cutters);
  QFile log(QString::fromStdString(zel::log_output().path()));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  // The cap is logged the first time an answer is refused, not once for each of the hundreds
  // beyond it.
  EXPECT_EQ(log.readAll().count("cutters answered;"), 1);
}

// The socket is there only while a discovery runs: an answer arriving later is not taken.
TEST(LanDiscovery, ListensOnlyWhileDiscovering) {
  DiscoveryResponder cutter("127.0.0.2", 0, "PELT cutter");
  TLanDiscovery lan(loopback_options(cutter.port(), {"127.0.0.2"}, false));
  EXPECT_FALSE(lan.listening());
  lan.discover();
  EXPECT_EQ(found(lan).size(), 1u);
  EXPECT_FALSE(lan.listening());
  // local_port() still reports the port the closed socket used; 0 here would mean no discovery
  // ran.
  const uint16_t was = lan.local_port();
  ASSERT_NE(was, 0);
  send_from("127.0.0.5", cutter.port(), was, "PELT late comer");
  // The predicate never holds, so events are pumped for the full 100 ms, long enough for the
  // datagram to be taken if anything were listening.
  zel::test::pump_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(found(lan).size(), 1u);
}

TEST(LanDiscovery, InterfaceTableHasBroadcastAddresses) {
  // Reading the table sends nothing; loopback is always there.
  const auto table = zel::read_local_interfaces();
  ASSERT_LE(table.size(), 10u);
  auto lo = std::find_if(table.begin(), table.end(), [](const auto& i) { return i.loopback; });
  ASSERT_NE(lo, table.end());
  EXPECT_EQ(lo->address_text, "127.0.0.1");
  EXPECT_TRUE(lo->up);
  for (const auto& i : table) {
    in_addr b{};
    ASSERT_EQ(::inet_pton(AF_INET, i.broadcast.c_str(), &b), 1);
    EXPECT_EQ(ntohl(b.s_addr), i.address | ~i.mask) << i.address_text;
  }
}

TEST(LanDiscovery, ResponderRefusesOtherThanLoopback) {
  // The wildcard address and an address off the loopback net both make the simulators throw rather
  // than listen.
  EXPECT_THROW(DiscoveryResponder("0.0.0.0", 0, "PELT"), std::runtime_error);
  zel::sim::LanOptions outside;
  outside.address = "198.51.100.1";
  outside.tcp_port = outside.udp_port = 0;
  EXPECT_THROW(zel::sim::LanServer(nullptr, outside), std::runtime_error);
}
