// The simulated cutter's firmware loader and its faults, and the whole upload from zelctl
// against a zelsim process.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include "link/block_transfer.h"
#include "sim/cutter_model.h"
#include "sim/xmodem_receiver.h"
#include "temp_home.h"

using namespace std::chrono_literals;
using zel::sim::LoaderFaults;
using zel::sim::XmodemReceiver;

namespace {

// One-byte XMODEM replies: ACK takes a frame and NAK refuses it or asks for one.
const std::string kAck(1, '\x06');
const std::string kNak(1, '\x15');

// Frames block n from the data starting at (n - 1) * 128, so block 2 of a 400-byte text starts at
// 256; block_frame's position and filled flag are thrown away afterwards.
std::string frame_for(uint32_t block, const std::string& data) {
  size_t pos = (block - 1) * 128;
  bool filled = false;
  return zel::block_frame(block, data, pos, filled);
}

// Hands the receiver one byte at a time and collects all it answers.
std::string feed(XmodemReceiver& r, const std::string& bytes) {
  std::string out;
  for (char c : bytes) r.take(c, out);
  return out;
}

}  // namespace

TEST(XmodemReceiver, AnswersFramesByNumberChecksumAndFaults) {
  const std::string data(400, 'h');
  struct Step {
    std::string bytes;
    std::string answer;
  };
  std::string bad_sum = frame_for(1, data);
  // Adding one to the last byte, the checksum, makes the sum disagree with the data.
  bad_sum.back() = static_cast<char>(bad_sum.back() + 1);
  std::string bad_complement = frame_for(1, data);
  // Byte 2 is the block number's complement; zero does not match block 1, so the frame fails its
  // number check.
  bad_complement[2] = 0;
  struct Case {
    const char* name;
    LoaderFaults faults;
    std::vector<Step> steps;
    int blocks;
  };
  // The first LoaderFaults value is the number of frames refused up front, and the second silences
  // every answer, as the expected replies show.
  const std::vector<Case> cases = {
      {"refuses the first two whatever they hold",
       {2, false},
       {{frame_for(1, data), kNak}, {frame_for(1, data), kNak}, {frame_for(1, data), kAck}, {frame_for(2, data), kAck}},
       2},
      {"damaged, out of order and repeated frames",
       {},
       {{bad_sum, kNak},
        {bad_complement, kNak},
        {frame_for(2, data), kNak},
        {frame_for(1, data), kAck},
        {frame_for(1, data), kAck},
        {frame_for(3, data), kNak},
        {frame_for(2, data), kAck}},
       2},
      {"never answers", {0, true}, {{frame_for(1, data), ""}, {frame_for(2, data), ""}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XmodemReceiver r;
    r.start(38400, c.faults);
    EXPECT_EQ(r.baud(), 38400);
    for (size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(feed(r, c.steps[i].bytes), c.steps[i].answer) << "step " << i;
    EXPECT_EQ(r.blocks(), c.blocks);
    // Each case ends with two blocks stored, even the silent one, so the image is always the first
    // 256 bytes.
    EXPECT_EQ(r.image(), data.substr(0, 256));
  }
}

TEST(XmodemReceiver, SilenceAsksAgainAndTheEndHandsTheLineBack) {
  XmodemReceiver r;
  r.start(38400, {0, true});
  // tick takes explicit time points, so the test steps the receiver's clock without sleeping.
  const auto t = XmodemReceiver::Clock::time_point{} + 100s;
  const std::string data(128, 'x');
  EXPECT_EQ(r.tick(t), kNak) << "no bytes yet: ask for the first block";
  EXPECT_EQ(feed(r, frame_for(1, data)), "");
  EXPECT_EQ(r.tick(t + 100ms), "") << "the bytes count as activity at this tick";
  // Counting from the tick at t+100ms that saw the frame, 800 ms of silence brings no NAK but 1000
  // ms does.
  EXPECT_EQ(r.tick(t + 900ms), "");
  EXPECT_EQ(r.tick(t + 1100ms), kNak);
  EXPECT_EQ(r.image(), data);

  std::string out;
  // EOT ends the transfer, answered by ACK and then the completion text between CR LFs.
  EXPECT_EQ(r.take('\x04', out), XmodemReceiver::Took::eot);
  EXPECT_EQ(out, kAck + "\r\n" + XmodemReceiver::kCompletionText + "\r\n");
  // Once the receiver has handed the line back, a further EOT counts as plain data and ESC is not
  // its to take.
  EXPECT_EQ(r.take('\x04', out), XmodemReceiver::Took::data);
  EXPECT_EQ(r.take('\x1b', out), XmodemReceiver::Took::not_mine);
  EXPECT_FALSE(r.active());
  EXPECT_EQ(r.baud(), 0);
  EXPECT_EQ(r.completed(), 1);
}

// The engine starts the loader from its command and passes on xmodem_nak_first, so the first frame
// is refused and the repeat is taken.
TEST(XmodemReceiver, TheEngineStartsItWithItsFaults) {
  zel::sim::CutterModel m;
  zel::sim::Faults f;
  f.xmodem_nak_first = 1;
  m.set_faults(f);
  // Baud 0 means no loader has started yet.
  EXPECT_EQ(m.loader_baud(), 0);
  m.feed("\x1b.cload38400;1:\r");
  ASSERT_TRUE(m.loader_active());
  EXPECT_EQ(m.loader_baud(), 38400);
  const std::string data(128, 'q');
  EXPECT_EQ(m.feed_joined(frame_for(1, data)), kNak);
  EXPECT_EQ(m.feed_joined(frame_for(1, data)), kAck);
  EXPECT_EQ(m.firmware_image(), data);
}

namespace {

// Runs zelsim as its own process serving a link at temp_home/cutter with the fault flags appended;
// the destructor terminates it and kills it if it has not ended within 3 s.
struct ZelsimRun {
  QProcess sim;
  QString tty;
  explicit ZelsimRun(const QStringList& faults) {
    tty = zel::test::temp_home() + "/cutter";
    sim.start(zel::test::program_path("zelsim"), QStringList{"serial", "--link", tty} + faults);
  }
  // Ready once the process has started and printed something, with 5 s allowed for each.
  bool ready() { return sim.waitForStarted(5000) && sim.waitForReadyRead(5000); }
  ~ZelsimRun() {
    sim.terminate();
    if (!sim.waitForFinished(3000)) sim.kill();
  }
};

struct CtlResult {
  // Stays -1 when zelctl did not finish within the time limit.
  int code = -1;
  QString err;
};

CtlResult zelctl_firmware(const QString& tty, const QString& file, const QStringList& extra, const QByteArray& input) {
  QProcess ctl;
  ctl.start(zel::test::program_path("zelctl"), QStringList{"-p", tty, "firmware", file} + extra);
  // The typed answers go to zelctl's standard input, which is then closed, so its prompts read
  // them and then end of input.
  ctl.write(input);
  ctl.closeWriteChannel();
  CtlResult r;
  if (!ctl.waitForFinished(60000)) {
    ctl.kill();
    ctl.waitForFinished();
    return r;
  }
  r.code = ctl.exitCode();
  r.err = QString::fromLocal8Bit(ctl.readAllStandardError());
  return r;
}

}  // namespace

TEST(FirmwareZelctl, UploadsThroughZelsimAndAsksAfterAFailedTry) {
  const QString file = zel::test::temp_home() + "/zel.hex";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Sixty identical data records and one end record make a whole Intel HEX file.
    for (int i = 0; i < 60; ++i) f.write(":10010000214601360121470136007EFE09D2190140\r\n");
    f.write(":00000001FF\r\n");
  }
  struct Case {
    const char* name;
    QStringList faults;
    QStringList flags;
    QByteArray typed;
    int code;
    QStringList said;
  };
  // Three refusals fit within one try under --yes; ten fail the first try, then "x" is asked about
  // again and "c" cancels, with exit code 1.
  const std::vector<Case> cases = {
      {"refusals within one try", {"--xmodem-nak-first", "3"}, {"--yes"}, {}, 0, {"Firmware loaded in 1 try"}},
      {"a failed try, then Cancel typed",
       {"--xmodem-nak-first", "10"},
       {},
       "x\nc\n",
       1,
       {"Firmware load try 1 failed. Reason No Ack at EOF\n1) Power off zel.\n", "Retry or Cancel? [r/c] Retry or Cancel?",
        "Do not Click OK until after message\n", "Firmware not loaded: No Ack at EOF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZelsimRun sim(c.faults);
    ASSERT_TRUE(sim.ready());
    const CtlResult r = zelctl_firmware(sim.tty, file, c.flags, c.typed);
    EXPECT_EQ(r.code, c.code) << r.err.toStdString();
    for (const auto& s : c.said) EXPECT_TRUE(r.err.contains(s)) << s.toStdString() << "\n--- in ---\n" << r.err.toStdString();
  }
}
