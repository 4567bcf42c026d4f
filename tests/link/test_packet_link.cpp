#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "link/packet_link.h"
#include "base/log_output.h"
#include "helpers.h"
#include "temp_home.h"
#include "lan_fixture.h"
#include "platform/deadline.h"

using namespace std::chrono_literals;
using zel::TPacketLink;
using zel::test::FakeCutter;
using zel::test::pump_until;
namespace lan = zel::lan;

namespace {

uint32_t seq_of(const std::string& p) { return lan::parse_header(p.data()).sequence; }
size_t len_of(const std::string& p) { return lan::parse_header(p.data()).length; }

std::string text_of(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7) % 26);
  return s;
}

// A packet as the cutter would build it, written here byte by byte (zero filler).
std::string cutter_packet(const std::string& payload, uint32_t seq, uint8_t tag = 0xF0) {
  const size_t size = lan::class_for_tag(tag)->size;
  std::string p(size, '\0');
  p[0] = static_cast<char>(tag);
  p[1] = static_cast<char>(tag - 1);
  p[2] = static_cast<char>(tag - 2);
  p[3] = 7;
  p[4] = static_cast<char>(payload.size() & 0xFF);
  p[5] = static_cast<char>(payload.size() >> 8);
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<char>((seq >> (8 * i)) & 0xFF);
  p.replace(12, payload.size(), payload);
  const uint16_t crc = zel::test::reference_crc(p);
  p[6] = static_cast<char>(crc & 0xFF);
  p[7] = static_cast<char>(crc >> 8);
  return p;
}

uint8_t tag_of_size(size_t size) {
  for (const auto& c : lan::size_classes)
    if (c.size == size) return c.tag;
  return 0;
}

struct Connected {
  explicit Connected(FakeCutter::Policy policy = FakeCutter::ack_all(), zel::PacketLinkOwner owner = {})
      : cutter(std::move(policy)), socket(std::move(owner)) {
    socket.port = cutter.port();
    socket.connect();
  }
  FakeCutter cutter;
  TPacketLink socket;
};

}  // namespace

TEST(LanPacket, CrcMatchesIndependentReference) {
  EXPECT_EQ(zel::test::reference_crc("123456789"), 0xBB3D);  // the published CRC-16/ARC check value
  const std::string p = lan::make_packet("hello", 42);
  EXPECT_TRUE(zel::test::packet_crc_ok(p));
  EXPECT_EQ(lan::packet_crc(p.data(), p.size()), lan::parse_header(p.data()).crc);
}

TEST(LanPacket, TimeoutsFollowClassSize) {
  struct Row {
    size_t size;
    std::chrono::microseconds answer, receive;
  } rows[] = {
      {80, 200000us, 166666us}, {256, 200000us, 166666us}, {512, 204800us, 204800us},
      {1012, 404800us, 404800us}, {4012, 1604800us, 1604800us},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.size);
    EXPECT_EQ(lan::answer_timeout(r.size), r.answer);
    EXPECT_EQ(lan::receive_timeout(r.size), r.receive);
  }
}

TEST(LanPacket, TagsAcceptedOnReceipt) {
  struct Row {
    int byte;
    size_t size;
  } rows[] = {{237, 0}, {238, 80}, {240, 80}, {241, 256}, {0xF5, 512}, {247, 1012}, {252, 2012}, {253, 4012}, {255, 4012}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.byte);
    const auto* c = lan::class_for_tag(static_cast<uint8_t>(r.byte));
    EXPECT_EQ(c ? c->size : 0, r.size);
  }
}

