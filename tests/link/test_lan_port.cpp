// The link's LAN kind: the command exchange through the packet protocol to the simulated cutter.
#include <gtest/gtest.h>

#include <QFile>

#include "link/link_host.h"
#include "link/lan_transport.h"
#include "link/port_out.h"
#include "link/packet_link.h"
#include "base/log_output.h"
#include "sim/cutter_model.h"
#include "sim/lan_server.h"
#include "lan_fixture.h"
#include "helpers.h"

using zel::test::log_text;
using namespace std::chrono_literals;
using zel::TLinkHost;
using zel::TPortOut;
using zel::sim::LanServer;

namespace {

const std::string kEsc = "\x1b";

// tcp_port 0 picks a free port, discovery off means no UDP socket, and zero for both fault counts
// gives a clean line.
zel::sim::LanOptions free_ports(int corrupt_every = 0, int drop_ack_every = 0) {
  zel::sim::LanOptions o;
  o.tcp_port = 0;
  o.discovery = false;
  o.corrupt_every = corrupt_every;
  o.drop_ack_every = drop_ack_every;
  return o;
}

// The model is shared with the server so tests can inspect what the cutter received. Members are
// destroyed in reverse order, so link, which holds &host and a callback writing into lines, goes
// before both.
struct LanLink {
  explicit LanLink(zel::sim::LanOptions options = free_ports())
      : model(std::make_shared<zel::sim::CutterModel>()), server(model, options) {
    // Started before tcp_port() is read, so the name carries the port actually chosen.
    server.start();
    const std::string name = "Lan127.0.0.1:" + std::to_string(server.tcp_port());
    auto transport = std::make_unique<zel::TLanTransport>(name);
    // Raw pointer kept before ownership moves into the TSerial; it stays valid while link lives.
    lan = transport.get();
    link = std::make_unique<zel::TSerial>(std::move(transport), name, 9600, 0, 8, 0, 20000, false, &host);
    link->set_debug_log(true);
    link->set_log_callback([this](const std::string& text, bool) { lines.push_back(text); });
    link->set_timeout(2s);
  }
  // Keeps the whole result so a test can check the outcome after reading the reply.
  std::string command(const std::string& c, int max = 80) {
    last = link->send_command(c, max);
    return last.reply;
  }
  zel::LinkResult last;
  std::shared_ptr<zel::sim::CutterModel> model;
  LanServer server;
  TLinkHost host;
  std::vector<std::string> lines;
  zel::TLanTransport* lan = nullptr;  // the link's own
  std::unique_ptr<zel::TSerial> link;
};

}  // namespace

TEST(LanPort, AddressFromPortName) {
  struct Row {
    const char* name;
    const char* host;
    int port;
  } rows[] = {
      {"Lan198.51.100.20", "198.51.100.20", 23},
      {"Lan127.0.0.1:2323", "127.0.0.1", 2323},
      {"lan203.0.113.7:65535", "203.0.113.7", 65535},
      {"LANcutter.local", "cutter.local", 23},
      {"Lan203.0.113.7:0", "203.0.113.7:0", 23},
      {"Lan203.0.113.7:99999", "203.0.113.7:99999", 23},
  };
  // Without a port the default is 23; the prefix is matched in any case; a port of 0 or above
  // 65535 is not split off, and the whole text becomes the host.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(zel::lan_address(r.name), (std::pair<std::string, int>{r.host, r.port}));
    // The temporary unique_ptr lives until the end of the full expression, so get() is still valid
    // for the cast.
    EXPECT_NE(dynamic_cast<zel::TLanTransport*>(zel::make_transport(r.name).get()), nullptr);
  }
}

// Reads and writes on a clean line and on one that damages and loses packets: right replies,
// right log lines, no error.
TEST(LanPort, SendCommandOverLan) {
  struct Row {
    const char* name;
    int corrupt_every, drop_ack_every;
  } rows[] = {{"clean", 0, 0}, {"faults", 2, 3}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    LanLink l(free_ports(r.corrupt_every, r.drop_ack_every));
    ASSERT_TRUE(l.link->is_open()) << l.link->open_failure_text();
    // 250 is the model's starting force.
    EXPECT_EQ(l.command(kEsc + ".vforce:"), "250");
    EXPECT_EQ(l.command(kEsc + ".wforce;300:"), "300");
    EXPECT_EQ(l.command(kEsc + ".vforce:"), "300");
    EXPECT_EQ(l.last.outcome, zel::Outcome::Ok);
    EXPECT_FALSE(l.link->error_flag());
    EXPECT_EQ(l.model->variable("force"), "300");
    // The first command's send and its reply are the first two log lines; ESC is written as #27.
    ASSERT_GE(l.lines.size(), 6u);
    EXPECT_EQ(l.lines[0], "> #27 .vforce:");
    EXPECT_EQ(l.lines[1], ":CRReceived<250");
  }
}

