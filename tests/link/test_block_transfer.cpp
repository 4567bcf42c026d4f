// Checked block transfer against a scripted receiver on a real pseudo-terminal: framing, fill,
// block numbers past 255, retries and cancel bytes, the wait for the first NAK, answers mixed
// with other bytes, cancel, and what the transfer logs and shows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "link/block_transfer.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "link/serial.h"
#include "base/stash.h"
#include "platform/deadline.h"
#include "platform/event_pump.h"
#include "pty_fixture.h"
#include "base/log_output.h"
#include "helpers.h"

using zel::test::log_text;
using namespace std::chrono_literals;
using zel::BlockProgress;
using zel::BlockTransferHooks;
using zel::TLinkHost;
using zel::TSerial;
using zel::test::Pty;
namespace xm = zel::xmodem;

namespace {

// Single-byte answers the scripted receiver sends back.
const std::string kNak(1, '\x15');
const std::string kAck(1, '\x06');

// The far end of a transfer: greets once, then splits what arrives into frames, EOTs, CANs and
// stray bytes, and answers each frame with whatever `answer` says.
class Receiver {
 public:
  using Answer = std::function<std::string(int index, const std::string& frame)>;

  // The greeting is written before the reader thread starts, so it is already waiting on the line;
  // SetUp opened the link first so that opening cannot discard it.
  Receiver(Pty& pty, std::string greeting, Answer answer) : pty_(pty), answer_(std::move(answer)) {
    if (!greeting.empty()) pty_.write(greeting);
    thread_ = std::thread([this] { run(); });
  }
  // `run` sees `stop_` within its 10 ms poll timeout, so the join returns shortly after.
  ~Receiver() {
    stop_ = true;
    thread_.join();
  }

  std::vector<std::string> frames() {
    std::lock_guard g(lock_);
    return frames_;
  }
  int eots() {
    std::lock_guard g(lock_);
    return eots_;
  }
  int cans() {
    std::lock_guard g(lock_);
    return cans_;
  }
  std::string stray() {
    std::lock_guard g(lock_);
    return stray_;
  }
  // Waits (without pumping: the link's reader thread does the work) until `cond` holds,
  // looking again at each thing received.
  bool wait_for(const std::function<bool(Receiver&)>& cond, std::chrono::milliseconds limit = 2000ms) {
    // `changes_` is captured before `cond` runs unlocked, since `cond` calls the locking
    // accessors. Anything received during the check moves the counter, and the wait then returns
    // at once instead of missing it. Gives false once the deadline passes without `cond` holding.
    const zel::Deadline deadline(limit);
    std::unique_lock g(lock_);
    for (;;) {
      const uint64_t seen = changes_;
      g.unlock();
      const bool held = cond(*this);
      g.lock();
      if (held) return true;
      if (!changed_.wait_for(g, deadline.remaining(), [&] { return changes_ != seen; })) return false;
    }
  }
  // Everything the link wrote before this call has arrived: a mark sent after it comes through
  // the same line behind it. The mark is then taken off the stray bytes.
  bool all_arrived(zel::TSerial& link) {
    // The mark is looked for followed by CR, the way `send_string` puts it on the line; because
    // the line keeps order, its arrival means everything sent earlier has arrived too.
    static const std::string mark = "<mark>";
    link.send_string(mark);
    const bool seen = wait_for([](Receiver& r) { return r.stray().find(mark + "\r") != std::string::npos; });
    std::lock_guard g(lock_);
    // Removing the mark and its CR lets tests still expect `stray()` to be empty.
    if (const size_t at = stray_.find(mark + "\r"); at != std::string::npos) stray_.erase(at, mark.size() + 1);
    return seen;
  }
  // Called from the receiver's thread after each frame (before answering).
  std::function<void(int index)> on_frame;