// What goes on the wire for texts of several lengths: class, payload split, header, numbering.
TEST(LanSocket, SplitsTextIntoSizeClasses) {
  struct Row {
    size_t length;
    std::vector<std::pair<size_t, size_t>> packets;  // class size, payload length
  } rows[] = {
      {100, {{256, 100}}},
      {70, {{80, 68}, {80, 2}}},
      {68, {{80, 68}}},
      {4000, {{4012, 4000}}},
      {4001, {{4012, 4000}, {80, 1}}},
      {9000, {{4012, 4000}, {4012, 4000}, {1012, 1000}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.length);
    Connected c;
    const std::string text = text_of(r.length);
    c.socket.send_data(text);
    ASSERT_TRUE(c.socket.wait_idle(5s));
    const auto packets = c.cutter.packets();
    ASSERT_EQ(packets.size(), r.packets.size());
    std::string carried;
    for (size_t i = 0; i < packets.size(); ++i) {
      const std::string& p = packets[i];
      const auto h = lan::parse_header(p.data());
      EXPECT_EQ(p.size(), r.packets[i].first);
      const uint8_t tag = tag_of_size(r.packets[i].first);
      EXPECT_EQ(h.tag, tag);
      EXPECT_EQ(static_cast<uint8_t>(p[1]), tag - 1);
      EXPECT_EQ(static_cast<uint8_t>(p[2]), tag - 2);
      EXPECT_EQ(h.type, 7);
      EXPECT_EQ(h.length, r.packets[i].second);
      EXPECT_EQ(h.sequence, i);
      EXPECT_TRUE(zel::test::packet_crc_ok(p));
      carried += p.substr(12, h.length);
    }
    EXPECT_EQ(carried, text);
    EXPECT_EQ(c.socket.lost_packets(), 0);
  }
}

TEST(LanSocket, FillerOfFirstPacketIsThePattern) {
  Connected c;
  c.socket.send_data("abc");
  ASSERT_TRUE(c.socket.wait_idle(5s));
  const auto p = c.cutter.packets().at(0);
  for (size_t i = 15; i < 80; ++i) ASSERT_EQ(static_cast<uint8_t>(p[i]), i) << i;
}

// Sequence numbers keep counting over several send_data calls on one connection.
TEST(LanSocket, NumbersPacketsAcrossSends) {
  Connected c;
  for (const char* t : {"one", "two", "three"}) {
    c.socket.send_data(t);
    ASSERT_TRUE(c.socket.wait_idle(5s));
  }
  const auto packets = c.cutter.packets();
  ASSERT_EQ(packets.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(seq_of(packets[i]), i);
  EXPECT_EQ(c.socket.next_sequence(), 3u);
}

// The cutter's packets: delivered once and acknowledged; a repeat is acknowledged but dropped.
TEST(LanSocket, DeliversIncomingAndIgnoresDuplicates) {
  Connected c;
  c.cutter.send(cutter_packet("250\r\n", 0));
  ASSERT_TRUE(pump_until([&] { return c.socket.rx_text_size() == 5; }));
  c.cutter.send(cutter_packet("250\r\n", 0));  // the cutter missed our ACK and repeats
  ASSERT_TRUE(pump_until([&] { return c.cutter.answers().size() == 2; }));
  c.cutter.send(cutter_packet("next\r", 1));
  ASSERT_TRUE(pump_until([&] { return c.cutter.answers().size() == 3; }));
  ASSERT_TRUE(pump_until([&] { return c.socket.rx_text_size() == 10; }));
  EXPECT_EQ(c.cutter.answers(), "\x06\x06\x06");
  EXPECT_EQ(c.socket.take_rx_text(3), "250");
  EXPECT_EQ(c.socket.take_rx_text(), "\r\nnext\r");
  EXPECT_EQ(c.socket.expected_sequence(), 2u);
}

TEST(LanSocket, APacketNumberedFarAheadDoesNotMakeLaterOnesLookOld) {
  Connected c;
  c.cutter.send(cutter_packet("far\r", 0xFFFFFFF0u));
  ASSERT_TRUE(pump_until([&] { return c.socket.rx_text_size() == 4; }));
  c.cutter.send(cutter_packet("one\r", 1));
  ASSERT_TRUE(pump_until([&] { return c.socket.rx_text_size() == 8; }));
  c.cutter.send(cutter_packet("one\r", 1));  // its ACK went missing: the repeat is dropped
  ASSERT_TRUE(pump_until([&] { return c.cutter.answers().size() == 3; }));
  c.cutter.send(cutter_packet("two\r", 2));
  ASSERT_TRUE(pump_until([&] { return c.cutter.answers().size() == 4; }));
  ASSERT_TRUE(pump_until([&] { return c.socket.rx_text_size() == 12; }));
  EXPECT_EQ(c.socket.take_rx_text(), "far\rone\rtwo\r");
  EXPECT_EQ(c.cutter.answers(), "\x06\x06\x06\x06");
}

TEST(LanSocket, NaksCorruptedIncomingPacketAndTakesTheResend) {
  Connected c;
  std::string good = cutter_packet("value\r", 0, 0xF5);
  ASSERT_EQ(good.size(), 512u);
  std::string bad = good;
  bad[300] ^= 0x40;
  c.cutter.send(bad);
  ASSERT_TRUE(pump_until([&] { return !c.cutter.answers().empty(); }));
  EXPECT_EQ(c.cutter.answers(), "\x15");
  EXPECT_EQ(c.socket.rx_text_size(), 0u);
  c.cutter.send(good);
  ASSERT_TRUE(pump_until([&] { return c.cutter.answers().size() == 2; }));
  EXPECT_EQ(c.cutter.answers(), "\x15\x06");
  EXPECT_EQ(c.socket.take_rx_text(), "value\r");
}

// A NAK (the cutter saw a damaged packet) and a lost ACK (the cutter stays silent) both end in
// the same packet going out again, and nothing is lost.
TEST(LanSocket, ResendsOnNakAndOnMissingAnswer) {
  struct Row {
    const char* name;
    std::string first_answer;
  } rows[] = {{"nak", "\x15"}, {"silence", ""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Connected c([&](const std::string&, int n) { return n == 0 ? r.first_answer : std::string("\x06"); });
    c.socket.send_data("abc");
    c.socket.send_data("defg");
    ASSERT_TRUE(c.socket.wait_idle(5s));
    const auto packets = c.cutter.packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[1], packets[0]);
    EXPECT_EQ(len_of(packets[2]), 4u);
    EXPECT_EQ(seq_of(packets[2]), 1u);
    EXPECT_EQ(c.socket.resends(), 1);
    EXPECT_EQ(c.socket.lost_packets(), 0);
  }
}

// A packet given up after its last resend is reported to the link and written to the log:
// the first packet of a connection after 3 unanswered resends, any packet after 21 NAKs.
TEST(LanSocket, ReportsPacketGivenUp) {
  struct Row {
    const char* name;
    std::string answer;
    int warmup;  // packets acknowledged before the failing one
    size_t copies;
  } rows[] = {{"first packet unanswered", "", 0, 4}, {"naks", "\x15", 1, 21}};
  // This test's own log: an earlier test in this program may have left it in a folder since gone.
  zel::set_log_location(zel::test::temp_home().toStdString() + "/", "lan");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::pair<uint32_t, size_t>> lost;
    zel::PacketLinkOwner owner;
    owner.packet_lost = [&](uint32_t seq, size_t len) { lost.emplace_back(seq, len); };
    Connected c(
        [&](const std::string& p, int n) {
          return n < r.warmup || p.substr(12, len_of(p)) == "x" ? std::string("\x06") : r.answer;
        },
        owner);
    if (r.warmup) {
      c.socket.send_data("warm");
      ASSERT_TRUE(c.socket.wait_idle(5s));
    }
    c.socket.send_data("doomed");
    ASSERT_TRUE(c.socket.wait_idle(10s));
    ASSERT_TRUE(pump_until([&] { return c.cutter.packets().size() == r.warmup + r.copies; }));
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].first, static_cast<uint32_t>(r.warmup));
    EXPECT_EQ(lost[0].second, 6u);
    EXPECT_EQ(c.socket.lost_packets(), 1);
    // And the link is usable afterwards: the next packet goes out with the next number.
    const size_t before = c.cutter.packets().size();
    c.socket.send_data("x");
    ASSERT_TRUE(pump_until([&] { return c.cutter.packets().size() > before; }));
    EXPECT_EQ(seq_of(c.cutter.packets()[before]), static_cast<uint32_t>(r.warmup + 1));
    // Read for each row: the log may start a new file between them.
    QFile log(QString::fromStdString(zel::log_output().path()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    const std::string line = "lan packet " + std::to_string(r.warmup) + " given up after " +
                             std::to_string(r.copies) + " attempts, 6 bytes lost";
    EXPECT_TRUE(text.contains(line.c_str())) << text.constData();
  }
}

// The cutter starts its own packet (here 0xF5, a 512-byte class) instead of acknowledging ours:
// ours counts as taken and the cutter's is received.
TEST(LanSocket, PacketStartWhileWaitingForAnswer) {
  const std::string reply = cutter_packet("ok\r", 0, 0xF5);
  Connected c([&](const std::string&, int n) { return n == 0 ? reply : std::string("\x06"); });
  c.socket.send_data("query");
  ASSERT_TRUE(c.socket.wait_idle(5s));
  ASSERT_TRUE(pump_until([&] { return c.cutter.answers().size() == 1; }));
  EXPECT_EQ(c.socket.take_rx_text(), "ok\r");
  EXPECT_EQ(c.cutter.packets().size(), 1u);
  EXPECT_EQ(c.socket.resends(), 0);
  EXPECT_EQ(c.cutter.answers(), "\x06");
}

// The cutter's packet waiting unread when our next packet is due (the reader thread sends, with
// no message loop to have taken it): it is received first, not thrown away as stale input.
TEST(LanSocket, CutterPacketWaitingBeforeOurSendIsKept) {
  Connected c;
  c.cutter.send("\x06" + cutter_packet("316\r\n", 0));  // a stray ACK, then the cutter's reply
  ASSERT_TRUE(c.socket.wait_readable(5s));
  // All of it waiting in the socket, so the send finds the whole packet there.
  const size_t sent = 1 + cutter_packet("316\r\n", 0).size();
  ASSERT_TRUE(zel::test::poll_until([&] {
    int waiting = 0;
    return ::ioctl(c.socket.handle(), FIONREAD, &waiting) == 0 && size_t(waiting) >= sent;
  }));
  std::thread sender([&] {
    c.socket.send_data("\r");
    c.socket.wait_idle(5s);
  });
  sender.join();
  EXPECT_TRUE(c.socket.idle());
  EXPECT_EQ(c.socket.take_rx_text(), "316\r\n");
  ASSERT_TRUE(pump_until([&] { return c.cutter.packets().size() == 1; }));
  EXPECT_EQ(c.cutter.packets()[0].substr(12, 1), "\r");
  EXPECT_EQ(c.cutter.answers(), "\x06");
}

// Noise before a packet is skipped; a packet cut short is dropped after its receive time-out
// and the next whole packet still arrives.
TEST(LanSocket, SkipsNoiseAndDropsIncompletePacket) {
  Connected c;
  const std::string first = cutter_packet("lost", 0);
  c.cutter.send("xyz" + first.substr(0, 40));
  ASSERT_TRUE(pump_until([&] { return c.socket.receive_state() == 2; }));
  ASSERT_TRUE(pump_until([&] { return c.socket.receive_state() == 0; }));
  EXPECT_EQ(c.cutter.answers(), "");
  c.cutter.send(cutter_packet("kept", 1));
  ASSERT_TRUE(pump_until([&] { return c.cutter.answers().size() == 1; }));
  EXPECT_EQ(c.socket.take_rx_text(), "kept");
  EXPECT_EQ(c.cutter.answers(), "\x06");
}

// Stop-and-wait: a packet sent before the previous one was acknowledged is discarded without an
// answer, and taken when the cutter sends it again.
TEST(LanSocket, PacketSentAheadOfAckIsTakenOnResend) {
  Connected c;
  c.cutter.send(cutter_packet("a", 0) + cutter_packet("b", 1));
  ASSERT_TRUE(pump_until([&] { return c.cutter.answers().size() == 1; }));
  ASSERT_TRUE(pump_until([&] { return c.socket.idle(); }));
  c.cutter.send(cutter_packet("b", 1));
  ASSERT_TRUE(pump_until([&] { return c.cutter.answers().size() == 2; }));
  EXPECT_EQ(c.socket.take_rx_text(), "ab");
}

// rx_text is filled by the pump on the window thread and emptied by the reader thread.
TEST(LanSocket, RxTextTakenFromAnotherThread) {
  std::mutex lock;
  std::condition_variable arrived;
  int arrivals = 0;
  zel::PacketLinkOwner owner;
  owner.rx_arrived = [&] {
    {
      std::lock_guard g(lock);
      ++arrivals;
    }
    arrived.notify_all();
  };
  Connected c(FakeCutter::ack_all(), owner);
  std::string got;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    const zel::Deadline deadline(10s);
    for (;;) {
      std::unique_lock g(lock);
      const int seen = arrivals;
      g.unlock();
      got += c.socket.take_rx_text();
      if (got.size() >= 60 * 20 || deadline.expired()) break;
      g.lock();
      arrived.wait_for(g, deadline.remaining(), [&] { return arrivals != seen; });
    }
    done = true;
  });
  std::string expected;
  for (uint32_t i = 0; i < 20; ++i) {
    const std::string payload = text_of(60).replace(0, 2, std::to_string(10 + i));
    expected += payload;
    const size_t answers = c.cutter.answers().size();
    c.cutter.send(cutter_packet(payload, i));
    ASSERT_TRUE(pump_until([&] { return c.cutter.answers().size() > answers; }));
  }
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  reader.join();
  EXPECT_EQ(got, expected);
}

