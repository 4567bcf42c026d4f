// The simulated cutter's engine, fed bytes directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/cutter_model.h"

using zel::sim::CutterModel;
using zel::sim::Received;

namespace {

// Each command begins with ESC and a dot, then a letter (v reads, w writes, c runs a command), the
// name, arguments after ';' and a ':' at the end, as the cases below show.
const std::string E = "\x1b";

// One exchange: a label printed on failure, the bytes sent, and all replies joined.
struct Case {
  const char* what;
  std::string in;
  std::string out;
};

// Writes echo the value written. Unknown names and reads cut short by a new ESC answer an empty
// line, and a write to the read-only height answers its unchanged value. wjog;10 sets the step, so
// wjogx;1 and wjogy;-1 end at 10,-10. Writing setting 4 stores the current values, so a later
// cloadsetup;4 brings force 777 back.
std::vector<Case> cases() {
  // in;pa100,200;pr50,-20;pd;pu10,10 ends at 160,190 because after pr both pd and pu are relative:
  // 100+50+10 and 200-20+10. A memory write of 300 reads back 44, as a cell keeps 300 mod 256.
  // Cells lie two address units apart; 1610616830 is the last, and 1610616832 or an odd address
  // reads 0.
  return {
      {"read a variable", E + ".vforce:\r", "250\r\n"},
      {"read without the CR", E + ".vmode:", "cut\r\n"},
      {"write then read back", E + ".wforce;300:\r" + E + ".vforce:\r", "300\r\n300\r\n"},
      {"write of an enumeration", E + ".wmode;draw:\r" + E + ".vmode:\r", "draw\r\ndraw\r\n"},
      {"unknown variable read", E + ".vnosuch:\r", "\r\n"},
      {"unknown variable write", E + ".wnosuch;5:\r", "\r\n"},
      {"two values", E + ".wsensorsize;5;-7:\r" + E + ".vsensorsize:\r", "5,-7\r\n5,-7\r\n"},
      {"table ending in a separator",
       E + ".wdynamicforce;2;1;500;30;450;:\r" + E + ".vdynamicforce:\r",
       "2,1,500,30,450\r\n2,1,500,30,450\r\n"},
      {"read-only variable keeps its value", E + ".wheight;5:\r", "24384\r\n"},
      {"read with an argument", E + ".vforce;1:\r", "250\r\n"},
      {"clear the error message", E + ".werror_mes:\r" + E + ".verror_message:\r", "\r\n\r\n"},
      {"firmware version has no colon", E + ".a\r" + E + ".vmode:\r",
       std::string(CutterModel::kFirmwareVersion) + "\r\ncut\r\n"},
      {"status after calibrate", E + ".e:\r", "0\r\n"},
      {"reset and calibrate answer nothing",
       E + ".r:\r" + E + ".ccalibrate;1;1;1;1:\r" + E + ".vstate:\r", "ready\r\n"},
      {"memory cell write and read",
       E + ".cw;0;1610612800;171:\r" + E + ".cd;0;1610612800:\r", "171\r\n171\r\n"},
      {"memory cell holds one byte", E + ".cw;0;1610612736;300:\r" + E + ".cd;0;1610612736:\r",
       "44\r\n44\r\n"},
      {"last memory cell", E + ".cw;0;1610616830;9:\r" + E + ".cd;0;1610616830:\r", "9\r\n9\r\n"},
      {"past the last memory cell", E + ".cw;0;1610616832;9:\r" + E + ".cd;0;1610616832:\r",
       "0\r\n0\r\n"},
      {"odd address is no cell", E + ".cd;0;1610612737:\r", "0\r\n"},
      {"plain wait", "pa100,200;wa;\r", "0\r\n"},
      {"HPGL moves the pen, PR makes PU/PD relative",
       "in;pa100,200;pr50,-20;pd;pu10,10;\r" + E + ".vposition:\r", "160,190\r\n"},
      {"engineering move string", "ap0pg0pd;pr406,0wa;\r" + E + ".vposition:\r", "0\r\n406,0\r\n"},
      {"jog steps by the jog distance",
       E + ".wjog;10:" + E + ".wjogx;1:" + E + ".wjogy;-1:" + E + ".vposition:",
       "10\r\n1\r\n-1\r\n10,-10\r\n"},
      {"line sensor answers reflectance off the printed line", "pa500,0;\r" + E + ".winterline;80:\r", "511\r\n"},
      {"load a stored setting", E + ".cloadsetup;3:\r" + E + ".vforce:\r" + E + ".vsetting:\r",
       "3\r\n350\r\n3\r\n"},
      {"store the current settings",
       E + ".wforce;777:\r" + E + ".wsetting;4:\r" + E + ".wforce;1:\r" + E + ".cloadsetup;4:\r" +
           E + ".vforce:\r",
       "777\r\n4\r\n1\r\n4\r\n777\r\n"},
      {"diagnostic 43 restores the defaults",
       E + ".wforce;999:\r" + E + ".cdiag_run;43:\r" + E + ".vforce:\r",
       "999\r\nDiagnostic 43 running\r\nDefault settings restored\r\n250\r\n"},
      {"a lone ESC is not a command", E + "\r" + E + ".vmode:\r", "cut\r\n"},
      {"a command cut short by ESC", E + ".vfor" + E + ".vmode:\r", "\r\ncut\r\n"},
      {"a command ending in ; closed by CR", E + ".cloadsetup;2;\r" + E + ".vforce:\r",
       "2\r\n300\r\n"},
  };
}

// Every case runs on two fresh models: once with all bytes at once, then once one byte per feed
// with the replies gathered.
TEST(CutterModel, AnswersTheCommandLanguage) {
  for (const auto& c : cases()) {
    CutterModel whole;
    EXPECT_EQ(whole.feed_joined(c.in), c.out) << c.what;

    // A line delivers bytes in any grouping; one at a time must give the same answers.
    CutterModel bytewise;
    std::string got;
    for (char ch : c.in) got += bytewise.feed_joined(std::string(1, ch));
    EXPECT_EQ(got, c.out) << c.what << " (byte by byte)";
  }
}

// feed returns one string per answered command. The reset in the middle answers nothing, so three
// commands give two chunks.
TEST(CutterModel, RepliesComeOnePerCommand) {
  CutterModel m;
  auto chunks = m.feed(E + ".vforce:\r" + E + ".r:\r" + E + ".vmode:\r");
  EXPECT_EQ(chunks, (std::vector<std::string>{"250\r\n", "cut\r\n"}));
}

// With the state set to ready, bytes outside ESC commands count as job data even without a CR. The
// force read inside the job is not counted, and "wa;\r" adds its 4 bytes, hence big.size() + 4.
TEST(CutterModel, CountsPlainTextAsJobData) {
  CutterModel m;
  const std::string job = "IN;SP1;PU0,0;PD1016,0,1016,1016,0,1016,0,0;PU;";
  std::string big;
  while (big.size() < 6000) big += job;  // long jobs travel without a closing CR

  m.feed(E + ".wstate;ready:\r");
  m.feed(big.substr(0, 1000));
  m.feed(E + ".vforce:\r");  // an exchange in the middle of the job is not job data
  m.feed(big.substr(1000));
  m.feed("wa;\r");
  EXPECT_EQ(m.job_bytes(), big.size() + 4);
  EXPECT_EQ(m.variable("force"), "250");
}

// Gives seven entries: a read, a write, a command, an unknown read marked not known, and the reset
// as an unanswered control entry. The plain text is split after each ';' into "pa1,2;", which gets
// no answer, and "wa;", which does. raw keeps the ESC and letter but not the ':'.
TEST(CutterModel, LogsWhatItReceived) {
  CutterModel m;
  m.feed(E + ".vforce:\r" + E + ".wsensorsize;5;-7:\r" + E + ".cdiag_run;12:\r" + E +
         ".vnosuch:\r" + E + ".r:\r" + "pa1,2;wa;\r");
  auto log = m.received();
  ASSERT_EQ(log.size(), 7u);

  EXPECT_EQ(log[0].kind, Received::Kind::read);
  EXPECT_EQ(log[0].name, "force");
  EXPECT_EQ(log[0].raw, E + ".vforce");
  EXPECT_TRUE(log[0].answered);

  EXPECT_EQ(log[1].kind, Received::Kind::write);
  EXPECT_EQ(log[1].name, "sensorsize");
  EXPECT_EQ(log[1].args, (std::vector<std::string>{"5", "-7"}));

  EXPECT_EQ(log[2].kind, Received::Kind::command);
  EXPECT_EQ(log[2].name, "diag_run");
  EXPECT_EQ(log[2].args, (std::vector<std::string>{"12"}));

  EXPECT_EQ(log[3].name, "nosuch");
  EXPECT_FALSE(log[3].known);

  EXPECT_EQ(log[4].kind, Received::Kind::control);
  EXPECT_EQ(log[4].name, "r");
  EXPECT_FALSE(log[4].answered);

  EXPECT_EQ(log[5].kind, Received::Kind::text);
  EXPECT_EQ(log[5].name, "pa1,2;");
  EXPECT_FALSE(log[5].answered);
  EXPECT_EQ(log[6].name, "wa;");
  EXPECT_TRUE(log[6].answered);

  // received_count marks the log's length, and received_since returns only what came after that
  // mark.
  uint64_t mark = m.received_count();
  m.feed(E + ".vmode:\r");
  auto since = m.received_since(mark);
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0].name, "mode");
}

