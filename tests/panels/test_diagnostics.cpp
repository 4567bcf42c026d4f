// The diagnostics' wire text and rules, the memory dump against a cutter on a pseudo-terminal
// that streams exactly the bytes a case needs, and the simulated cutter's diagnostic side.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/catalogue.h"
#include "panels/diagnostics_commands.h"
#include "panels/file_operation.h"
#include "panels/memory_dump.h"
#include "pty_fixture.h"
#include "sim/cutter_model.h"
#include "sim_cutter.h"
#include "helpers.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::esc;

const std::string E = "\x1b";

TEST(DiagnosticsWire, CommandsAsTheCutterReadsThem) {
  struct Case {
    std::string built, wire;
  } cases[] = {
      {diag_run_command(8), E + ".cdiag_run;8:"},
      {diag_run_command(21), E + ".cdiag_run;21:"},
      {fo_output_command(), E + ".vfooutput;1:"},
      {interline_command("512"), E + ".winterline;512:"},
      // Typed text cannot end the command early or start another.
      {interline_command("5:1\x1b.r;2"), E + ".winterline;51.r2:"},
      {jog_one_command(), E + ".wjog;1:"},
      {spare_out_command(32768), E + ".wspareout;32768:"},
      {dump_command(parse_dump_address("1a2b"), 8), E + ".cdump_mem;6699;8:"},
      {sensor_command(sensor_items()[5]), E + ".vinterbottomtake:"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.wire);

  const std::vector<std::pair<std::string, std::string>> direct = {
      {"ResetServiceLoopSensor", E + ".winterresetsensor:"}, {"SupplyMotorOff", E + ".wintersupply;0:"},
      {"SupplyMotorOn", E + ".wintersupply;1:"},           {"TakeupMotorOff", E + ".wintertakeup;0:"},
      {"TakeupMotorOn", E + ".wintertakeup;1:"},           {"SetRev2high1", E + ".wrev2set;1:"},
      {"SetRev2low1", E + ".wrev2set;0:"},                 {"GetBoardRev1", E + ".vrev2get:"},
      {"DynamicInterconnectPresent1", E + ".vdynampresent:"}, {"PWMAmplifierStatus1", E + ".vampstatus:"}};
  ASSERT_EQ(direct_command_items().size(), direct.size());
  for (size_t i = 0; i < direct.size(); ++i) {
    EXPECT_EQ(direct_command_items()[i].member, direct[i].first);
    EXPECT_EQ(direct_command_items()[i].command, direct[i].second);
  }
}

TEST(DiagnosticsWire, SweepPlanAndMoves) {
  struct Case {
    double length, step;
    long readings, half, stride;
  } cases[] = {
      {0.4, 1, 406, 203, 1},      // Trunc(406.4), already even
      {0.3, 2.5, 304, 152, 3},    // Trunc(304.8); the step rounds half up
      {0.001, 0.4, 2, 1, 0},      // one reading made even
      {0.0, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    const SweepPlan p = sweep_plan(c.length, c.step);
    EXPECT_EQ(p.readings, c.readings) << c.length;
    EXPECT_EQ(p.half, c.half) << c.length;
    EXPECT_EQ(p.step, c.stride) << c.length;
  }
  // Back by half the length first, then steps forward, for each direction.
  const std::pair<SweepDirection, std::pair<const char*, const char*>> moves[] = {
      {SweepDirection::plus_x, {"pr-203,0wa;", "pr1,0wa;"}},
      {SweepDirection::minus_x, {"pr203,0wa;", "pr-1,0wa;"}},
      {SweepDirection::plus_y, {"pr0,-203wa;", "pr0,1wa;"}},
      {SweepDirection::minus_y, {"pr0,203wa;", "pr0,-1wa;"}},
  };
  for (const auto& [d, text] : moves) {
    EXPECT_EQ(sweep_move(d, -203), text.first);
    EXPECT_EQ(sweep_move(d, 1), text.second);
  }
}

TEST(DiagnosticsWire, CalibrationSquareAndConstants) {
  const SquareUnits inch = square_units(false), cm = square_units(true);
  EXPECT_STREQ(inch.default_size, "10");
  EXPECT_STREQ(inch.word, "inches");
  EXPECT_STREQ(cm.default_size, "25");
  EXPECT_STREQ(cm.word, "cm");
  EXPECT_EQ(calibration_square_text(10 * inch.device_per_unit, 5 * inch.device_per_unit),
            "BJ5;\r\n\r\nPUPA0,0PRPD10160,0 0,5080 -10160,0PA0,0;\r\nPRPU10287,0;\r\nPG0;\r\n\r\n");
  EXPECT_EQ(calibration_square_text(25 * cm.device_per_unit, 25 * cm.device_per_unit),
            "BJ5;\r\n\r\nPUPA0,0PRPD10000,0 0,10000 -10000,0PA0,0;\r\nPRPU10127,0;\r\nPG0;\r\n\r\n");
  // X first in the general form with its fraction; the others without decimals.
  EXPECT_EQ(calibration_square_text(0.3 * 1016, 0.3 * 1016),
            "BJ5;\r\n\r\nPUPA0,0PRPD304.80000000000001,0 0,305 -305,0PA0,0;\r\nPRPU432,0;\r\nPG0;\r\n\r\n");

  EXPECT_EQ(calibration_constants_text(68000, 44000),
            "Calibration Constants x=68000 y=44000\r\nEncoder Counts/inch  x = 2000 y=2000");
  EXPECT_EQ(calibration_constants_text(67999, 21), "Calibration Constants x=67999 y=21\r\nEncoder Counts/inch  x = 1999 y=0");
}

TEST(DiagnosticsWire, DumpAddressCountAndRecord) {
  struct Address {
    const char* typed;
    uint32_t value;
    const char* shown;
  } addresses[] = {
      {"1A2b", 0x1A2B, "00001A2B"},
      {"6000001c", 0x6000001C, "6000001C"},
      {"1g2", 0x102, "00000102"},  // a character that is no digit counts 0
      {"", 0, "00000000"},
      {"123456789", 0x23456789, "23456789"},  // kept to 32 bits
  };
  for (const Address& a : addresses) {
    EXPECT_EQ(parse_dump_address(a.typed), a.value) << a.typed;
    EXPECT_EQ(dump_address_text(a.value), a.shown);
  }
  EXPECT_EQ(parse_dump_address("1A2b"), 6699u);

  struct Count {
    const char* typed;
    std::optional<int64_t> words;
  } counts[] = {{"5", 8}, {"4", 4}, {"1", 4}, {" 4096 ", 4096}, {"0", {}}, {"-3", {}}, {"ten", {}}, {"3000000000", {}}};
  for (const Count& c : counts) EXPECT_EQ(dump_word_count(c.typed), c.words) << c.typed;

  const unsigned char record[16] = {0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x2B, 0x1A, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(dump_record_lines(record), "1\t-1\r\n6699\t-2147483648\r\n");
}

TEST(DiagnosticsWire, TimeLeft) {
  struct Case {
    std::chrono::steady_clock::duration elapsed;
    double fraction;
    const char* shown;
  };
  const Case cases[] = {{10s, 0.5, "Time left: 0:10"},  {90s, 0.25, "Time left: 4:30"},
                        {1h, 0.25, "Time left: 3:00:00"}, {5s, 1.0, "Time left: 0:00"},
                        {5s, 0.0, ""},                  {5s, -1.0, ""}};
  for (const Case& c : cases) EXPECT_EQ(zel::time_left_text(c.elapsed, c.fraction), c.shown) << c.fraction;
}

// ----- the memory dump against exact streams ------------------------------------------------------

// The line keeps XON/XOFF flow control, which takes bytes 17 and 19 off the input: the
// streams here avoid them.
std::string record(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  std::string r;
  for (uint32_t w : {w0, w1, w2, w3})
    for (int b = 0; b < 4; ++b) r += static_cast<char>((w >> (8 * b)) & 0xFF);
  return r + "\r\n";
}

struct DumpLine {
  test::Pty pty;
  std::string stream;
  test::PtyResponder cutter{pty, [this](const std::string& command) {
                              return command.rfind(E + ".cdump_mem;", 0) == 0 ? stream : std::string();
                            }};
  TLinkHost host;
  TPortOut* link = nullptr;
  DumpLine() {
    host.port_name = pty.path();
    link = host.open_link();
  }
};

TEST(MemoryDumpRun, WritesTwoWordsPerLineAndResynchronisesAtALineFeed) {
  struct Case {
    const char* what;
    std::string stream;
    int64_t words;
    MemoryDump::Outcome outcome;
    int64_t left;
    std::string file;
    int64_t resynchronised;
  } cases[] = {
      {"clean", record(1, 2, 3, 4) + record(5, 6, 7, 0xFFFFFFFF), 8, MemoryDump::Outcome::complete, 0,
       "1\t2\r\n3\t4\r\n5\t6\r\n7\t-1\r\n", 0},
      // The XON and XOFF bytes in a word are data, not flow control.
      {"xon and xoff", record(0x11131113, 0x13, 0x11, 0x00131100) + record(0x13131313, 1, 2, 3), 8,
       MemoryDump::Outcome::complete, 0, "286462227\t19\r\n17\t1249536\r\n320017171\t1\r\n2\t3\r\n", 0},
      // The end bytes of the second record are wrong: it is still written, and what follows up
      // to the next line feed is skipped.
      {"no line feed", record(1, 2, 3, 4) + record(5, 6, 7, 8).substr(0, 17) + "X" + "noise\n" + record(9, 11, 12, 14),
       12, MemoryDump::Outcome::complete, 0, "1\t2\r\n3\t4\r\n5\t6\r\n7\t8\r\n9\t11\r\n12\t14\r\n", 1},
      // A lost byte: the short record is written with the next record's first byte, the next
      // record is skipped to its line feed, and the dump runs out of stream: what came stays.
      {"lost byte",
       record(1, 2, 3, 4) + record(5, 6, 7, 8).erase(0, 1) + record(9, 11, 12, 14) + record(15, 16, 18, 20), 16,
       MemoryDump::Outcome::timed_out, 4,
       "1\t2\r\n3\t4\r\n100663296\t117440512\r\n134217728\t218103808\r\n15\t16\r\n18\t20\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DumpLine line;
    line.stream = c.stream;
    ASSERT_TRUE(line.link->is_open());
    MemoryDump dump;
    dump.silence_limit = 300ms;
    std::vector<int64_t> progress;
    dump.progress = [&](int64_t done, int64_t, std::chrono::steady_clock::duration) { progress.push_back(done); };
    std::ostringstream file;
    EXPECT_EQ(dump.run(*line.link, 0x1A2B, c.words, file), c.outcome);
    EXPECT_EQ(file.str(), c.file);
    EXPECT_EQ(dump.words_left(), c.left);
    EXPECT_EQ(dump.resynchronised(), c.resynchronised);
    EXPECT_EQ(line.cutter.received(), E + ".cdump_mem;6699;" + std::to_string(c.words) + ":\r");
    // Below 4096 words the progress moves once, at the end.
    EXPECT_EQ(progress, c.outcome == MemoryDump::Outcome::complete ? std::vector<int64_t>{c.words}
                                                                    : std::vector<int64_t>{});
  }
}

TEST(MemoryDumpRun, ProgressEvery4096WordsAndAStopKeepsWhatCame) {
  DumpLine line;
  for (int i = 0; i < 3072; ++i) line.stream += record(0x41424344, 0x45464748, i % 8, 0x20202020);  // 12288 words
  MemoryDump dump;
  std::vector<int64_t> progress;
  dump.progress = [&](int64_t done, int64_t total, std::chrono::steady_clock::duration) {
    EXPECT_EQ(total, 12288);
    progress.push_back(done);
  };
  std::ostringstream file;
  EXPECT_EQ(dump.run(*line.link, 0, 12288, file), MemoryDump::Outcome::complete);
  EXPECT_EQ(progress, (std::vector<int64_t>{4096, 8192, 12288}));
  EXPECT_EQ(dump.records(), 3072);

  // Stopped (the window closed): the records taken so far stay, and the wait ends at once
  // rather than at the silence limit.
  line.stream = record(1, 2, 3, 4);
  MemoryDump stopped;
  stopped.silence_limit = std::chrono::hours(1);
  stopped.stop = [&] { return stopped.records() == 1; };
  std::ostringstream part;
  EXPECT_EQ(stopped.run(*line.link, 0, 8, part), MemoryDump::Outcome::stopped);
  EXPECT_EQ(part.str(), "1\t2\r\n3\t4\r\n");
  EXPECT_EQ(stopped.words_left(), 4);
  EXPECT_EQ(MemoryDump::stopped_text(4), "dump stopped.  Words left 4");
  EXPECT_EQ(MemoryDump::timeout_text(4), "timeout receiving characters.  Words left 4");
}

// ----- the simulated cutter's diagnostic side ----------------------------------------------------

TEST(SimDiagnostics, SensorsChangeWithTimeAndTheLineSensorSeesThePrintedLine) {
  sim::CutterModel m;
  auto read_all = [&m] {
    std::string s;
    for (const SensorItem& item : sensor_items()) s += m.feed_joined(read_command(item.variable)) + "|";
    return s;
  };
  m.set_sensor_time(0ms);
  const std::string at0 = read_all();
  EXPECT_EQ(at0, "0\r\n|0\r\n|0\r\n|0\r\n|1\r\n|1\r\n|177\r\n|1\r\n|");
  m.set_sensor_time(3000ms);
  EXPECT_EQ(read_all(), "1\r\n|1\r\n|1\r\n|0\r\n|0\r\n|1\r\n|177\r\n|1\r\n|");
  m.set_sensor_time(9000ms);
  EXPECT_EQ(m.feed_joined(read_command("interreed")), "0\r\n");  // the reed opens now and then

  // Writing an intensity answers the reading there: dark on the line, white away from it.
  EXPECT_EQ(m.feed_joined(E + ".winterline;512:\r"), "177\r\n");
  m.set_variable("position", "500,0");
  EXPECT_EQ(m.feed_joined(E + ".winterline;512:\r"), "884\r\n");
  EXPECT_EQ(m.feed_joined(E + ".winterline;0:\r"), "0\r\n");
  EXPECT_EQ(sim::CutterModel::line_reflectance(320, 1000), 818);
  EXPECT_LT(sim::CutterModel::line_reflectance(320, 25), 818);
  EXPECT_GT(sim::CutterModel::line_reflectance(320, 25), sim::CutterModel::line_reflectance(320, 0));
}

TEST(SimDiagnostics, SpareInputsFollowTheOutputs) {
  sim::CutterModel m;
  m.set_sensor_time(3000ms);  // supply loop up: top, middle and bottom covered; take-up bottom only
  m.set_variable("ampstatus", "20");
  m.set_variable("dynampresent", "1");
  m.set_variable("rev2get", "1");
  m.set_variable("position", "500,0");  // off the printed line
  struct Case {
    unsigned out, in;
  } cases[] = {
      {0x0000, 0x14},            // the amplifier flags
      {0x8000, 0x10},            // dynamic head present
      {0x8000 | 0x4000 | 0x1000, 0x10 | 0x08 | 0x80 | 0x04},  // supply sensors and rev2
      {0x8000 | 0x4000 | 0x2000, 0x04},                       // take-up fill and loop clear, no line, reed closed
      {0x8000 | 0x4000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m.spare_inputs(c.out), c.in) << std::hex << c.out;
    EXPECT_EQ(m.feed_joined(spare_out_command(c.out) + "\r"), std::to_string(c.in) + "\r\n");
  }
  m.feed_joined(spare_out_command(0x8300) + "\r");
  EXPECT_EQ(m.variable("intertakeup"), "1");
  EXPECT_EQ(m.variable("intersupply"), "1");
  m.set_variable("position", "0,0");
  EXPECT_EQ(m.spare_inputs(0x8000 | 0x4000 | 0x2000), 0x08u | 0x04u);  // on the line now

  const std::string fo = m.feed_joined(fo_output_command() + "\r");
  EXPECT_EQ(fo.rfind("FO output 1\r\nFO 0: ", 0), 0u) << fo;
  EXPECT_GT(std::count(fo.begin(), fo.end(), '\n'), 50);
}

}  // namespace
}  // namespace zel
