#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include "link/lan_discovery.h"
#include "link/packet_link.h"
#include "sim/cutter_model.h"
#include "sim/lan_server.h"
#include "lan_fixture.h"
#include "temp_home.h"

using namespace std::chrono_literals;
using zel::TPacketLink;
using zel::sim::LanOptions;
using zel::sim::LanServer;
using zel::test::pump_until;

namespace {

// One request/reply over the packet link: the command plus CR out, the reply line back.
std::string ask(TPacketLink& s, const std::string& command) {
  s.send_data(command + "\r");
  std::string got;
  pump_until([&] {
    got += s.take_rx_text();
    return got.find('\r') != std::string::npos;
  });
  const size_t cr = got.find('\r');
  EXPECT_NE(cr, std::string::npos) << "no reply to " << command.substr(1);
  EXPECT_EQ(got.find_first_not_of("\r\n", cr), std::string::npos) << "more than one line: " << got;
  return got.substr(0, cr);
}

LanOptions faults(int corrupt_every, int drop_ack_every) {
  LanOptions o;
  o.tcp_port = 0;
  o.udp_port = 0;
  o.corrupt_every = corrupt_every;
  o.drop_ack_every = drop_ack_every;
  return o;
}

}  // namespace

// The command language through the packet protocol, on a clean line and on damaged ones: the
// replies stay right, every command reaches the engine exactly once, nothing is given up.
TEST(LanSim, ExchangesSurviveFaults) {
  struct Row {
    const char* name;
    int corrupt_every, drop_ack_every;
  } rows[] = {{"clean", 0, 0}, {"corrupt every 2nd", 2, 0}, {"drop every 2nd ack", 0, 2}, {"both", 3, 2}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto model = std::make_shared<zel::sim::CutterModel>();
    LanServer server(model, faults(r.corrupt_every, r.drop_ack_every));
    server.start();
    TPacketLink s;
    s.port = server.tcp_port();
    ASSERT_TRUE(s.connect().ok());

    EXPECT_EQ(ask(s, "\x1b.vforce:"), "250");
    EXPECT_EQ(ask(s, "\x1b.wforce;300:"), "300");
    EXPECT_EQ(ask(s, "\x1b.vforce:"), "300");
    const std::string job = [] {
      std::string j = "IN;";
      for (int i = 0; i < 600; ++i) j += "PD" + std::to_string(i) + ",1;";
      return j;
    }();
    const uint64_t job_before = model->job_bytes();
    s.send_data(job);  // several packets, the last one also carrying the next read
    EXPECT_EQ(ask(s, "\x1b.vdownspeed:"), "50");
    EXPECT_GE(model->job_bytes() - job_before, job.size() - 3);
    EXPECT_EQ(ask(s, "\x1b.vforce:"), "300");

    int reads = 0;
    for (const auto& c : model->received())
      if (c.kind == zel::sim::Received::Kind::read) ++reads;
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(s.lost_packets(), 0);
    if (r.corrupt_every) {
      EXPECT_GT(server.counters().corrupted_sent.load(), 0);
    }
    if (r.drop_ack_every) {
      EXPECT_GT(server.counters().acks_dropped.load(), 0);
    }
  }
}

// A cutter that takes packets but never acknowledges: the repeats do not run the command again,
// and the first packet of the connection is given up after three resends.
TEST(LanSim, CutterThatNeverAcknowledges) {
  auto model = std::make_shared<zel::sim::CutterModel>();
  LanServer server(model, faults(0, 1));
  server.start();
  TPacketLink s;
  s.port = server.tcp_port();
  ASSERT_TRUE(s.connect().ok());
  s.send_data("PU100,200;");
  EXPECT_TRUE(s.wait_idle(5s));
  EXPECT_EQ(s.lost_packets(), 1);
  EXPECT_EQ(server.counters().packets_received.load(), 4);
  EXPECT_EQ(server.counters().duplicates.load(), 3);
  EXPECT_EQ(model->received().size(), 1u);
}