 private:
  // Outside a frame, SOH starts one, EOT and CAN are counted, and any other byte is stray. Inside
  // a frame, every byte is data, even one equal to SOH, EOT or CAN, until `FrameSize` bytes are
  // held. `on_frame` and the answer then run on this thread before any reply is written, so the
  // sender is still waiting for its answer while they run.
  void run() {
    std::string frame;
    while (!stop_) {
      pollfd p{pty_.master(), POLLIN, 0};
      // The 10 ms poll timeout is what lets the loop notice `stop_`.
      if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
      char buf[4096];
      const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(buf[i]);
        if (!frame.empty()) {
          frame.push_back(static_cast<char>(b));
          if (frame.size() == xm::FrameSize) {
            int index;
            {
              std::lock_guard g(lock_);
              frames_.push_back(frame);
              index = static_cast<int>(frames_.size()) - 1;
              ++changes_;
            }
            changed_.notify_all();
            frame.clear();
            if (on_frame) on_frame(index);
            const std::string reply = answer_(index, frames_[static_cast<size_t>(index)]);
            if (!reply.empty()) pty_.write(reply);
          }
          continue;
        }
        {
          std::lock_guard g(lock_);
          if (b == xm::SOH) frame.push_back(static_cast<char>(b));
          else if (b == xm::EOT) ++eots_;
          else if (b == xm::CAN) ++cans_;
          else stray_.push_back(static_cast<char>(b));
          ++changes_;
        }
        changed_.notify_all();
      }
    }
  }

  Pty& pty_;
  Answer answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  // Every received event moves this counter, which is what `wait_for` waits on.
  uint64_t changes_ = 0;
  std::vector<std::string> frames_;
  int eots_ = 0;
  int cans_ = 0;
  std::string stray_;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The i/256 term makes each 256-byte page differ: byte 0 is 0 and byte 256 is (1792 + 1) & 0xFF
  // = 1, so a block taken from the wrong place shows up.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

// What a frame should hold, built here independently of the code under test.
std::string expected_frame(uint32_t block, const std::string& data) {
  std::string f;
  f.push_back('\x01');
  f.push_back(static_cast<char>(block & 0xFF));
  f.push_back(static_cast<char>(255 - (block & 0xFF)));
  unsigned sum = 0;
  for (size_t i = 0; i < 128; ++i) {
    const size_t at = (block - 1) * 128 + i;
    const char c = at < data.size() ? data[at] : '~';
    f.push_back(c);
    sum += static_cast<uint8_t>(c);
  }
  f.push_back(static_cast<char>(sum & 0xFF));
  return f;
}

class BlockTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    host.screen_lines.clear();
    link = std::make_unique<TSerial>(pty.path(), 38400, 0, 8, 0, 20000, false, &host);
    link->set_screen(&host.screen_lines, &host.screen_lock);
    // The long timeout leaves each test's own events, not the link timing out, to end the waits.
    link->set_timeout(30s);
    // Opened before the receiver greets, so opening does not discard the greeting.
    link->ensure_open();
    ASSERT_TRUE(link->port_is_open());
  }
  // One test turns recording on; resetting the flag keeps later tests from filling the stash.
  void TearDown() override { zel::stash_enabled = false; }

  zel::LinkResult send(const std::string& data, const BlockTransferHooks& hooks = {}) {
    return zel::send_block_file(*link, data, "Transmit firmware to zel", hooks);
  }

  Pty pty;
  TLinkHost host;
  std::unique_ptr<TSerial> link;
};

Receiver::Answer ack_all() {
  return [](int, const std::string&) { return kAck; };
}

}  // namespace

