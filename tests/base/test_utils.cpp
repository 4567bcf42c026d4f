/*
 * Table-driven checks for the base helpers, with each case tracing an input to its expected
 * output. The helpers cover a 16-bit checksum, clock-time text to milliseconds and fractions of a
 * day, and lenient number parsing that accepts comma or dot. They also cover general and fixed
 * formatting, conversions between typed values and device counts with halves rounded to even, and
 * percent and tenths text with clamping. Rounding out the set are 1-based field splitting,
 * printable rendering of control bytes and runs, and logging of failed system calls. Only the last
 * test touches the disk, writing a log file under the temporary home.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "base/log_output.h"
#include "base/utils.h"
#include "temp_home.h"

namespace {

TEST(Crc, CheckValues) {
  zel::Tcrc& crc = zel::crc_instance();
  // The buffer form of "123456789" must give 0xBB3D, and `last()` keeps the value of the most
  // recent call.
  EXPECT_TRUE(crc.self_test_ok());
  EXPECT_EQ(crc.crc_buffer("123456789", 9), 0xBB3D);
  EXPECT_EQ(crc.last(), 0xBB3D);
  EXPECT_EQ(crc.crc_buffer("THE,QUICK,BROWN,FOX,0123456789", 30), 0xB96E);
  // Empty input yields 0.
  EXPECT_EQ(crc.crc_buffer("", 0), 0);
  // High bytes must not be sign-extended into the table index.
  const std::string high("\xff\x80\x01", 3);
  uint16_t by_byte = 0;
  for (unsigned char c : high) by_byte = crc.crc_byte(by_byte, c);
  EXPECT_EQ(crc.crc_buffer(high.data(), high.size()), by_byte);
  // Pins the table entry for the highest byte value: from 0, byte 0xFF gives 0x4040.
  EXPECT_EQ(crc.crc_byte(0, 0xFF), 0x4040);
}

TEST(TimeText, Table) {
  struct Case {
    const char* text;
    long long ms;
  };
  // Two fields read as hours:minutes ("01:00" is 3600000 ms), while a lone number gives 0.
  // Fractions are cut to whole ms ("02.1234" is 2123 ms), and a non-digit field counts as 0
  // ("00:xx:07" is 7000 ms).
  const Case cases[] = {
      {"00:00:05", 5000},     {"00:10:30", 630000},  {"00:03:00", 180000},  {"00:00:01", 1000},
      {"00:00:00.3", 300},    {"00:00:00.25", 250},  {"00:00:00.125", 125}, {"00:00:02.1234", 2123},
      {"01:00", 3600000},     {"02:30:00", 9000000}, {"5", 0},              {"", 0},
      {"00:xx:07", 7000},     {"00:00:20", 20000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zel::time_text_ms(c.text).count(), c.ms) << c.text;
    // `time_text` is the same time as a fraction of a day, i.e. ms / 86400000, so "24:00:00" is
    // exactly 1.0.
    EXPECT_NEAR(zel::time_text(c.text) * 86400000.0, static_cast<double>(c.ms), 0.5) << c.text;
  }
  EXPECT_DOUBLE_EQ(zel::time_text("24:00:00"), 1.0);
}

TEST(ParseNumber, Table) {
  struct Case {
    const char* text;
    double value;
  };
  // Comma and dot both act as the decimal mark. A minus anywhere negates, so "5-" is -5 and two
  // minuses cancel ("--3" is 3). Dots after the first are skipped ("1.2.3" is 1.23), and a leading
  // space or letters give 0.
  const Case cases[] = {
      {"1,5", 1.5},    {"1.5", 1.5},    {"-2.25", -2.25}, {"--3", 3},        {".5", 0.5},
      {"", 0},         {"12 mm", 0},    {"12", 12},       {"-0.05", -0.05},  {"5-", -5},
      {"1.2.3", 1.23}, {"abc", 0},      {"1.5x", 1},      {"+7", 7},         {"0.0625", 0.0625},
      {"9999999999", 9999999999.0},     {"0.333333333333333333333333", 0.333333333333333333},
      {"-,75", -0.75}, {" 12", 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(zel::parse_number(std::string_view(c.text)), c.value) << c.text;
  EXPECT_DOUBLE_EQ(zel::parse_number(QString("3,25")), 3.25);
}

TEST(Format, GeneralAndFixed) {
  char big[64];
  // `big` holds 1e100 printed with 17 significant digits; the table expects 1e200 and -1e200 to
  // print as that text with the matching sign.
  std::snprintf(big, sizeof big, "%.17g", 1e100);
  struct Case {
    std::string got, expected;
  };
  // Magnitudes as small as 1e-11 print as "0", and NaN prints as "****". `format_general` shows 17
  // significant digits, so 0.1 shows its binary error, while `format_fixed` rounds to the given
  // places.
  const Case cases[] = {
      {zel::format_general(1e-11), "0"},
      {zel::format_general(-1e-11), "0"},
      {zel::format_general(1e200), big},
      {zel::format_general(-1e200), std::string("-") + big},
      {zel::format_general(0.1), "0.10000000000000001"},
      {zel::format_general(250), "250"},
      {zel::format_general(std::nan("")), "****"},
      {zel::format_fixed(3, 1.5), "1.500"},
      {zel::format_fixed(0, 1016), "1016"},
      {zel::format_fixed(1, 15000), "15000.0"},
      {zel::format_fixed(2, 1e-11), "0.00"},
      {zel::format_fixed(2, -3.14159), "-3.14"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_DOUBLE_EQ(zel::parse_number(zel::format_general(1e200)), 0) << "exponent spoils the lenient parse";
  // The capped text still reads back as 1e100 through the standard parser.
  EXPECT_DOUBLE_EQ(std::stod(zel::format_general(1e200)), 1e100);
}

TEST(Units, DeviceConversionsRoundHalvesToEven) {
  struct ToDevice {
    const char* text;
    bool metric;
    long device;
  };
  // One non-metric unit is 1016 counts and one metric unit is 400. Halves round to even: 0.00125 ×
  // 400 = 0.5 → 0, 0.00375 × 400 = 1.5 → 2, 0.00625 × 400 = 2.5 → 2, and negatives mirror this.
  const ToDevice to_device[] = {
      {"1", false, 1016},  {"1", true, 400},     {"2,5", true, 1000},   {"-0.5", false, -508},
      {"0.00125", true, 0}, {"0.00375", true, 2}, {"0.00625", true, 2}, {"-0.00625", true, -2},
      {"", true, 0},
  };
  for (const ToDevice& c : to_device) EXPECT_EQ(zel::units_to_device(c.text, c.metric), c.device) << c.text << c.metric;

  // The reverse conversion divides by the same factors: 1016 non-metric is 1.0, and -200 metric is
  // -0.5.
  EXPECT_DOUBLE_EQ(zel::device_to_units(1016, false), 1.0);
  EXPECT_DOUBLE_EQ(zel::device_to_units(-200, true), -0.5);
  EXPECT_EQ(zel::device_text(1016, 3, false), "1.000");
  EXPECT_EQ(zel::device_text(400, 2, true), "1.00");
  EXPECT_EQ(zel::device_text(-508, 1, false), "-0.5");

  // The scale multiplies the converted value: "400" metric is 1 unit, shown as 10.0 at scale 10.
  EXPECT_EQ(zel::scaled_device_text("2032", false, 2, 1), "2.00");
  EXPECT_EQ(zel::scaled_device_text("400", true, 1, 10), "10.0");

  struct ToDeviceText {
    const char* text;
    bool metric;
    double scale;
    const char* device;
  };
  // Display text is divided by the scale before conversion: "10" at scale 10 metric is 1 unit, so
  // 400 counts. At scale 400 the device value equals the text, and halves round to even (1.5 → 2,
  // 2.5 → 2, 5.5 → 6).
  const ToDeviceText to_text[] = {
      {"1", true, 1, "400"},        {"1", false, 1, "1016"},       {"10", true, 10, "400"},
      {"0.5", true, 400, "0"},      {"1.5", true, 400, "2"},       {"2.5", true, 400, "2"},
      {"5.5", true, 400, "6"},      {"-2.5", true, 400, "-2"},
  };
  for (const ToDeviceText& c : to_text)
    EXPECT_EQ(zel::display_to_device_text(c.text, c.metric, c.scale), c.device) << c.text << " / " << c.scale;
}

TEST(Units, ForcePercentAndTenths) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Tenths are divided by 10 and clamped to 0.1..100.0, so "0" gives "0.1" and "5000" gives
  // "100.0".
  const Case to_percent[] = {{"0", "0.1"}, {"1", "0.1"}, {"250", "25.0"}, {"1000", "100.0"}, {"5000", "100.0"}};
  for (const Case& c : to_percent) EXPECT_EQ(zel::tenths_to_percent_text(c.in), c.out) << c.in;
  // Percent is multiplied by 10 and clamped at 1000; a comma decimal is accepted ("25,5" gives
  // "255").
  const Case to_tenths[] = {{"0.05", "10"}, {"0.1", "1"}, {"25", "250"}, {"25,5", "255"}, {"150", "1000"}};
  for (const Case& c : to_tenths) EXPECT_EQ(zel::percent_to_tenths_text(c.in), c.out) << c.in;
}

TEST(Text, Field) {
  struct Case {
    const char* text;
    char sep;
    int n;
    const char* expected;
  };
  // Fields are 1-based: field 0, fields past the end, and empty fields between separators all give
  // "". Text with no separator is its own field 1.
  const Case cases[] = {
      {"a,b,,d", ',', 1, "a"}, {"a,b,,d", ',', 2, "b"}, {"a,b,,d", ',', 3, ""}, {"a,b,,d", ',', 4, "d"},
      {"a,b,,d", ',', 5, ""},  {"a,b,,d", ',', 0, ""},  {"abc", ',', 1, "abc"}, {"", ',', 1, ""},
      {"x\ty", '\t', 2, "y"},  {"a,", ',', 2, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(zel::field(c.text, c.sep, c.n), c.expected) << c.text << " #" << c.n;
}

TEST(Text, Printable) {
  struct Case {
    std::string text, expected;
  };
  // Bytes below space and from 127 up become " #n " in decimal. A run of four or more equal bytes
  // becomes " n*" followed by the byte's own rendering, so six A's give " 6*A" and four spaces
  // give " 4* ". Three A's stay as they are.
  const Case cases[] = {
      {"AAAAAA\r", " 6*A #13 "},
      {"AAA", "AAA"},
      {"\x1b.vforce:", " #27 .vforce:"},
      {"\r\r\r\r", " 4* #13 "},
      {"ab\xff", "ab #255 "},
      {std::string("\0x", 2), " #0 x"},
      {"~ \x7f", "~  #127 "},
      {"", ""},
      {"xx    yy", "xx 4* yy"},
  };
  for (const Case& c : cases) EXPECT_EQ(zel::printable(c.text), c.expected);
}

TEST(SystemCalls, FailuresAreLoggedWithTheErrorAndItsText) {
  // The log file becomes "serial.log" inside this folder.
  const std::string folder = (zel::test::temp_home() + "/logs/").toStdString();
  QDir().mkpath(QString::fromStdString(folder));
  zel::set_log_location(folder, "serial");

  EXPECT_TRUE(zel::log_call_result(true, "nothing"));
  EXPECT_EQ(zel::log_call_code(0, "nothing"), 0);
  // Successful calls write nothing, so the log file is never created.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(folder + "serial.log"))) << "success logs nothing";

  errno = ENOENT;
  EXPECT_FALSE(zel::log_call_result(false, "open"));
  // Logging must leave errno as it was for the caller.
  EXPECT_EQ(errno, ENOENT) << "the caller may still look at errno";
  EXPECT_EQ(zel::log_call_code(EACCES, "chmod"), EACCES);

  QFile f(QString::fromStdString(folder + "serial.log"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
  // Two failures leave four non-empty CR LF lines, with the failure texts third and fourth.
  ASSERT_EQ(lines.size(), 4);
  // The line names the result (false, or the returned code), the error number with its system
  // text, and the caller's label after "from".
  EXPECT_TRUE(lines[2].endsWith(":result false error code 2:No such file or directory from open")) << lines[2].toStdString();
  EXPECT_TRUE(lines[3].endsWith(":result 13 error code 13:Permission denied from chmod")) << lines[3].toStdString();
}

}  // namespace
