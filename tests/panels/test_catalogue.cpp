// The variable catalogue: value forms both ways, the read mappings, the limits, and the
// accessors against a simulated cutter on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "panels/catalogue.h"
#include "panels/line_menu_access.h"
#include "panels/mark_scan.h"
#include "panels/motor_data.h"
#include "base/units.h"
#include "pty_fixture.h"
#include "temp_home.h"
#include "sim_cutter.h"

using namespace std::chrono_literals;
using zel::find_variable;
using zel::test::esc;
using zel::test::LinkedSimCutter;

namespace {

// Throws instead of returning null, so a misspelt name fails the test with that name in the
// message rather than dereferencing a null pointer.
const zel::VariableSpec& var(const std::string& name) {
  const zel::VariableSpec* v = find_variable(name);
  if (!v) throw std::runtime_error("not in the catalogue: " + name);
  return *v;
}

}  // namespace

TEST(ValueForms, TypedValuesBecomeWireValues) {
  struct Case {
    const char* name;
    const char* typed;
    bool metric;
    const char* wire;
  };
  // Lengths become cutter counts at 1016 per inch, divided by the variable's scale: offset 0.254
  // cm is 0.1 inch, 101.6 counts, sent as 102; holedistance 0.246 inch is 249.9 counts over 10, so
  // 25; anticipationvinyl 0.00098 inch times 1016 times 16 is about 16. The caps show in the last
  // rows: scansensorxoffset 5 gives 4064, scalextargetlocation 301 gives 304800, and target 300
  // gives 255.
  const Case cases[] = {
      {"force", "0.05", false, "10"},  // below 0.1 is raised to 1.0 %, not 0.1 %
      {"force", "0.5", false, "5"},
      {"force", "150", false, "1000"},
      {"force", "12,5", false, "125"},
      {"rubberscratchforce", "7.5", true, "75"},
      {"offset", "0.254", true, "102"},  // 101.6 rounded
      {"offset", "0.0333", false, "34"},
      {"holedistance", "0.246", false, "25"},  // scale 10: 0.246 * 1016 / 10
      {"anticipationvinyl", "0.00098", false, "16"},  // scale 1/16
      {"loadlength", "10", false, "10160"},
      {"downspeed", "12a", false, "12a"},  // raw: sent as typed
      {"minvel", "12", false, "12"},
      {"mode", "Draw", false, "draw"},
      {"mode", "pounce", false, "pounce"},
      {"mode", "0", false, "cut"},
      {"override", "off", false, "off"},
      {"language", "Gerber", false, "gerber"},
      {"coordsys", "rotate 180", false, "cr"},
      {"speedres", "1 - 1000 %", false, "10"},
      {"skewpoint", "On", false, "on"},
      {"scanvelocity", "2", false, "20"},  // shown divided by 10, written times 10 ...
      {"scanvelocity", "5", false, "40"},  // ... and kept to 1..40 on the wire
      {"scanvelocity", "0", false, "1"},
      {"scansensorxoffset", "5", false, "4064"},
      {"scalextargetlocation", "301", false, "304800"},
      {"target", "300", false, "255"},
      {"scandirection", "-X, -Y", false, "3"},
  };
  // The ASSERT stops at the first case with no wire value, so the dereference on the next line
  // never sees an empty optional.
  for (const auto& c : cases) {
    const auto wire = zel::wire_text(var(c.name), c.typed, c.metric);
    ASSERT_TRUE(wire.has_value()) << c.name << " " << c.typed;
    EXPECT_EQ(*wire, c.wire) << c.name << " typed " << c.typed << (c.metric ? " cm" : " inch");
  }
  // "0" picked cut above, but "3" names no item here, and neither does an unknown word or empty
  // text.
  for (const char* typed : {"sideways", "3", ""})
    EXPECT_FALSE(zel::wire_text(var("mode"), typed, false).has_value()) << typed;
}