TEST(BlockFrame, NumberComplementFillAndChecksum) {
  struct Case {
    uint32_t block;
    size_t data_size;
    size_t start;
    bool filled;
    uint8_t number;
  };
  // Block 3 of 300 bytes starts at 256, so 44 data bytes and 84 fill. With 256 bytes the block is
  // all fill. Blocks 256 and 257 carry the numbers 0 and 1. In every case `pos` moves on by 128.
  const Case cases[] = {
      {1, 300, 0, false, 1},     {3, 300, 256, true, 3},  {3, 256, 256, true, 3},
      {255, 40000, 0, false, 255}, {256, 40000, 0, false, 0}, {257, 40000, 0, false, 1},
  };
  for (const auto& c : cases) {
    const std::string data = pattern(c.data_size);
    size_t pos = c.start;
    bool filled = false;
    const std::string f = zel::block_frame(c.block, data, pos, filled);
    SCOPED_TRACE("block " + std::to_string(c.block));
    ASSERT_EQ(f.size(), 132u);
    EXPECT_EQ(static_cast<uint8_t>(f[1]), c.number);
    EXPECT_EQ(static_cast<uint8_t>(f[2]), 255 - c.number);
    EXPECT_EQ(filled, c.filled);
    EXPECT_EQ(pos, c.start + 128);
    unsigned sum = 0;
    for (size_t i = 0; i < 128; ++i) {
      const size_t at = c.start + i;
      const char want = at < data.size() ? data[at] : '~';
      ASSERT_EQ(f[3 + i], want) << i;
      sum += static_cast<uint8_t>(want);
    }
    EXPECT_EQ(static_cast<uint8_t>(f[131]), sum & 0xFF);
  }
}

TEST_F(BlockTransfer, SendsEveryBlockThenTwoEots) {
  struct Case {
    size_t size;
    size_t blocks;
    size_t fill_in_last;
  };
  // 300 bytes end inside the third block; 256 end exactly on a block edge, so a block of
  // fill alone follows; 32800 bytes take the block number past 255.
  const Case cases[] = {{300, 3, 84}, {256, 3, 128}, {32800, 257, 96}};
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    const std::string data = pattern(c.size);
    // A fresh receiver per case greets with NAK, which starts that case's transfer.
    Receiver rx(pty, kNak, ack_all());
    ASSERT_EQ(send(data).outcome, zel::Outcome::Ok);
    // A completed transfer ends with two EOTs.
    ASSERT_TRUE(rx.wait_for([](Receiver& r) { return r.eots() == 2; }));
    const auto frames = rx.frames();
    ASSERT_EQ(frames.size(), c.blocks);
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], expected_frame(static_cast<uint32_t>(i + 1), data)) << i;
    EXPECT_EQ(frames.back().substr(3 + 128 - c.fill_in_last, c.fill_in_last), std::string(c.fill_in_last, '~'));
    EXPECT_EQ(rx.cans(), 0);
    EXPECT_EQ(rx.stray(), "");
  }
}

TEST_F(BlockTransfer, TenRefusalsOfABlockSendTenCopiesThenCancelBytes) {
  const std::string data = pattern(300);
  // The first block is taken, the second refused every time.
  Receiver rx(pty, kNak, [](int index, const std::string&) { return index == 0 ? kAck : kNak; });
  const zel::LinkResult r = send(data);
  EXPECT_EQ(r.outcome, zel::Outcome::Refused);
  EXPECT_STREQ(zel::block_result_text(r), "No Ack at EOF");
  // The ten refused copies of block 2 are followed by CAN bytes; the test waits until all 132 have
  // arrived.
  ASSERT_TRUE(rx.wait_for([](Receiver& r) { return r.cans() == 132; }));
  const auto frames = rx.frames();
  ASSERT_EQ(frames.size(), 11u);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i], expected_frame(2, data)) << i;
  EXPECT_EQ(rx.eots(), 0);
  // Once the mark has arrived, no late byte can still change the counts checked next.
  ASSERT_TRUE(rx.all_arrived(*link));
  EXPECT_EQ(rx.cans(), 132);
  EXPECT_EQ(rx.stray(), "");
}

