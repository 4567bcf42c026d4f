// The servo data rules: plot records, the export file, the position stream, the tuning replies
// and the joystick's values.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "panels/catalogue.h"
#include "panels/motor_data.h"

namespace zel {
namespace {

// Packs a value as four bytes, lowest first, as the records carry it: 13 gives 0D 00 00 00 and -13
// gives F3 FF FF FF. The unsigned cast keeps the shift defined for negative values.
std::string le(int32_t v) {
  std::string s;
  for (int b = 0; b < 4; ++b) s += static_cast<char>((static_cast<uint32_t>(v) >> (8 * b)) & 0xFF);
  return s;
}

// Escapes framing bytes the way the decoders expect. CR, LF and backslash each become a backslash
// followed by the byte plus 32, so 13 goes out as backslash 45, 10 as backslash 42 and 92 as
// backslash 124. None of those shifted bytes is itself CR, LF or backslash, so escaped data never
// holds a raw framing byte.
std::string escaped(const std::string& data) {
  std::string s;
  for (char c : data) {
    if (c == '\r' || c == '\n' || c == '\\') {
      s += '\\';
      c = static_cast<char>(c + 32);
    }
    s += c;
  }
  return s;
}

// One record as it follows the CR that ended the one before (the reply opens with a CR).
std::string plot_record(int32_t rx, int32_t ry, int32_t ax, int32_t ay) {
  // An LF, then the sixteen escaped bytes of requested x, requested y, actual x and actual y, then
  // a closing CR. A record with no framing bytes in its values is 18 characters.
  return "\n" + escaped(le(rx) + le(ry) + le(ax) + le(ay)) + "\r";
}

// The reply opens with the last 12 characters of an 18-character record, so the decoder must wait
// for that CR. "noise\r" has no LF before it and is skipped the same way. The final piece is an LF
// followed by a record cut after 8 data bytes, which never completes. That leaves three counted
// records: the escaped one, the zero request and (100, 200, 101, 199).
TEST(MotorPlotDecoder, RecordsEscapesResyncAndZeroRequests) {
  // 13 inside a value travels as "\" 45; the reply starts mid-record; a zero request is counted.
  const std::string cut = plot_record(1, 2, 3, 4).substr(6);
  const std::string reply = cut + plot_record(13, 0x0A5C0D, -13, 92) + plot_record(0, 50, 7, 8) +
                            "noise\r" + plot_record(100, 200, 101, 199) + "\n" + plot_record(5, 6, 7, 8).substr(0, 9);
  // Makes sure an escaped CR really went into the reply, so the test exercises unescaping and not
  // plain bytes.
  ASSERT_NE(reply.find("\\-"), std::string::npos);
  MotorPlotReply r = decode_motor_plot(reply);
  EXPECT_EQ(r.count, 3);
  // Only two points: the record whose requested x is 0 is counted above but kept out of points.
  ASSERT_EQ(r.points.size(), 2u);
  EXPECT_EQ(r.points[0].requested_x, 13);
  // 0x0A5C0D is stored as 0D 5C 0A 00, so this one value carries all three escapes.
  EXPECT_EQ(r.points[0].requested_y, 0x0A5C0D);
  EXPECT_EQ(r.points[0].actual_x, -13);
  EXPECT_EQ(r.points[0].actual_y, 92);
  EXPECT_EQ(r.points[1].requested_x, 100);
  EXPECT_EQ(r.points[1].actual_y, 199);
  EXPECT_EQ(found_points_line(r.count), "found 3 out of 1024 points");
}

TEST(MotorPlotDecoder, PiecesDecodeAsTheWhole) {
  // The leading CR puts the decoder where a finished record would, so the first LF opens a record.
  std::string reply = "\r";
  for (int k = 1; k <= 50; ++k) reply += plot_record(k * 13, k * 92, -k, k * 10);
  const MotorPlotReply whole = decode_motor_plot(reply);
  MotorPlotDecoder d;
  int plotted = 0;
  d.sink = [&](const MotorRecord& r) { plotted += r.plotted(); };
  // Seven-byte pieces cut records and escape pairs at changing offsets. The decoder must carry its
  // state from one feed call to the next and reach the same 50 as the one-shot decode.
  for (size_t i = 0; i < reply.size(); i += 7) d.feed(std::string_view(reply).substr(i, 7));
  EXPECT_EQ(whole.count, 50);
  EXPECT_EQ(d.count, 50);
  EXPECT_EQ(plotted, 50);
}

TEST(PlotExport, RowsForSeriesOfThreeFiveZeroZero) {
  std::array<PlotSeries, 4> lines;
  for (int i = 0; i < 3; ++i) lines[0].push_back({i + 0.5, -i * 1.005});
  for (int i = 0; i < 5; ++i) lines[1].push_back({i * 10.0, 1234567.891});
  std::ostringstream out;
  write_plot_export(out, lines, {{1, 2}}, {{3.333, -4}});
  const std::string expected =
      "0.50\t0.00\t0.00\t1234567.89\t\t\t\t\t"
      "1.50\t-1.00\t10.00\t1234567.89\t\t\t\t\t"
      "2.50\t-2.01\t20.00\t1234567.89\t\t\t\t\t"
      "\t\t30.00\t1234567.89\t\t\t\t\t"
      "\t\t40.00\t1234567.89\t\t\t\t\t"
      "\r\nExtended Points not sorted\r\nxr\tyr\txs\tys\r\n"
      "1.00\t2.00\t3.33\t-4.00\r\n";
  EXPECT_EQ(out.str(), expected);
}

TEST(PlotExport, NothingRecordedStillWritesTheHeader) {
  std::ostringstream out;
  // With no series and no extended points, only the header block remains.
  write_plot_export(out, {}, {}, {});
  EXPECT_EQ(out.str(), "\r\nExtended Points not sorted\r\nxr\tyr\txs\tys\r\n");
}

// A stream record has no opening LF: eight escaped bytes, x then y, then a CR LF whose LF also
// opens the next record.
std::string stream_record(int32_t x, int32_t y) { return escaped(le(x) + le(y)) + "\r\n"; }

TEST(MotorStreamDecoder, GarbageEscapesLimitsAndResync) {
  MotorStreamDecoder d;
  std::string file;
  d.sink = [&](int32_t x, int32_t y) { file += motor_position_line(x, y); };
  d.points = 7;  // kept across collections
  d.restart();
  // Garbage up to the first CR is out of sync (the CR included); the LF after it opens records.
  d.feed("xyz\r\n");
  // Written as 13 and -92; -92 has no byte that needs escaping.
  d.feed(stream_record(13, -92));
  d.feed(stream_record(30480001, 5));  // one above the limit: bad, nothing written
  // The CR here resyncs and the LF opens a record. -30480000 sits exactly on the limit, so it is
  // written, while 30480001 above was not.
  d.feed("\r\n" + stream_record(-30480000, 10));
  d.feed(escaped(le(1) + le(2)) + "X");  // no CR after the record
  d.feed("\r" "Q");                      // resync at CR, then no LF
  EXPECT_EQ(file, "13\t-92\r\n-30480000\t10\r\n");
  // restart kept the earlier 7, and the two records written bring points to 9.
  EXPECT_EQ(d.points, 9);
  EXPECT_EQ(d.bad, 1);
  EXPECT_EQ(d.no_cr, 1);
  EXPECT_EQ(d.no_lf, 1);
  EXPECT_EQ(d.out_of_sync, 4 + 1 + 1 + 1);  // "xyz\r"; the LF after the bad CR; two CRs that resync
  // counters_text gives out_of_sync first, then no_lf, no_cr and bad.
  EXPECT_EQ(d.counters_text(), "7 lf 1 cr 1 bad 1");
}

// Once still_open returns false, later records are not passed to the sink, even within the same
// feed.
TEST(MotorStreamDecoder, StopsWhenTheFileIsClosed) {
  MotorStreamDecoder d;
  bool open = true;
  int written = 0;
  d.still_open = [&] { return open; };
  d.sink = [&](int32_t, int32_t) { ++written; };
  d.feed("\r\n" + stream_record(1, 1));
  open = false;
  d.feed(stream_record(2, 2) + stream_record(3, 3));
  EXPECT_EQ(written, 1);
}

// The fixed seed makes the 2000 rounds repeat exactly. Odd rounds draw from a few framing bytes so
// that records do form, and even rounds use all 256 byte values. The stream sink checks each value
// against kLimit, and the final checks show every counted record reached its sink.
TEST(Decoders, RandomInputNeverCrashesNorGrows) {
  // Any bytes at all, in any pieces: the decoders keep one record's state and count only.
  std::mt19937 rng(1234);
  MotorPlotDecoder plot;
  MotorStreamDecoder stream;
  long plot_records = 0, stream_records = 0;
  plot.sink = [&](const MotorRecord&) { ++plot_records; };
  stream.sink = [&](int32_t x, int32_t y) {
    ASSERT_LE(std::labs(long(x)), MotorStreamDecoder::kLimit);
    ASSERT_LE(std::labs(long(y)), MotorStreamDecoder::kLimit);
    ++stream_records;
  };
  const std::string alphabet = "\r\n\\\x00\xff" "abc";
  for (int round = 0; round < 2000; ++round) {
    std::string chunk(rng() % 300, '\0');
    const bool biased = round % 2;
    for (char& c : chunk)
      c = biased ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng() & 0xFF);
    plot.feed(chunk);
    stream.feed(chunk);
    ASSERT_GE(plot.count, 0);
    ASSERT_GE(stream.state(), 0);
    ASSERT_LE(stream.state(), 10);
  }
  EXPECT_EQ(plot.count, plot_records);
  EXPECT_EQ(stream.points, stream_records);
  EXPECT_GT(plot_records + stream_records, 0);
  EXPECT_GT(stream.out_of_sync, 0);
}

// The first line carries 20 values and a trailing comma. next_line then gives "20,21, 22 " with
// its spaces dropped, then "23", then an empty line. Slot 24 gets an empty string, the call
// returns 25, and slot 25 keeps "old".
TEST(TuningValues, GainsAcrossLinesAndShortReplies) {
  std::vector<std::string> values(tuning_gain_count + tuning_period_count, "old");
  std::vector<std::string> more = {"20,21, 22 ", "23"};
  size_t next = 0;
  auto next_line = [&]() { return next < more.size() ? more[next++] : std::string(); };
  // 20 values on the first line, the rest arrive on the next lines and then nothing.
  std::string first;
  for (int i = 0; i < 20; ++i) first += std::to_string(i) + ",";
  EXPECT_EQ(fill_tuning_values(first, next_line, values), 25);
  EXPECT_EQ(values[0], "0");
  EXPECT_EQ(values[19], "19");
  EXPECT_EQ(values[20], "20");
  EXPECT_EQ(values[22], "22");
  EXPECT_EQ(values[23], "23");
  EXPECT_EQ(values[24], "");
  EXPECT_EQ(values[25], "old");
}

// first_invalid_value gives the index of the first value that is not a plain signed whole number,
// or nothing when all pass. A letter, an empty value, trailing text, a leading space and an
// 11-digit number each fail.
TEST(TuningValues, ValidationAndMessages) {
  struct Case {
    std::vector<std::string> values;
    std::optional<int> bad;
  } cases[] = {{{"1", "-2", "+3"}, std::nullopt},
               {{"a1", "2"}, 0},
               {{"1", ""}, 1},
               {{"1", "2", "3x"}, 2},
               {{"1", " 4"}, 1},
               {{"99999999999"}, 0}};
  for (const auto& c : cases) EXPECT_EQ(first_invalid_value(c.values), c.bad);
  // true names a gain and false a period; the index and the text go into the message as given.
  EXPECT_EQ(invalid_value_message(true, 0, "a1"), "Gain 0 value 'a1' is invalid");
  EXPECT_EQ(invalid_value_message(false, 3, ""), "Period 3 value '' is invalid");
}

// Lines before a begin are ignored. begin may carry a leading '>', and the rest of its line is
// kept in behind. Each 0,0 sample closes a series, so the nine samples split into (10,5), (10,6),
// (3,-4), (1,1) and a trailing (9,9).
TEST(CaptureReader, BeginEndAndSplitSeries) {
  CaptureReader c;
  EXPECT_EQ(c.take("hello"), CaptureReader::Took::ignored);
  EXPECT_EQ(c.take("begin test 0 accel 4"), CaptureReader::Took::begun);
  EXPECT_EQ(c.behind, "test 0 accel 4");
  CaptureReader prefixed;
  EXPECT_EQ(prefixed.take(">begin"), CaptureReader::Took::begun);
  for (const char* l : {"10, 5", "0,0", "10,6", "0,0", "3,-4", "0,0", "1,1", "0,0", "9,9"})
    EXPECT_EQ(c.take(l), CaptureReader::Took::sample);
  EXPECT_EQ(c.take(">eof"), CaptureReader::Took::ended);
  EXPECT_TRUE(c.ended());
  auto s = c.series();
  ASSERT_EQ(s[0].size(), 1u);
  EXPECT_EQ(s[0][0].x, 10);
  EXPECT_EQ(s[0][0].y, 5);
  ASSERT_EQ(s[1].size(), 1u);
  EXPECT_EQ(s[1][0].y, 6);
  EXPECT_EQ(s[2].size(), 1u);
  EXPECT_EQ(s[3].size(), 1u);  // the walk ends after the fourth series: (9, 9) is dropped
  // Ranges and averages take all nine samples, zeros included. x sums to 33, giving 3.67. y sums
  // to 17, giving 1.89. The absolute y values sum to 25, giving 2.78.
  EXPECT_EQ(c.scale_text(), "x (0, 10) y (-4, 9) avg (3.67, 1.89, |2.78|)");
}

// Only positive samples are taken, yet both ranges start at 0. The sample that would be the
// kMaxSamples-th ends the capture instead of being stored.
TEST(CaptureReader, PositiveSamplesKeepMinimumZeroAndTheLimitEnds) {
  CaptureReader c;
  c.take("begin");
  for (int i = 0; i < CaptureReader::kMaxSamples - 1; ++i) ASSERT_EQ(c.take("5,7"), CaptureReader::Took::sample);
  EXPECT_EQ(c.take("5,7"), CaptureReader::Took::ended);
  EXPECT_EQ(c.samples.size(), size_t(CaptureReader::kMaxSamples - 1));
  EXPECT_EQ(c.scale_text(), "x (0, 5) y (0, 7) avg (5.00, 7.00, |7.00|)");
}

// Slew speed takes whole numbers from 1 to 96. A jog distance must be at least 0.001 inch, or
// 0.0025 in metric units, and not negative.
TEST(Joystick, SpeedAndDistanceRules) {
  struct Speed {
    const char* text;
    bool ok;
  } speeds[] = {{"96", true}, {"97", false}, {"1", true}, {"0", false}, {"", false}, {"4x", false}};
  for (const auto& s : speeds) EXPECT_EQ(slew_speed_valid(s.text), s.ok) << s.text;
  struct Distance {
    const char* text;
    bool metric;
    bool ok;
  } distances[] = {{"0.0004", false, false}, {"0.001", false, true},  {"-0.1", false, false},
                   {"0.0025", true, true},   {"0.001", true, false},  {"abc", false, false}};
  for (const auto& d : distances) EXPECT_EQ(jog_distance_valid(d.text, d.metric), d.ok) << d.text;
  // 0.25 inch is 254 device units, 1016 per inch. It is shown back with three decimals, and in
  // metric 10 units show as 0.025.
  EXPECT_EQ(jog_device_units("0.25", false), 254);
  EXPECT_EQ(jog_shown(254, false), "0.250");
  EXPECT_EQ(jog_shown(10, true), "0.025");
}

// A test name maps to its number: xshoot 0, Z pen up fast 21, Set dac to max 33, xy plot 34 and
// Down Left 32. Some names add fields from the later arguments, and an unknown name gives an empty
// string.
TEST(ServoCommands, WireForms) {
  EXPECT_EQ(motor_plot_request(32760), "ec32760;");
  EXPECT_EQ(get_gains_command(6), "S 9 6 ");
  EXPECT_EQ(send_periods_command(7, {"1", "2"}), "S 7 7 1 2 ");
  EXPECT_EQ(tuning_test_command("xshoot", "4", "40", "1", 6), "S 0 4 40 ");
  EXPECT_EQ(tuning_test_command("Z pen up fast", "4", "40", "1 ", 6), "S 21 4 40 4 1  ");
  EXPECT_EQ(tuning_test_command("Set dac to max", "4", "40", "1", 7), "S 33 4 40 7 ");
  EXPECT_EQ(tuning_test_command("xy plot", "4", "40", "1", 7), "S 34 4 40 6 ");
  EXPECT_EQ(tuning_test_command("Down Left", "4", "40", "1", 7), "S 32 4 40 ");
  EXPECT_EQ(tuning_test_command("nothing", "4", "40", "1", 7), "");
  EXPECT_EQ(engineering_diagnostic_stop, std::string("S\x03 S 23 "));
  // The speed goes out with the direction's sign, so -1 and "12" give -12; stopping sends speed 0
  // for the axis.
  EXPECT_EQ(slew_command(JogAxis::y, -1, "12"), "\x1b.wjoyy;-12:");
  EXPECT_EQ(slew_stop_command(JogAxis::x), "\x1b.wjoyx;0:");
}

}  // namespace
}  // namespace zel