// Disconnect waits for the answer to the packet in flight instead of cutting it off.
TEST(LanSocket, DisconnectWaitsForPacketInFlight) {
  const int tester = zel::test::this_thread_id();
  std::atomic<bool> disconnecting{false};
  Connected c([&](const std::string&, int) {
    // The answer comes once disconnect is waiting for it.
    zel::test::poll_until([&] { return disconnecting && zel::test::thread_blocked(tester); });
    return std::string("\x06");
  });
  c.socket.send_data("last words");
  EXPECT_EQ(c.socket.in_flight(), 1);
  disconnecting = true;
  c.socket.disconnect();
  EXPECT_FALSE(c.socket.connected());
  EXPECT_EQ(c.socket.in_flight(), 0);
  EXPECT_EQ(c.socket.lost_packets(), 0);
  ASSERT_EQ(c.cutter.packets().size(), 1u);
  EXPECT_EQ(c.socket.resends(), 0);
}

// When the cutter drops the connection, the next packet reconnects and starts a new numbering.
TEST(LanSocket, ReconnectsAfterConnectionLoss) {
  Connected c;
  c.socket.send_data("before");
  ASSERT_TRUE(c.socket.wait_idle(5s));
  c.cutter.drop_connection();
  // The pump notices the closed connection and connects again on its own.
  ASSERT_TRUE(pump_until([&] { return c.cutter.connections() == 2; }));
  c.socket.send_data("after");
  ASSERT_TRUE(c.socket.wait_idle(5s));
  const auto packets = c.cutter.packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(seq_of(packets[1]), 0u);
  EXPECT_EQ(packets[1].substr(12, 5), "after");
  EXPECT_EQ(c.socket.lost_packets(), 0);
}