// A lost ACK for a packet that draws no reply: our side sends it again, the cutter acknowledges
// the repeat as a duplicate and does not run it twice.
TEST(LanSim, LostAckRecoveredByResend) {
  auto model = std::make_shared<zel::sim::CutterModel>();
  LanServer server(model, faults(0, 2));
  server.start();
  TPacketLink s;
  s.port = server.tcp_port();
  ASSERT_TRUE(s.connect().ok());
  for (int i = 0; i < 4; ++i) {
    s.send_data("PU" + std::to_string(i) + ",0;");
    ASSERT_TRUE(s.wait_idle(5s));
  }
  EXPECT_EQ(s.lost_packets(), 0);
  EXPECT_EQ(s.resends(), 3);
  EXPECT_EQ(server.counters().duplicates.load(), 3);
  EXPECT_EQ(model->received().size(), 4u);
  EXPECT_EQ(model->position(), (std::pair<long, long>{3, 0}));
}

namespace {

// zelsim lan as a program of its own, on free ports.
struct ZelsimLan {
  explicit ZelsimLan(QStringList extra) {
    process.setProgram(zel::test::program_path("zelsim"));
    process.setArguments(QStringList{"lan", "--port", "0", "--udp-port", "0"} + extra);
    process.start();
    if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000)) return;
    const QStringList words = QString::fromLatin1(process.readLine()).split(' ', Qt::SkipEmptyParts);
    if (words.size() == 4 && words[0] == "tcp" && words[2] == "udp") {
      tcp = static_cast<uint16_t>(words[1].toUInt());
      udp = static_cast<uint16_t>(words[3].trimmed().toUInt());
    }
  }
  ~ZelsimLan() {
    process.terminate();
    process.waitForFinished(5000);
  }
  QProcess process;
  uint16_t tcp = 0, udp = 0;
};

}  // namespace

TEST(LanSim, ZelsimLanProgramWithFaults) {
  ZelsimLan sim({"--corrupt-every", "3", "--drop-ack-every", "2"});
  ASSERT_NE(sim.tcp, 0) << sim.process.readAllStandardError().constData();
  TPacketLink s;
  s.port = sim.tcp;
  ASSERT_TRUE(s.connect().ok());
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(ask(s, "\x1b.wforce;" + std::to_string(100 + round) + ":"), std::to_string(100 + round));
    EXPECT_EQ(ask(s, "\x1b.vforce:"), std::to_string(100 + round));
  }
  EXPECT_EQ(s.lost_packets(), 0);

  zel::LanDiscoveryOptions o;
  o.local_port = 0;
  o.remote_port = sim.udp;
  o.broadcast_addresses = std::vector<std::string>{"127.0.0.1"};
  zel::TLanDiscovery lan(o);
  ASSERT_EQ(lan.equipment.size(), 1u);
  EXPECT_EQ(lan.equipment[0].address, "127.0.0.1");
  EXPECT_EQ(lan.equipment[0].reply, "PELT ZEL-SIM 127.0.0.1:" + std::to_string(sim.tcp));
}

TEST(LanSim, ZelsimLanRejectsBadOptions) {
  for (const QStringList& args : {QStringList{"lan", "--port", "70000"}, QStringList{"lan", "--corrupt-every", "x"},
                                  QStringList{"lan", "--bogus"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    QProcess p;
    p.start(zel::test::program_path("zelsim"), args);
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitCode(), 2);
  }
}

// zelctl against zelsim lan: the exchange by a Lan port name, and discovery by given addresses.
TEST(LanSim, ZelctlOverLan) {
  ZelsimLan sim({"--corrupt-every", "2", "--drop-ack-every", "3"});
  ASSERT_NE(sim.tcp, 0) << sim.process.readAllStandardError().constData();
  const QString port = "Lan127.0.0.1:" + QString::number(sim.tcp);
  struct Row {
    QStringList args;
    QString out;
    int status;
  } rows[] = {
      {{"-p", port, "get", "force"}, "250\n", 0},
      {{"-p", port, "set", "force", "333"}, "333\n", 0},
      {{"-p", port, "get", "force"}, "333\n", 0},
      {{"discover", "--to", "127.0.0.1", "--to", "127.0.0.9", "--udp-port", QString::number(sim.udp)},
       "127.0.0.1   PELT ZEL-SIM 127.0.0.1:" + QString::number(sim.tcp) + "\n", 0},
      {{"discover", "--to", "127.0.0.9", "--udp-port", QString::number(sim.udp)}, "", 1},
      {{"discover", "--to", "somewhere"}, "", 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args.join(' ').toStdString());
    QProcess p;
    p.start(zel::test::program_path("zelctl"), r.args);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(QString::fromLatin1(p.readAllStandardOutput()), r.out) << p.readAllStandardError().constData();
    EXPECT_EQ(p.exitCode(), r.status);
  }
}