// A silent variable gets no reply to a read and its write is not applied, so force stays 250 and
// both entries are logged unanswered. The mode read after them still answers.
TEST(CutterModel, SilentVariableGetsNoAnswer) {
  CutterModel m;
  m.set_silent("force", true);
  EXPECT_EQ(m.feed_joined(E + ".vforce:\r" + E + ".wforce;400:\r" + E + ".vmode:\r"), "cut\r\n");
  EXPECT_EQ(m.variable("force"), "250");
  auto log = m.received();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_FALSE(log[0].answered);
  EXPECT_FALSE(log[1].answered);

  m.set_silent("force", false);
  EXPECT_EQ(m.feed_joined(E + ".vforce:\r"), "250\r\n");
}

// With garbage on, each reply is "250\r\n" preceded by one to four bytes of 0x80 or above, so the
// length runs from 6 to 9. Twenty rounds check this each time.
TEST(CutterModel, GarbageGoesAheadOfTheReply) {
  CutterModel m;
  m.set_garbage(true);
  for (int i = 0; i < 20; ++i) {
    std::string r = m.feed_joined(E + ".vforce:\r");
    ASSERT_GE(r.size(), 6u);
    ASSERT_LE(r.size(), 9u);
    EXPECT_EQ(r.substr(r.size() - 5), "250\r\n");
    for (size_t k = 0; k + 5 < r.size(); ++k)
      EXPECT_GE(static_cast<unsigned char>(r[k]), 0x80) << "noise byte " << k;
  }
}