TEST_F(BlockTransfer, BytesBeforeTheNakReachTheTerminalAndTheStash) {
  zel::free_stash();
  zel::stash_enabled = true;
  // The "C" before the NAK must reach the last screen line, and the stash must record a wait step
  // with count 0 and one with 'C'.
  Receiver rx(pty, "C" + kNak, ack_all());
  ASSERT_EQ(send(pattern(100)).outcome, zel::Outcome::Ok);
  ASSERT_TRUE(rx.wait_for([](Receiver& r) { return r.eots() == 2; }));
  EXPECT_EQ(rx.frames().size(), 1u);
  {
    std::lock_guard g(host.screen_lock);
    ASSERT_FALSE(host.screen_lines.empty());
    EXPECT_EQ(host.screen_lines.back(), "C");
  }
  std::vector<int32_t> wait_nak_counts;
  std::vector<int> codes;
  for (const auto& r : zel::stash_records()) {
    codes.push_back(r.code);
    if (r.code == zel::STWaitNAK) wait_nak_counts.push_back(r.count);
  }
  EXPECT_EQ(wait_nak_counts, (std::vector<int32_t>{0, 'C'}));
  // The steps of one transfer, in order.
  std::vector<int> steps;
  // Only the steps of the one 100-byte block are kept from the stash, so the other recorded codes
  // do not affect the order check.
  for (int c : codes)
    if (c == zel::STTXModem || c == zel::STTXrec || c == zel::STSendRec || c == zel::STWaitResp || c == zel::STAck)
      steps.push_back(c);
  EXPECT_EQ(steps, (std::vector<int>{zel::STTXModem, zel::STTXrec, zel::STSendRec, zel::STWaitResp, zel::STAck}));
}

TEST_F(BlockTransfer, TheLastByteOfAnAnswerCounts) {
  struct Case {
    std::string answer;
    bool taken;
  };
  // CR, LF or NUL after the ACK still count as acceptance, while ACK followed by another byte is
  // taken as no answer. The block is then sent again, which makes two frames.
  const Case cases[] = {
      {"x\r\n\x06", true},
      {std::string("\x06\0\r\n", 4), true},
      {"\x06x", false},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE("case " + std::to_string(k));
    // Answer the first copy of the first block with the mixed bytes, plain ACK afterwards.
    Receiver rx(pty, kNak, [&](int index, const std::string&) { return index == 0 ? c.answer : kAck; });
    ASSERT_EQ(send(pattern(100)).outcome, zel::Outcome::Ok);
    ASSERT_TRUE(rx.wait_for([](Receiver& r) { return r.eots() == 2; }));
    EXPECT_EQ(rx.frames().size(), c.taken ? 1u : 2u);
  }
}

TEST_F(BlockTransfer, NoNakWithinFiveSecondsSendsNothing) {
  // The greeting holds no NAK, so the sender gives up without writing a frame; the test runs as
  // long as the sender's wait for NAK.
  Receiver rx(pty, "hello", ack_all());
  const zel::LinkResult r = send(pattern(300));
  EXPECT_EQ(r.outcome, zel::Outcome::NoReceiver);
  ASSERT_TRUE(rx.all_arrived(*link));
  EXPECT_TRUE(rx.frames().empty());
  EXPECT_EQ(rx.stray(), "");
  EXPECT_STREQ(zel::block_result_text(r), "No Nak Received");
}

TEST_F(BlockTransfer, SilenceAfterABlockStopsWithoutCancelBytes) {
  BlockTransferHooks hooks;
  // The shortened answer wait lets the unanswered second block end the transfer as a timeout,
  // which sends neither CAN nor EOT.
  hooks.block_timeout = 300ms;
  Receiver rx(pty, kNak, [](int index, const std::string&) { return index == 0 ? kAck : std::string(); });
  const zel::LinkResult r = send(pattern(1000), hooks);
  EXPECT_EQ(r.outcome, zel::Outcome::Timeout);
  ASSERT_TRUE(rx.all_arrived(*link));
  EXPECT_EQ(rx.frames().size(), 2u);
  EXPECT_EQ(rx.cans(), 0);
  EXPECT_EQ(rx.eots(), 0);
  EXPECT_STREQ(zel::block_result_text(r), "No Ack at EOF");
}