// A whole job (no CR, several 4000-byte writes) reaches the cutter byte for byte.
TEST(LanPort, LongSendArrivesWhole) {
  LanLink l(free_ports(5, 0));
  std::string job = "IN;";
  long last_x = 0;
  // last_x is the x of the final PD command, so the position check follows the job whatever its
  // length.
  while (job.size() < 12000) {
    last_x = static_cast<long>(job.size());
    job += "PD" + std::to_string(last_x) + ",0;";
  }
  EXPECT_TRUE(l.link->send_string(job).ok());
  // The read after the job means the cutter has taken the job before job_bytes is checked.
  EXPECT_EQ(l.command(kEsc + ".vforce:"), "250");
  EXPECT_EQ(l.model->job_bytes(), job.size());
  EXPECT_EQ(l.model->position(), (std::pair<long, long>{last_x, 0}));
  EXPECT_FALSE(l.link->error_flag()) << "no packet lost";
}

// A packet the cutter never acknowledges is lost: the send fails as PacketLost instead of
// passing for sent, and what was to follow it (the CR) does not go after the hole.
TEST(LanPort, LostPacketFailsTheSend) {
  // drop_ack_every 1: no acknowledgement is ever sent.
  LanLink l(free_ports(0, 1));
  // Cleared so that error_count counts only this send.
  l.link->reset_errors();
  const zel::LinkResult r = l.link->send_string("PU0,0;");
  EXPECT_EQ(r.outcome, zel::Outcome::PacketLost);
  EXPECT_TRUE(l.link->error_flag());
  EXPECT_EQ(l.link->error_count(), 1);
  EXPECT_NE(log_text().find("lan packet 0 given up after 4 attempts, 7 bytes lost"), std::string::npos) << log_text();
  // Four packets in all is every attempt of the lost packet; a fifth would be the CR sent after
  // the hole.
  EXPECT_EQ(l.server.counters().packets_received.load(), 4) << "the packet's four attempts, nothing after them";
}

TEST(LanPort, UnreachableCutterIsNotOpen) {
  int port;
  {
    // Destroyed at the end of the block, so nothing listens on its port any more and the connect
    // is refused.
    zel::test::FakeCutter gone;
    port = gone.port();
  }
  TLinkHost host;
  TPortOut link("Lan127.0.0.1:" + std::to_string(port), 9600, 0, 8, 0, 20000, false, &host);
  std::vector<std::string> lines;
  link.set_debug_log(true);
  link.set_log_callback([&](const std::string& text, bool) { lines.push_back(text); });
  EXPECT_FALSE(link.is_open());
  EXPECT_NE(link.open_failure_text().find("Unable to open port Lan127.0.0.1:"), std::string::npos);
  // The flag set by the failed open is cleared so the check below reflects the send alone.
  link.clear_error_flag();
  const zel::LinkResult r = link.send_command(kEsc + ".vforce:", 80);
  EXPECT_EQ(r.outcome, zel::Outcome::NotOpen);
  EXPECT_EQ(r.os_error, "connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  EXPECT_EQ(r.reply, "");
  EXPECT_TRUE(link.error_flag());
  ASSERT_FALSE(lines.empty());
  // The not-open log line shows the raw ESC, not the #27 form of the open link.
  EXPECT_EQ(lines[0], "not open>" + kEsc + ".vforce:");
}

// A send after more than the idle limit of silence goes out on a fresh connection.
TEST(LanPort, ReconnectsAfterSilence) {
  LanLink l;
  EXPECT_EQ(l.command(kEsc + ".vforce:"), "250");
  EXPECT_EQ(l.server.counters().connections.load(), 1);
  // Lowered after the first exchange so the connection soon counts as stale.
  l.lan->set_idle_limit(50ms);
  ASSERT_TRUE(zel::test::poll_until([&] { return l.lan->stale(); }));
  EXPECT_EQ(l.command(kEsc + ".vforce:"), "250");
  EXPECT_EQ(l.server.counters().connections.load(), 2);
  // A send right after the reconnect reuses the fresh connection, so the count stays at 2.
  EXPECT_EQ(l.command(kEsc + ".vdownspeed:"), "50");
  EXPECT_EQ(l.server.counters().connections.load(), 2);
}