TEST(CutterModel, CalibrationConstantsLiveInMemoryCells) {
  CutterModel m;
  // A 32-bit constant spans four cells at a, a+2, a+4 and a+6, most significant first. Each cell
  // is read with .cd and they are put together in base 256.
  auto read32 = [&](uint32_t a) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      std::string r = m.feed_joined(E + ".cd;0;" + std::to_string(a + 2 * k) + ":\r");
      v = v * 256 + static_cast<uint32_t>(std::stoul(r));
    }
    return v;
  };
  const uint32_t x0 = m.calibration_x(), y0 = m.calibration_y();
  ASSERT_NE(x0, 0u);
  ASSERT_NE(y0, 0u);
  EXPECT_EQ(read32(CutterModel::kCalXAddress), x0);
  EXPECT_EQ(read32(CutterModel::kCalYAddress), y0);

  // New constant = old × first / second, per axis.
  m.feed(E + ".ccalibrate;101;100;99;100:\r");
  // 101/100 raises x by 1% and 99/100 lowers y by 1%, rounded to nearest. A constant of 1000 would
  // become 1010 and 990.
  EXPECT_EQ(m.calibration_x(), static_cast<uint32_t>(x0 * 1.01 + 0.5));
  EXPECT_EQ(m.calibration_y(), static_cast<uint32_t>(y0 * 0.99 + 0.5));
  EXPECT_EQ(read32(CutterModel::kCalXAddress), m.calibration_x());

  // A zero divisor or missing numbers change nothing.
  const uint32_t x1 = m.calibration_x();
  // 5;0 divides by zero and 1;2 gives only two of the four numbers, so both are ignored.
  m.feed(E + ".ccalibrate;5;0;1;1:\r" + E + ".ccalibrate;1;2:\r");
  EXPECT_EQ(m.calibration_x(), x1);

  // Diagnostic 8 puts both constants back to their starting values x0 and y0.
  m.feed(E + ".cdiag_run;8:\r");
  EXPECT_EQ(m.calibration_x(), x0);
  EXPECT_EQ(m.calibration_y(), y0);
}