TEST(ValueForms, RepliesAsTheBoxesShowThem) {
  struct Case {
    const char* name;
    const char* reply;
    bool metric;
    const char* shown;
  };
  // Replies are divided back out of counts: holedistance 25 is 250 counts, 0.246 inch or 0.625 cm;
  // height 24384 over 1016 is 24.00; position -400 over 1016 is -0.39. Force shows at most 100.0
  // and at least 0.1, even for a failed read. Choice replies match exactly, so "CUT" and "on "
  // fall to the other item.
  const Case cases[] = {
      {"force", "1005", false, "100.0"},
      {"force", "0", false, "0.1"},
      {"force", "", false, "0.1"},  // a failed read
      {"force", "250", false, "25.0"},
      {"stencilforce", "600", false, "60.0"},
      {"offset", "102", true, "0.255"},
      {"offset", "25", false, "0.025"},
      {"offset", "", false, "0.000"},
      {"holedistance", "25", false, "0.246"},
      {"holedistance", "25", true, "0.625"},
      {"anticipationvinyl", "16", false, "0.00098"},
      {"anticipationrubber", "64", true, "0.01000"},
      {"loadlength", "10160", true, "25"},
      {"height", "24384", false, "24.00"},
      {"downspeed", " 50x", false, " 50x"},
      {"minvel", "12", false, "12"},
      {"minvel", "12a", false, "0"},
      {"scanvelocity", "25", false, "2"},
      {"mode", "cut", false, "Cut"},
      {"mode", "draw", false, "Draw"},
      {"mode", "CUT", false, "Pounce"},  // any other reply, the empty one too
      {"mode", "", false, "Pounce"},
      {"state", "unload", false, "Unload"},
      {"state", "pause", false, "Pause"},
      {"state", "", false, "Ready"},
      {"coordsys", "c", false, "Center"},
      {"coordsys", "", false, "Rotate 180"},
      {"speedres", "10", false, "1 - 1000 %"},
      {"speedres", "100", false, "1 - 100 %"},
      {"language", "dmpl", false, "Dmpl"},
      {"language", "", false, "Hpgl"},
      {"joyoffset", "include", false, "include"},
      {"joyoffset", "Include", false, "exclude"},
      {"override", "on", false, "On"},
      {"override", "", false, "Off"},
      {"override", "on ", false, "Off"},
      {"skewpoint", "on", false, "On"},
      {"skewpoint", "", false, "Off"},
      {"scandirection", "2", false, "-X, + Y"},
      {"scandirection", "9", false, "-X, -Y"},
      {"sensorsize", "10,-4", false, "10, -4"},
      {"position", "1016,-400", false, "1.00, -0.39"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zel::shown_text(var(c.name), c.reply, c.metric), c.shown)
        << c.name << " reply \"" << c.reply << "\"" << (c.metric ? " cm" : " inch");
}

// parse_position splits the reply at the comma; without one, both texts stay empty and both
// numbers are zero.
TEST(ValueForms, PositionReplies) {
  struct Case {
    const char* reply;
    bool metric;
    bool has_comma;
    const char* x_text;
    const char* y_text;
    long x, y;
  };
  const Case cases[] = {
      {"2032,1016", false, true, "2.00", "1.00", 2032, 1016},
      {"400,-800", true, true, "1.00", "-2.00", 400, -800},
      {"12x,7", false, true, "0.00", "0.01", 0, 7},  // the text by the lenient parser, the number strictly
      {"1234", false, false, "", "", 0, 0},          // no comma: boxes untouched, (0, 0)
      {"", false, false, "", "", 0, 0},
  };
  for (const auto& c : cases) {
    const zel::PositionReading p = zel::parse_position(c.reply, c.metric);
    EXPECT_EQ(p.has_comma, c.has_comma) << c.reply;
    EXPECT_EQ(p.x_text, c.x_text) << c.reply;
    EXPECT_EQ(p.y_text, c.y_text) << c.reply;
    EXPECT_EQ(p.x, c.x) << c.reply;
    EXPECT_EQ(p.y, c.y) << c.reply;
  }
}

// whole_number takes only a whole integer, with surrounding spaces allowed; it refuses a trailing
// letter, a fraction, a lone sign, an inner space and a value too large to hold.
TEST(ValueForms, WholeNumbers) {
  EXPECT_EQ(zel::whole_number(" 12 "), 12);
  EXPECT_EQ(zel::whole_number("-3"), -3);
  for (const char* bad : {"", "12a", "1.5", "-", "1 2", "99999999999999999999999"})
    EXPECT_FALSE(zel::whole_number(bad).has_value()) << bad;
  // leading_number reads the integer at the front and ignores what follows; with no digits at the
  // front it gives 0 rather than failing.
  EXPECT_EQ(zel::leading_number("12a"), 12);
  EXPECT_EQ(zel::leading_number("abc"), 0);
  EXPECT_EQ(zel::leading_number("-5x"), -5);
}

// Each command is escape, a dot, one letter for read, write or device command, then the name,
// semicolon-separated values and a colon; version_command alone has no colon.
TEST(Catalogue, CommandForms) {
  EXPECT_EQ(zel::read_command("force"), "\x1b.vforce:");
  EXPECT_EQ(zel::write_command("force", "250"), "\x1b.wforce;250:");
  EXPECT_EQ(zel::write_command("sensorsize", "3", "-4"), "\x1b.wsensorsize;3;-4:");
  EXPECT_EQ(zel::write_command("interresetsensor", ""), "\x1b.winterresetsensor:");
  EXPECT_EQ(zel::device_command("diag_run", {"43"}), "\x1b.cdiag_run;43:");
  EXPECT_EQ(zel::device_command("cw", {}), "\x1b.ccw:");
  EXPECT_EQ(zel::version_command, "\x1b.a");
  EXPECT_EQ(zel::clear_error_command, "\x1b.werror_mes:");
  // Every value keeps its separator, an empty one too.
  EXPECT_EQ(zel::write_values_command("downspeed", {""}), "\x1b.wdownspeed;:");
  EXPECT_EQ(zel::write_values_command("sensorsize", {"3", "-4"}), "\x1b.wsensorsize;3;-4:");
  EXPECT_EQ(zel::pause_command(), "\x1b.wstate;pause:");
  EXPECT_EQ(zel::continue_command(), "\x1b.wstate;ready:");
  EXPECT_EQ(zel::reset_command, "\x1b.r:");
  EXPECT_EQ(zel::firmware_loader_command(), "\x1b.cload38400;1:");

  // The table is its entry count followed by index and force pairs, with forces in tenths of a
  // percent: 50.0 becomes 500, and 12.34 becomes 123.
  EXPECT_EQ(zel::dynamic_table_command({{1, 50.0}, {30, 45.0}}), "\x1b.wdynamicforce;2;1;500;30;450;:");
  EXPECT_EQ(zel::dynamic_table_command({}), "\x1b.wdynamicforce;0;:");
  // Moving a curve can leave forces out of range; the command keeps them to 0..999 tenths.
  EXPECT_EQ(zel::dynamic_table_command({{1, 150.0}, {50, -2.0}, {90, 12.34}}),
            "\x1b.wdynamicforce;3;1;999;50;0;90;123;:");
}

// Every catalogue name must appear once and be known to the simulated cutter. Choice variables
// need one wire word per shown item and an other_item that indexes into the items. A y_name must
// itself be in the catalogue.
TEST(Catalogue, NamesAreUniqueAndKnownToTheCutter) {
  // The simulated cutter was written separately from the same list of variables: a name
  // misspelt on either side shows up here.
  const auto cutter = zel::sim::CutterModel::default_variables();
  std::set<std::string> seen;
  for (const auto& v : zel::variable_catalogue()) {
    EXPECT_TRUE(seen.insert(v.name).second) << "twice: " << v.name;
    EXPECT_TRUE(cutter.count(v.name)) << "unknown to the cutter: " << v.name;
    if (v.form == zel::ValueForm::choice) {
      EXPECT_EQ(v.words.size(), v.items.size()) << v.name;
      EXPECT_LT(v.other_item, static_cast<int>(v.items.size())) << v.name;
    }
    if (!v.y_name.empty()) {
      EXPECT_NE(find_variable(v.y_name), nullptr) << v.name;
    }
  }
}

// read_limit and write_limit bound the reply lengths the two directions accept; most are 80, and
// status reads such as error_message and position allow more.
TEST(Catalogue, ReplyLimits) {
  struct Case {
    const char* name;
    int read, write;
  };
  const Case cases[] = {{"force", 80, 80},      {"override", 80, 10},      {"speedres", 80, 10},
                        {"language", 80, 10},   {"mode", 20, 20},          {"state", 20, 20},
                        {"coordsys", 20, 20},   {"height", 20, 80},        {"error_message", 150, 80},
                        {"position", 100, 80},  {"interreed", 100, 80},    {"rev2get", 100, 80},
                        {"dynampresent", 100, 80}, {"jogx", 80, 10},       {"joyy", 80, 10},
                        {"joyslew", 80, 80}};
  for (const auto& c : cases) {
    EXPECT_EQ(var(c.name).read_limit, c.read) << c.name;
    EXPECT_EQ(var(c.name).write_limit, c.write) << c.name;
  }
}

// The same count range shown in either unit: 1 to 102 counts is 0.001 to 0.100 inch, or 0.0025 to
// 0.254 cm.
TEST(Catalogue, RangeTextsFollowTheUnits) {
  EXPECT_EQ(zel::range_text(var("offset"), false), "0.001 - 0.100 inch");
  EXPECT_EQ(zel::range_text(var("offset"), true), "0.0025 - 0.254 cm");
  EXPECT_EQ(zel::range_text(var("rubbershortvector"), true), "0.0025 - 0.0254 cm");
  EXPECT_EQ(zel::range_text(var("force"), true), "1 - 100.0 %");
}

// The typed length is turned into whole counts and shown again: 0.0333 inch is 33.8 counts,
// rounded to 34, and 34 over 1016 shows as 0.033. holedistance 1 inch is 101.6 tenths-of-count
// units, rounded to 102, which shows as 1.004.
TEST(Catalogue, NormalisedLengthSnapsToTheNearestStep) {
  EXPECT_EQ(zel::normalised_length(var("offset"), "0.0333", false), "0.033");
  EXPECT_EQ(zel::normalised_length(var("offset"), "0.254", true), "0.255");
  EXPECT_EQ(zel::normalised_length(var("anticipationvinyl"), "0.001", false), "0.00098");
  EXPECT_EQ(zel::normalised_length(var("holedistance"), "1", false), "1.004");
}

// ----- the accessors on a simulated cutter ----------------------------------------------------

TEST(Accessors, ReadAndWriteThroughTheFormsOnTheWire) {
  // LinkedSimCutter is declared first so the accessors built after it talk to it; set_metric
  // switches the Units setting the accessors read from.
  LinkedSimCutter cutter;
  zel::test::set_metric(true);
  cutter.model->set_variable("force", "1005");
  cutter.model->set_variable("holedistance", "25");
  cutter.model->set_variable("mode", "draw");
  cutter.model->set_variable("allowspeed", "on");
  zel::TVariableAccess access;

  // Metric is on, so holedistance 25 shows as 0.625 cm, and force 1005 is capped at 100.0.
  EXPECT_EQ(access.read_text("force"), "100.0");
  EXPECT_EQ(access.read_text("holedistance"), "0.625");
  // Index 1 of mode is Draw, since draw is the item read back here, and index 2 is written below
  // as pounce.
  EXPECT_EQ(access.read_index("mode"), 1);
  EXPECT_TRUE(access.read_on("allowspeed"));

  // The mark keeps the reads above out of the commands compared below.
  const uint64_t mark = cutter.mark();
  EXPECT_EQ(access.write_text("force", "12,5"), "125");
  EXPECT_EQ(access.write_text("offset", "0.254"), "102");
  access.write_index("mode", 2);
  access.write_on("allowspeed", false);
  access.write_integer("joyslew", 500);
  // A text naming no item gives an empty result and adds nothing to the expected command list.
  EXPECT_EQ(access.write_text("mode", "nonsense"), "");  // names no item: nothing sent

  EXPECT_EQ(cutter.since(mark), (std::vector<std::string>{esc("wforce;125"), esc("woffset;102"), esc("wmode;pounce"),
                                                          esc("wallowspeed;off"), esc("wjoyslew;96")}));
  EXPECT_EQ(cutter.model->variable("offset"), "102");
  EXPECT_EQ(access.last_reply("force"), "125");
  // 102 counts read back in cm shows as 0.255, not the 0.254 typed, because the write rounded to
  // whole counts.
  EXPECT_EQ(access.read_text("offset"), "0.255");
  EXPECT_FALSE(access.link()->error_flag());
}

TEST(Accessors, StatusReads) {
  LinkedSimCutter cutter;
  zel::test::set_metric(false);
  // A 120-character message would exceed the ordinary read limit of 80, but error_message has its
  // own limit of 150.
  const std::string long_message(120, 'e');  // over the ordinary 80, within the 150 of this read
  cutter.model->set_variable("error_message", long_message);
  cutter.model->set_variable("position", "2032,1016");
  zel::TVariableAccess access;

  EXPECT_EQ(access.read_error_message(), long_message);
  EXPECT_EQ(access.read_version(), zel::sim::CutterModel::kFirmwareVersion);
  EXPECT_EQ(access.read_height(), "24.00");
  const zel::PositionReading p = access.read_position();
  EXPECT_EQ(p.x_text, "2.00");
  EXPECT_EQ(p.y, 1016);
  EXPECT_FALSE(access.link()->error_flag());

  // clear_error_message writes an empty error_mes with no value and no separator; the simulated
  // cutter then holds an empty message.
  access.clear_error_message();
  EXPECT_EQ(cutter.model->variable("error_message"), "");
  EXPECT_EQ(cutter.all().back(), esc("werror_mes"));
}

TEST(Accessors, MemoryCellsAndCalibrationConstants) {
  LinkedSimCutter cutter;
  // Each constant is assembled from four memory cells that the accessor reads one by one, as the
  // expected commands show.
  cutter.model->set_calibration(0x01020304u, 0xA0B0C0D0u);
  zel::TVariableAccess access;

  const uint64_t mark = cutter.mark();
  // The reads go to the base address and the three cells after it in steps of 2, matching the
  // addresses that constant_reads builds in the calibration tests.
  EXPECT_EQ(access.read_calibration_constant(zel::calibration_x_address), 0x01020304u);
  EXPECT_EQ(cutter.since(mark),
            (std::vector<std::string>{esc("cd;0;1610612764"), esc("cd;0;1610612766"), esc("cd;0;1610612768"),
                                      esc("cd;0;1610612770")}));
  EXPECT_EQ(access.read_calibration_constant(zel::calibration_y_address), 0xA0B0C0D0u);

  // write_memory_cell returns the reply text, and the simulated memory then holds the value
  // written.
  EXPECT_EQ(access.write_memory_cell(0x60000010u, 77), "77");
  EXPECT_EQ(cutter.model->memory_at(0x60000010u), 77);
  EXPECT_EQ(access.read_memory_cell(0x60000010u), 77);
}

TEST(Accessors, CalibrationConstantIsReadAgainWhileATryFails) {
  struct Case {
    int failing_tries;
    int exchanges;
    uint32_t value;
  };
  // A try fails when a cell's reply overflows its limit; after three tries the last is kept.
  for (const Case c : {Case{0, 4, 0x00000102u}, Case{1, 8, 0x00000102u}, Case{3, 12, 0x00000100u}}) {
    // A raw pseudo-terminal with a scripted responder stands in for the cutter, so the replies,
    // including overlong ones, are under the test's control.
    zel::test::Pty pty;
    int cells = 0;
    zel::test::PtyResponder responder(pty, [&](const std::string&) -> std::string {
      const int n = cells++;
      // n counts all exchanges, so n / 4 is the try and n % 4 is the cell within it; only the
      // fourth cell of a failing try answers with 90 digits, over the read limit.
      const bool fail = n / 4 < c.failing_tries && n % 4 == 3;
      if (fail) return std::string(90, '9') + "\r";
      // The cells answer 0, 0, 1 and 2, giving 0x00000102 with the first cell most significant; a
      // try whose last cell failed contributes 0 there, so the third failed try leaves 0x00000100.
      return std::to_string(n % 4 == 2 ? 1 : n % 4 == 3 ? 2 : 0) + "\r";
    });
    zel::TLinkHost host;
    host.port_name = pty.path();
    zel::TVariableAccess access;
    const uint32_t v = access.read_calibration_constant(zel::calibration_x_address);
    EXPECT_EQ(responder.commands(), c.exchanges) << c.failing_tries;
    EXPECT_EQ(v, c.value) << c.failing_tries;
    // Only when all three tries fail does the link keep its error flag; a later successful try
    // leaves it clear.
    EXPECT_EQ(access.link()->error_flag(), c.failing_tries == 3);
  }
}

TEST(Accessors, StoringASettingWaitsLongerOnlyForThatExchange) {
  LinkedSimCutter cutter;
  zel::TVariableAccess access;
  zel::TPortOut* link = zel::get_link();
  ASSERT_NE(link, nullptr);
  // With the default argument the ordinary 2000 ms timeout is back once the exchange ends; passing
  // false leaves the longer 20000 ms in place, as the next check shows.
  EXPECT_EQ(access.write_setting(3), "3");
  EXPECT_EQ(link->timeout(), 2000ms);
  access.write_setting(4, false);
  EXPECT_EQ(link->timeout(), 20000ms);
  EXPECT_EQ(cutter.all(), (std::vector<std::string>{esc("wsetting;3"), esc("wsetting;4")}));
}

TEST(Accessors, JoystickSwitch) {
  LinkedSimCutter cutter;
  zel::TVariableAccess access;
  // The joystick switch is written as the words toff and ton, not as a choice index.
  access.joystick_off();
  EXPECT_EQ(cutter.model->variable("joystick"), "toff");
  access.joystick_on();
  EXPECT_EQ(cutter.all(), (std::vector<std::string>{esc("wjoystick;toff"), esc("wjoystick;ton")}));
}

TEST(LineSensorAccessors, PairsLimitsAndSensorSize) {
  LinkedSimCutter cutter;
  cutter.model->set_variable("scansensorxoffset", "-200");
  cutter.model->set_variable("scansensoryoffset", "300");
  cutter.model->set_variable("sensorsize", "12,-7");
  zel::TLineMenuAccess line;

  // read_pair reads the named x variable and its y partner and gives both as one point.
  EXPECT_EQ(line.read_pair("scansensorxoffset"), (zel::WirePoint{-200, 300}));
  EXPECT_EQ(line.read_sensor_size(), (zel::WirePoint{12, -7}));

  const uint64_t mark = cutter.mark();
  // The written values are kept in range before sending: x 400000 goes out as 304800, y -5 as 0,
  // sensor size 60 and -70 as 50 and -50, and scan velocity 0 as 1.
  line.write_pair("scalextargetlocation", {400000, -5});
  line.write_sensor_size({60, -70});
  line.write_value("scanvelocity", 0);
  // write_index on skewpoint sends the wire word of item 1, which is on.
  line.write_index("skewpoint", 1);
  EXPECT_EQ(cutter.since(mark),
            (std::vector<std::string>{esc("wscalextargetlocation;304800"), esc("wscaleytargetlocation;0"),
                                      esc("wsensorsize;50;-50"), esc("wscanvelocity;1"), esc("wskewpoint;on")}));
  // 4985 over 1016 is 4.9065, shown as 4.906; typed back, 4.906 times 1016 is 4984.5, giving 4984.
  // The round trip loses one count.
  EXPECT_EQ(zel::TLineMenuAccess::shown_length(4985, false), "4.906");
  EXPECT_EQ(zel::TLineMenuAccess::typed_length("4.906", false), 4984);
}

TEST(LineSensorAccessors, TheYReadNeedsAnOpenLink) {
  zel::TLinkHost host;
  std::vector<std::string> lines;
  host.show_line = [&](const std::string& text, bool) { lines.push_back(text); };
  // A path under the temporary home that cannot exist, so opening the link fails.
  host.port_name = zel::test::temp_home().toStdString() + "/no/such/device";
  zel::TLineMenuAccess line;
  EXPECT_EQ(line.read_pair("scanxoffset"), (zel::WirePoint{0, 0}));
  ASSERT_NE(host.link(), nullptr);
  EXPECT_FALSE(host.link()->is_open());
  int sends = 0;
  // Lines beginning "not open>" report sends attempted on the closed link; only the x read is
  // reported, so the y read is not attempted once the link is found closed.
  for (const auto& l : lines) sends += l.rfind("not open>", 0) == 0;
  EXPECT_EQ(sends, 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("scanxoffset"), std::string::npos);
}

// The Units setting applied to lengths: what zelctl's display forms and the setting-table panels
// show (the catalogue's forms) and what the other windows show for the same variable (the line
// sensor menu, the smart mark window, the joystick) must be the same text, and typing it back
// must give the same wire value, in inches and in cm.
TEST(Units, EveryWindowAndTheDisplayFormsShowAndReadLengthsAlike) {
  using ShownBy = std::string (*)(long, bool);
  // Each window's own display function shares one signature with the catalogue's forms, so either
  // can be compared against the expected text.
  const ShownBy line_menu = &zel::TLineMenuAccess::shown_length;
  struct Shown {
    const char* variable;
    const char* wire;
    bool metric;
    const char* shown;
    ShownBy window;  // the window's own form of the same variable, where it has one
  };
  const Shown shown[] = {
      {"offset", "102", false, "0.100", nullptr},
      {"offset", "102", true, "0.255", nullptr},
      {"holedistance", "25", false, "0.246", nullptr},
      {"holedistance", "25", true, "0.625", nullptr},
      {"anticipationvinyl", "96", false, "0.00591", nullptr},
      {"anticipationvinyl", "96", true, "0.01500", nullptr},
      {"height", "60960", false, "60.00", nullptr},
      {"height", "60960", true, "152.40", nullptr},
      {"position", "1016,-508", false, "1.00, -0.50", nullptr},
      {"position", "1016,-508", true, "2.54, -1.27", nullptr},
      {"scanxoffset", "-1016", false, "-1.000", line_menu},
      {"scanxoffset", "-1016", true, "-2.540", line_menu},
      {"scansensorxoffset", "4064", false, "4.000", &zel::mark_length_text},
      {"scansensorxoffset", "4064", true, "10.160", &zel::mark_length_text},
      {"jog", "254", false, "0.250", &zel::jog_shown},
      {"jog", "254", true, "0.635", &zel::jog_shown},
  };
  // Each case checks the catalogue's shown text, then the window's text for the same wire value
  // where that window has its own form.
  for (const Shown& c : shown) {
    SCOPED_TRACE(std::string(c.variable) + (c.metric ? " cm" : " inch"));
    const auto* v = find_variable(c.variable);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(zel::shown_text(*v, c.wire, c.metric), c.shown);
    if (c.window) {
      EXPECT_EQ(c.window(std::stol(c.wire), c.metric), c.shown);
    }
  }

  using TypedBy = long (*)(std::string_view, bool);
  const TypedBy line_menu_typed = &zel::TLineMenuAccess::typed_length;
  // A refused typing becomes -1, so it can never match a wire value in the comparison below.
  const TypedBy joystick = [](std::string_view t, bool metric) { return zel::jog_device_units(t, metric).value_or(-1); };
  struct Typed {
    const char* variable;
    const char* typed;
    bool metric;
    const char* wire;
    TypedBy window;
  };
  const Typed typed[] = {
      {"offset", "0.1", false, "102", nullptr},
      {"offset", "0.254", true, "102", nullptr},
      {"holedistance", "0.246", false, "25", nullptr},
      {"holedistance", "0,625", true, "25", nullptr},
      {"scanxoffset", "1", false, "1016", line_menu_typed},
      {"scanxoffset", "2,54", true, "1016", line_menu_typed},
      {"scansensorxoffset", "10.16", true, "4064", &zel::mark_length_units},
      {"scansensorxoffset", "4", false, "4064", &zel::mark_length_units},
      {"jog", "0.25", false, "254", joystick},
      {"jog", "0.635", true, "254", joystick},
  };
  // Typing back runs through both paths: wire_text from the catalogue and the window's own parser,
  // with the same count expected from each.
  for (const Typed& c : typed) {
    SCOPED_TRACE(std::string(c.variable) + " " + c.typed + (c.metric ? " cm" : " inch"));
    const auto* v = find_variable(c.variable);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(zel::wire_text(*v, c.typed, c.metric), std::optional<std::string>(c.wire));
    if (c.window) {
      EXPECT_EQ(std::to_string(c.window(c.typed, c.metric)), c.wire);
    }
  }
  // The unit each window names beside a length, and zelctl's name for it.
  EXPECT_STREQ(zel::length_unit_label(false), "Inches");
  EXPECT_STREQ(zel::length_unit_label(true), "cm");
  EXPECT_STREQ(zel::length_unit_name(false), "inch");
  EXPECT_STREQ(zel::length_unit_name(true), "cm");
}
