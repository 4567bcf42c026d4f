// The simulated cutter on a real pseudo-terminal: zelsim as a separate process, and the
// built-in one inside this process.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <chrono>
#include <memory>
#include <string>

#include "sim/builtin.h"
#include "sim/cutter_model.h"
#include "temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Prefix byte that starts every variable command these tests send (the ".v", ".w" and ".c" forms);
// plain job text such as "pa0,0;wa;" goes out without it.
const std::string E = "\x1b";

// A client's end of the line, opened the way any serial program opens a device.
class Line {
 public:
  // Non-blocking, so send and receive can wait with poll under their own time limits; O_NOCTTY
  // keeps the terminal from becoming this process's controlling terminal, and raw mode stops the
  // line discipline from echoing or translating CR, so replies arrive byte for byte. When open
  // fails, fd_ stays -1 and ok() reports false.
  explicit Line(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    ::tcsetattr(fd_, TCSANOW, &t);
  }
  ~Line() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // A partial write advances done; a write that takes nothing (full buffer on the non-blocking
  // descriptor) waits up to 100 ms for room and tries again, with no overall time limit.
  void send(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = ::write(fd_, s.data() + done, s.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }

  // Bytes until `count` have come or `limit` has passed.
  std::string receive(size_t count, std::chrono::milliseconds limit) {
    std::string got;
    auto end = Clock::now() + limit;
    while (got.size() < count) {
      // The time left is worked out again on each pass, so the limit bounds the whole call rather
      // than each poll; a poll that times out just loops back to this check.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[256];
      // Asks only for the bytes still missing, so nothing beyond count is taken from the terminal;
      // e.g. count 108 with 100 already got reads at most 8, though buf holds 256.
      ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got.size()));
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  // One reply line, CR LF included, or what came before the limit.
  std::string line(std::chrono::milliseconds limit = 5000ms) {
    std::string got;
    auto end = Clock::now() + limit;
    // Takes one byte at a time, so nothing after the CR LF is consumed and a following reply stays
    // for the next call; e.g. "250\r\n" ends after its fifth byte. When the limit passes, the
    // partial text is returned.
    while (got.size() < 2 || got.compare(got.size() - 2, 2, "\r\n") != 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) break;
      std::string b = receive(1, left);
      if (b.empty()) break;
      got += b;
    }
    return got;
  }

  // Pairs each command with exactly one reply line, which relies on the simulator answering every
  // command with a single CR LF-ended line.
  std::string exchange(const std::string& command) {
    send(command);
    return line();
  }

 private:
  int fd_ = -1;
};

// zelsim serial with the given options; stopped when the test ends.
class Zelsim {
 public:
  // Waits up to 10 s for the process to start and then for a whole line on standard output; that
  // first line, trimmed, is taken as the terminal path. If either wait fails, path_ stays empty,
  // which every test asserts first; standard error is kept apart so a failing test can print it.
  explicit Zelsim(QStringList options) {
    proc_.setProgram(zel::test::program_path("zelsim"));
    proc_.setArguments(QStringList{"serial"} + options);
    proc_.setProcessChannelMode(QProcess::SeparateChannels);
    proc_.start();
    if (!proc_.waitForStarted(10000)) return;
    while (!proc_.canReadLine() && proc_.waitForReadyRead(10000)) {
    }
    path_ = QString::fromLocal8Bit(proc_.readLine()).trimmed().toStdString();
  }
  // terminate first, then kill if the process is still running after 5 s, so no simulator outlives
  // its test.
  ~Zelsim() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.terminate();
      if (!proc_.waitForFinished(5000)) proc_.kill();
      proc_.waitForFinished(5000);
    }
  }
  const std::string& path() const { return path_; }
  QProcess& process() { return proc_; }

 private:
  QProcess proc_;
  std::string path_;
};

// Checks that the --link symlink points at the printed terminal, that state written by one client
// is seen by a second one opened on the terminal path itself, and that terminate gives exit code 0
// and removes the link.
TEST(ZelsimSerial, AnswersOnItsTerminalAndSurvivesReopening) {
  const QString link = zel::test::temp_home() + "/cutter";
  Zelsim sim({"--link", link});
  ASSERT_FALSE(sim.path().empty()) << sim.process().readAllStandardError().toStdString();
  EXPECT_EQ(QFileInfo(link).symLinkTarget().toStdString(), sim.path());

  {
    Line line(link.toStdString());
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.exchange(E + ".vforce:\r"), "250\r\n");
    EXPECT_EQ(line.exchange(E + ".wforce;300:\r"), "300\r\n");
    EXPECT_EQ(line.exchange(E + ".cw;0;1610612740;7:\r"), "7\r\n");
  }
  // The client went away; the next one finds the same cutter, with its state.
  {
    Line line(sim.path());
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.exchange(E + ".vforce:\r"), "300\r\n");
    // Reads back the 7 that the first client wrote with .cw at the same address.
    EXPECT_EQ(line.exchange(E + ".cd;0;1610612740:\r"), "7\r\n");
    EXPECT_EQ(line.exchange("pa0,0;wa;\r"), "0\r\n");
  }

  sim.process().terminate();
  ASSERT_TRUE(sim.process().waitForFinished(5000));
  EXPECT_EQ(sim.process().exitCode(), 0);
  EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the link is removed on exit";
}