TEST(CutterModel, MemoryDumpSendsEighteenByteRecords) {
  CutterModel m;
  for (int i = 0; i < 16; ++i) m.set_memory_cell(i, static_cast<uint8_t>(0x10 + i));
  // Five words round up to eight: two records.
  std::string r = m.feed_joined(E + ".cdump_mem;1610612736;5:\r");
  // Cells 0..15 hold 0x10..0x1F. Five words round up to eight, sent as two 16-byte records each
  // closed by CRLF, 36 bytes in all. Word k is built from cells 2k..2k+3, so word 0 is 0x10111213
  // sent as 13 12 11 10, and word 1 is 0x12131415, whose last byte r[7] is 0x12.
  ASSERT_EQ(r.size(), 36u);
  EXPECT_EQ(r.substr(16, 2), "\r\n");
  EXPECT_EQ(r.substr(34, 2), "\r\n");
  // First word: the cells 0..3 read most significant first, sent little-endian.
  EXPECT_EQ(static_cast<unsigned char>(r[0]), 0x13);
  EXPECT_EQ(static_cast<unsigned char>(r[3]), 0x10);
  // Second word starts four bytes on, i.e. two cells further.
  EXPECT_EQ(static_cast<unsigned char>(r[7]), 0x12);
}

TEST(CutterModel, SettersAreSeenOnTheLine) {
  CutterModel m;
  m.set_variable("model", "ZC48");
  m.set_variable("position", "-5,7");
  // Cell 2047 is read back at 1610616830, which is 1610612736 plus 2 × 2047, matching the two-unit
  // spacing in the cases above.
  m.set_memory_cell(2047, 0xAB);
  EXPECT_EQ(m.feed_joined(E + ".vmodel:\r" + E + ".vposition:\r" + E + ".cd;0;1610616830:\r"),
            "ZC48\r\n-5,7\r\n171\r\n");
  EXPECT_EQ(m.position(), (std::pair<long, long>{-5, 7}));
}

}  // namespace

namespace {

// Unlike log_lines_since, text after the last CRLF is dropped here.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  size_t start = 0;
  for (size_t p; (p = s.find("\r\n", start)) != std::string::npos; start = p + 2)
    v.push_back(s.substr(start, p - start));
  return v;
}