// The cutter goes away for good: the packet is given up and reported, not left in flight.
TEST(LanSocket, CutterGoneForGood) {
  auto cutter = std::make_unique<FakeCutter>();
  TPacketLink s;
  s.port = cutter->port();
  s.connect();
  cutter.reset();
  s.send_data("into the void");
  EXPECT_TRUE(s.wait_idle(10s));
  EXPECT_EQ(s.lost_packets(), 1);
  EXPECT_FALSE(s.connected());
}

// With linger set to zero, closing resets the connection at once: the cutter sees a reset, not
// an orderly close that would keep the port in TIME_WAIT on our side.
TEST(LanSocket, LingerZeroResetsOnClose) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  for (bool linger_zero : {false, true}) {
    SCOPED_TRACE(linger_zero);
    TPacketLink s;
    s.port = ntohs(a.sin_port);
    s.connect();
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    if (linger_zero) s.set_linger_zero();
    s.disconnect();
    char b;
    const ssize_t n = ::recv(peer, &b, 1, 0);
    const int err = errno;
    if (linger_zero) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(err, ECONNRESET);
    } else {
      EXPECT_EQ(n, 0);
    }
    ::close(peer);
  }
  ::close(listener);
}

TEST(LanSocket, ConnectFailureIsNotOpenWithTheReason) {
  int port;
  {
    FakeCutter gone;
    port = gone.port();
  }
  TPacketLink s;
  s.port = port;
  const zel::LinkResult r = s.connect();
  EXPECT_EQ(r.outcome, zel::Outcome::NotOpen);
  EXPECT_EQ(r.os_error, "connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  EXPECT_FALSE(s.connected());
}