// With "--silent force" nothing comes back for force within 500 ms, yet mode still answers, so the
// line itself is still working.
TEST(ZelsimSerial, SilentVariableIsNeverAnswered) {
  Zelsim sim({"--silent", "force"});
  ASSERT_FALSE(sim.path().empty());
  Line line(sim.path());
  ASSERT_TRUE(line.ok());
  line.send(E + ".vforce:\r");
  EXPECT_EQ(line.receive(1, 500ms), "");
  EXPECT_EQ(line.exchange(E + ".vmode:\r"), "cut\r\n");
}

TEST(ZelsimSerial, ReplyDelayHoldsEveryReplyBack) {
  Zelsim sim({"--reply-delay", "300"});
  ASSERT_FALSE(sim.path().empty());
  Line line(sim.path());
  ASSERT_TRUE(line.ok());
  for (const char* name : {"force", "mode"}) {
    auto start = Clock::now();
    line.send(E + ".v" + name + ":\r");
    // Waiting 250 ms for one byte, less than the 300 ms delay, shows nothing arrives early; the
    // whole line must then take at least 300 ms from the send.
    EXPECT_EQ(line.receive(1, 250ms), "") << name << " answered before the delay";
    std::string r = line.line();
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_EQ(r, std::string(name) == "force" ? "250\r\n" : "cut\r\n");
  }
}

TEST(ZelsimSerial, BaudRatePacesTheLine) {
  Zelsim sim({"--baud", "1200"});
  ASSERT_FALSE(sim.path().empty());
  Line line(sim.path());
  ASSERT_TRUE(line.ok());
  // 24 words: six records of 18 bytes, 108 bytes, about 0.9 s at 1200 baud.
  auto start = Clock::now();
  line.send(E + ".cdump_mem;1610612736;24:\r");
  std::string r = line.receive(108, 10s);
  auto took = Clock::now() - start;
  EXPECT_EQ(r.size(), 108u);
  // At 1200 baud about 120 bytes a second cross, so 108 bytes need about 0.9 s; the check asks
  // only for 500 ms.
  EXPECT_GE(took, 500ms);

  // The other way: 120 bytes of job data must cross the wire before "wa;" can be answered.
  std::string job;
  while (job.size() < 120) job += "PU0,0;PD10,10;";
  // Nine copies of the 14-byte pattern make 126 bytes; the cut to 120 leaves "PU0,0;PD" at the
  // end, right before "wa;".
  job.resize(120);
  start = Clock::now();
  line.send(job + "wa;\r");
  EXPECT_EQ(line.line(10s), "0\r\n");
  EXPECT_GE(Clock::now() - start, 500ms);
}

TEST(ZelsimSerial, HostXoffHoldsTheReply) {
  Zelsim sim({});
  ASSERT_FALSE(sim.path().empty());
  Line line(sim.path());
  ASSERT_TRUE(line.ok());
  // The leading byte holds the simulator's output back (host XOFF, as the test name says), so no
  // reply comes within 300 ms; the byte sent next lets the held "250" out.
  line.send("\x13" + E + ".vforce:\r");
  EXPECT_EQ(line.receive(1, 300ms), "");
  line.send("\x11");
  EXPECT_EQ(line.line(), "250\r\n");
}

// With --garbage at least one byte of 0x80 or above leads the reply, which still ends in the real
// "250\r\n"; exchange copes because line() reads up to the CR LF. Then --help must exit 0 and list
// --garbage, and a non-numeric --baud must exit 2.
TEST(ZelsimSerial, GarbageAndUsage) {
  Zelsim sim({"--garbage"});
  ASSERT_FALSE(sim.path().empty());
  Line line(sim.path());
  ASSERT_TRUE(line.ok());
  std::string r = line.exchange(E + ".vforce:\r");
  ASSERT_GT(r.size(), 5u);
  EXPECT_EQ(r.substr(r.size() - 5), "250\r\n");
  EXPECT_GE(static_cast<unsigned char>(r[0]), 0x80);

  QProcess help;
  help.start(zel::test::program_path("zelsim"), {"--help"});
  ASSERT_TRUE(help.waitForFinished(10000));
  EXPECT_EQ(help.exitCode(), 0);
  EXPECT_TRUE(help.readAllStandardOutput().contains("--garbage"));

  QProcess bad;
  bad.start(zel::test::program_path("zelsim"), {"serial", "--baud", "fast"});
  ASSERT_TRUE(bad.waitForFinished(10000));
  EXPECT_EQ(bad.exitCode(), 2);
}

// --link on a path holding a regular file must make zelsim exit non-zero and leave that file's
// bytes as they were.
TEST(ZelsimSerial, LinkNeverReplacesAFile) {
  const QString file = zel::test::temp_home() + "/not-a-link";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
  }
  QProcess sim;
  sim.start(zel::test::program_path("zelsim"), {"serial", "--link", file});
  ASSERT_TRUE(sim.waitForFinished(10000));
  EXPECT_NE(sim.exitCode(), 0);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "keep me");
}

// A second start_builtin_serial returns the same path as the first. The model then shows the write
// and the read as two received entries, the first a write and the second naming "mode".
TEST(BuiltinSerial, StartsOnceAndAnswers) {
  const std::string path = zel::sim::start_builtin_serial();
  EXPECT_EQ(zel::sim::start_builtin_serial(), path);
  ASSERT_NE(zel::sim::builtin_model(), nullptr);

  Line line(path);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.exchange(E + ".wmode;pounce:\r"), "pounce\r\n");
  EXPECT_EQ(line.exchange(E + ".vmode:\r"), "pounce\r\n");
  EXPECT_EQ(zel::sim::builtin_model()->variable("mode"), "pounce");

  auto log = zel::sim::builtin_model()->received();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, zel::sim::Received::Kind::write);
  EXPECT_EQ(log[1].name, "mode");
}

}  // namespace