TEST(CutterModel, EngineeringGainsAndPeriods) {
  CutterModel m;
  // "S 9 <axis>" answers two lines for that axis: the gains, then the periods, counted here by
  // their commas.
  auto read = [&](int axis) { return lines_of(m.feed_joined("S 9 " + std::to_string(axis) + " \r")); };

  auto before = read(6);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(std::count(before[0].begin(), before[0].end(), ','), CutterModel::kGains - 1);
  EXPECT_EQ(std::count(before[1].begin(), before[1].end(), ','), CutterModel::kPeriods - 1);

  // "S 6 6" followed by kGains numbers sets axis 6's gains to 1..kGains and answers nothing, while
  // axis 7 keeps its own.
  std::string send = "S 6 6 ";
  for (int i = 0; i < CutterModel::kGains; ++i) send += std::to_string(i + 1) + " ";
  EXPECT_EQ(m.feed_joined(send + "\r"), "");
  EXPECT_EQ(m.gains(6).front(), 1);
  EXPECT_EQ(m.gains(6).back(), CutterModel::kGains);
  EXPECT_NE(read(7)[0], read(6)[0]) << "only the addressed axis changes";

  // A short list is refused rather than half applied.
  m.feed("S 7 6 1 2 3 \r");
  // Only three numbers for axis 6 under "S 7", so the periods line stays as it was.
  EXPECT_EQ(read(6)[1], before[1]);

  // "S 19 6" brings axis 6 back to exactly what it read before any change, gains included.
  m.feed("S 19 6 \r");
  EXPECT_EQ(read(6), before);

  // "S 36" switches high gain on.
  m.feed("S 36 \r");
  EXPECT_TRUE(m.high_gain());
  // The stop arrives as "S", ETX, " S 23 " and is still understood.
  m.feed("S\x03 S 23 \r");
  // Despite the ETX and the repeated "S", the entry is logged in lower case as "s 23" and marked
  // known, while "S 99" is logged as unknown.
  auto log = m.received();
  EXPECT_EQ(log.back().name, "s 23");
  EXPECT_TRUE(log.back().known);
  m.feed("S 99 \r");
  EXPECT_FALSE(m.received().back().known);
}

TEST(CutterModel, TestMoveSendsACapture) {
  CutterModel m;
  // "S 0 4 40" answers a capture framed by a line starting "begin" and a final "eof", and the log
  // keeps 4 and 40 as its arguments.
  auto l = lines_of(m.feed_joined("S 0 4 40 \r"));
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(l.front().substr(0, 5), "begin");
  EXPECT_EQ(l.back(), "eof");
  EXPECT_EQ(m.received().back().name, "s 0");
  EXPECT_EQ(m.received().back().args, (std::vector<std::string>{"4", "40"}));
  // Four sets of samples, three separators between them.
  EXPECT_EQ(std::count(l.begin(), l.end(), "0,0"), 3);
  // Every line between the frame lines holds a comma-separated pair, with "0,0" separating the
  // four sample sets.
  for (size_t i = 1; i + 1 < l.size(); ++i) ASSERT_NE(l[i].find(','), std::string::npos) << l[i];
}

// Each "ec<n>;" for n from 32760 to 32763 must answer exactly 1024 records, every one with
// non-zero x and y.
TEST(CutterModel, MotorPositionStreamDecodes) {
  CutterModel m;
  for (int n = 32760; n <= 32763; ++n) {
    std::string r = m.feed_joined("ec" + std::to_string(n) + ";");
    // Decode as the program does: CR, then LF + 16 data bytes ("\" escapes) + CR per record.
    int state = 18, count = 0, nonzero = 0;
    bool esc = false;
    unsigned char data[16];
    // States: 18 skips to the next CR, 17 wants the LF that opens a record, 0..15 collect data
    // bytes and 16 wants the CR that closes it. Anything unexpected drops back to 18.
    for (unsigned char b : r) {
      if (state < 16) {
        // After a backslash, the next byte is the data byte plus 32, so subtracting 32 restores
        // it.
        if (esc) { data[state++] = static_cast<unsigned char>(b - 32); esc = false; }
        else if (b == '\\') esc = true;
        else data[state++] = b;
      } else if (state == 16) {
        if (b == '\r') {
          ++count;
          int32_t rx = 0, ry = 0;
          // Bytes 0..3 hold x and 4..7 hold y, least significant first, so each is rebuilt from
          // its top byte down.
          for (int k = 3; k >= 0; --k) {
            rx = rx * 256 + data[k];
            ry = ry * 256 + data[4 + k];
          }
          if (rx && ry) ++nonzero;
          state = 17;
        } else {
          // A byte other than CR after sixteen data bytes means the record was not whole. It is
          // not counted, and decoding waits for the next CR.
          state = 18;
        }
      } else if (state == 17) {
        state = b == '\n' ? 0 : 18;
      } else if (b == '\r') {
        state = 17;
      }
    }
    EXPECT_EQ(count, 1024) << n;
    EXPECT_EQ(nonzero, 1024) << n;
  }
}

}  // namespace