TEST_F(BlockTransfer, CancelStopsAtOnceWithoutCancelOrEndBytes) {
  Receiver rx(pty, kNak, ack_all());
  rx.on_frame = [&](int index) {
    // The cancel is raised from the receiver thread when the third frame arrives; the sender may
    // have sent one more frame before it sees the cancel, hence three or four frames.
    if (index == 2) host.cancel_requested = true;
  };
  EXPECT_EQ(send(pattern(2000)).outcome, zel::Outcome::Cancelled);
  host.cancel_requested = false;  // as the main window's timer puts it down
  ASSERT_TRUE(rx.all_arrived(*link));
  EXPECT_GE(rx.frames().size(), 3u);
  EXPECT_LE(rx.frames().size(), 4u);
  EXPECT_EQ(rx.cans(), 0);
  EXPECT_EQ(rx.eots(), 0);
  // The link can be used again: nothing holds its bytes back.
  host.cancel_requested = false;
  EXPECT_TRUE(link->write_bytes("z").ok());
  EXPECT_TRUE(rx.wait_for([](Receiver& r) { return r.stray() == "z"; }));
}

TEST_F(BlockTransfer, EmptyDataFailsWithoutTouchingTheLine) {
  // Device refresh is stopped and restarted exactly once, even when there is no data to send.
  int stops = 0, starts = 0;
  BlockTransferHooks hooks;
  hooks.stop_device_refresh = [&] { ++stops; };
  hooks.start_device_refresh = [&] { ++starts; };
  Receiver rx(pty, kNak, ack_all());
  const zel::LinkResult r = send("", hooks);
  // Empty data fails before any frame is written, yet reports the same text as a missing ACK.
  EXPECT_EQ(r.outcome, zel::Outcome::WriteFailed);
  EXPECT_STREQ(zel::block_result_text(r), "No Ack at EOF");
  ASSERT_TRUE(rx.all_arrived(*link));
  EXPECT_TRUE(rx.frames().empty());
  EXPECT_EQ(rx.stray(), "");
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(starts, 1);
}

namespace {

// Records every progress call in order, so the test can check what was shown and when.
class RecordingProgress : public BlockProgress {
 public:
  void set_progress(double f) override { positions.push_back(f); }
  void set_caption(const std::string& c) override { captions.push_back(c); }
  void show() override { events += "show "; }
  void hide() override { events += "hide "; }
  std::vector<double> positions;
  std::vector<std::string> captions;
  std::string events;
};

}  // namespace

TEST_F(BlockTransfer, ProgressLogAndDebugLinesFollowTheBlocks) {
  std::vector<std::pair<std::string, bool>> callback_lines;
  link->set_log_callback([&](const std::string& text, bool stamp) { callback_lines.emplace_back(text, stamp); });
  link->set_debug_log(true);
  RecordingProgress progress;
  BlockTransferHooks hooks;
  hooks.progress = &progress;
  int stops = 0, starts = 0;
  hooks.stop_device_refresh = [&] { ++stops; };
  hooks.start_device_refresh = [&] { ++starts; };

  // 3200 bytes end exactly on a block edge, so 25 data blocks are followed by one block of fill
  // alone, making 26.
  const std::string data = pattern(25 * 128);
  // The fifth block is refused once.
  Receiver rx(pty, kNak, [](int index, const std::string&) { return index == 4 ? kNak : kAck; });
  ASSERT_EQ(send(data, hooks).outcome, zel::Outcome::Ok);

  EXPECT_EQ(progress.events, "show hide ");
  // The captions are the title at the start, then the rate after blocks 10 and 20. The positions
  // are 0, then (1280 + 1) / 3200 and (2560 + 1) / 3200.
  ASSERT_EQ(progress.captions.size(), 3u);
  EXPECT_EQ(progress.captions[0], "Transmit firmware to zel");
  const std::regex shape("Transmit firmware to zel [0-9]+ b/s (10|20) block");
  EXPECT_TRUE(std::regex_match(progress.captions[1], shape)) << progress.captions[1];
  EXPECT_TRUE(std::regex_match(progress.captions[2], shape)) << progress.captions[2];
  EXPECT_NE(progress.captions[1].find(" 10 block"), std::string::npos);
  EXPECT_NE(progress.captions[2].find(" 20 block"), std::string::npos);
  ASSERT_EQ(progress.positions.size(), 3u);
  EXPECT_EQ(progress.positions[0], 0.0);
  EXPECT_NEAR(progress.positions[1], (1280.0 + 1) / data.size(), 1e-9);
  EXPECT_NEAR(progress.positions[2], (2560.0 + 1) / data.size(), 1e-9);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(starts, 1);

  // 26 blocks (the last all fill) and one refusal: 27 answers timed, one marked refused.
  int timed = 0, refused = 0;
  // Each answer writes an unstamped ">ss.mmm" line: 26 ACKs plus one refusal make 27, and the
  // refusal also writes "<".
  const std::regex timing(">[0-9]{2}\\.[0-9]{3}");
  for (const auto& [text, stamp] : callback_lines) {
    EXPECT_FALSE(stamp) << text;
    if (std::regex_match(text, timing)) ++timed;
    else if (text == "<") ++refused;
  }
  EXPECT_EQ(timed, 27);
  EXPECT_EQ(refused, 1);

  const std::string log = log_text();
  unsigned sum = 0;
  for (size_t i = 0; i < 128; ++i) sum += static_cast<uint8_t>(data[i]);
  EXPECT_NE(log.find(":rec 1 cksum " + std::to_string(sum & 0xFF) + "\r\n"), std::string::npos);
  // The fill-only block sums 128 × '~' = 128 × 126 = 16128, whose low byte is 0.
  EXPECT_NE(log.find(":rec 26 cksum " + std::to_string((128 * '~') & 0xFF) + "\r\n"), std::string::npos);
  size_t sends_of_5 = 0;
  // Block 5 is logged as sent twice, once for the refused copy and once for the accepted one.
  for (size_t at = 0; (at = log.find(":send rec 5\r\n", at)) != std::string::npos; ++at) ++sends_of_5;
  EXPECT_EQ(sends_of_5, 2u);
}

TEST(BlockTransferHosted, ALinkFreedByItsHostMidTransferLastsUntilTheEnd) {
  Pty pty;
  TLinkHost host;
  host.port_name = pty.path();
  zel::TPortOut* link = host.open_link();
  ASSERT_NE(link, nullptr);
  link->set_timeout(30s);
  link->ensure_open();
  Receiver rx(pty, kNak, ack_all());
  // As when the operator picks another port while the transfer waits for an answer.
  rx.on_frame = [&](int index) {
    // `free_link` is posted to the Qt queue from the receiver thread, so it runs only when the
    // transfer pumps events while waiting for the third answer.
    if (index == 2) QMetaObject::invokeMethod(qApp, [&] { host.free_link(); }, Qt::QueuedConnection);
  };
  const std::string data = pattern(2000);
  EXPECT_TRUE(zel::send_block_file(*link, data, "Transmit firmware to zel").ok());
  EXPECT_EQ(host.link(), nullptr);
  ASSERT_TRUE(rx.wait_for([](Receiver& r) { return r.eots() == 2; }));
  // 2000 bytes make 15 full blocks plus one holding 80 data bytes and 48 fill, so 16 frames arrive
  // despite the host dropping the link.
  EXPECT_EQ(rx.frames().size(), 16u);
  // Called only after the transfer has returned and the receiver has seen the end.
  host.sweep_retired();
}