namespace {

// Builds one loader block: 0x01, the block number, 255 minus the number, the data padded to 128
// bytes with '~', then the low byte of the sum of those 128 bytes, one more when corrupt.
std::string frame(uint8_t number, const std::string& data, bool corrupt = false) {
  std::string f;
  f += '\x01';
  f += static_cast<char>(number);
  f += static_cast<char>(255 - number);
  std::string block = data;
  block.resize(128, '~');
  unsigned sum = 0;
  for (unsigned char b : block) sum += b;
  f += block;
  f += static_cast<char>(sum + (corrupt ? 1 : 0));
  return f;
}

// The loader starts after the cload38400 command, which itself answers nothing. Blocks are
// acknowledged with 0x06, a bad checksum gets 0x15, and a block repeated by number is acknowledged
// but not kept. Two 0x04 bytes end the transfer with 0x06 and the done message.
TEST(CutterModel, FirmwareLoaderReceivesChecksumBlocks) {
  using std::chrono::seconds;
  CutterModel m;
  auto t = std::chrono::steady_clock::time_point{} + seconds(100);

  EXPECT_EQ(m.feed_joined(E + ".cload38400;1:\r"), "");
  ASSERT_TRUE(m.loader_active());
  // The loader asks for the first block after a silent second, and again every second.
  m.tick(t);
  // The first tick only sets the clock. One silent second later the loader sends 0x15; at 1.5 s it
  // sends nothing, and at 2 s it asks again.
  EXPECT_EQ(m.tick(t + seconds(1)), std::vector<std::string>{"\x15"});
  EXPECT_TRUE(m.tick(t + std::chrono::milliseconds(1500)).empty());
  EXPECT_EQ(m.tick(t + seconds(2)), std::vector<std::string>{"\x15"});

  // Block data may hold XON, XOFF, CR and ESC: all of it is data here.
  std::string first(128, 'A');
  // These bytes inside a block must be stored as data, not acted on as flow control, line ends or
  // the start of a command.
  first[0] = 0x11;
  first[1] = 0x13;
  first[2] = '\r';
  first[3] = 0x1b;
  const std::string second = ":10000000DEADBEEF\r\n";

  EXPECT_EQ(m.feed_joined(frame(1, first)), "\x06");
  EXPECT_EQ(m.feed_joined(frame(2, second, true)), "\x15") << "bad checksum";
  EXPECT_EQ(m.feed_joined(frame(1, first)), "\x06") << "a repeated block is acknowledged";
  EXPECT_EQ(m.feed_joined(frame(2, second)), "\x06");
  std::string done = m.feed_joined("\x04\x04");
  EXPECT_EQ(done.substr(0, 1), "\x06");
  EXPECT_NE(done.find(CutterModel::kFlashDone), std::string::npos);

  // Two blocks are kept, the repeat of block 1 not counted. The image is both blocks in full, '~'
  // padding included.
  EXPECT_EQ(m.firmware_blocks(), 2);
  std::string padded = second;
  padded.resize(128, '~');
  EXPECT_EQ(m.firmware_image(), first + padded);

  // Back in command mode.
  EXPECT_EQ(m.feed_joined(E + ".vforce:\r"), "250\r\n");
  EXPECT_FALSE(m.loader_active());
}

// A frame cut off after 60 bytes is thrown away once a second passes with no bytes. The tick at 1
// s still saw data arrive, the one at 2 s asks for the block again, and the whole of block 1 is
// then accepted.
TEST(CutterModel, FirmwareLoaderDropsAHalfFrameAfterSilence) {
  using std::chrono::seconds;
  CutterModel m;
  auto t = std::chrono::steady_clock::time_point{} + seconds(100);
  m.feed(E + ".cload38400;1:\r");
  m.tick(t);
  m.feed(frame(1, "x").substr(0, 60));
  m.tick(t + seconds(1));  // bytes came since the last tick: not silent yet
  EXPECT_EQ(m.tick(t + seconds(2)), std::vector<std::string>{"\x15"});
  EXPECT_EQ(m.feed_joined(frame(1, "x")), "\x06");
  m.feed("\x18");  // cancel
  EXPECT_FALSE(m.loader_active());
}

}  // namespace
