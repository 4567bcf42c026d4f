// Settings and calibration files: the INI text, names and values, and the four operations
// against the simulated cutter on a real pseudo-terminal, checked by the commands it received,
// the files written and what the cutter holds afterwards.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "file_operation_fixture.h"
#include "panels/catalogue.h"
#include "panels/eerom_file.h"
#include "platform/event_pump.h"
#include "panels/settings_files.h"
#include "temp_home.h"
#include "sim_cutter.h"
#include "helpers.h"

using namespace std::chrono_literals;
using zel::test::esc;
using zel::test::RecordedProgress;
using SimCutter = zel::test::LinkedSimCutter;

namespace {

// Only "/" is put between the temporary home and the name, and no extension is added, so the tests
// can check which name an operation really writes.
std::string home_file(const std::string& name) { return (zel::test::temp_home() + "/").toStdString() + name; }

// The bytes are written as given, so CR LF, bare LF and embedded control characters reach the file
// unchanged. A failed ASSERT here returns from this helper only, and the calling test goes on.
void write_file(const std::string& path, const std::string& bytes) {
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// An unreadable or absent file gives "<missing>", so it can never compare equal to an empty file
// or to expected INI text.
std::string file_text(const std::string& path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "<missing>";
}

// Sends `command` (ESC "." form without the colon) straight into the cutter, as its own panel would.
void on_cutter(SimCutter& cutter, const std::string& command) { cutter.model->feed(esc(command) + ":"); }

// Commands sent without waiting for a reply may still be on their way when an operation returns.
bool wait_for_commands(const SimCutter& cutter, size_t n) {
  // Three seconds bounds the wait, so a command that never comes fails the check instead of
  // hanging the test.
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (cutter.all().size() < n && std::chrono::steady_clock::now() < end) zel::pump_events_for(10ms);
  // Only the count is checked here; the caller then compares the commands themselves.
  return cutter.all().size() >= n;
}

// Eight values, 0 and then k/7 up to 1: the start plus seven steps of progress.
std::vector<double> sevenths() {
  std::vector<double> f;
  for (int k = 0; k <= 7; ++k) f.push_back(k / 7.0);
  return f;
}

}  // namespace

// ----- INI text, names, values -------------------------------------------------------------------

TEST(IniText, NamesMatchWithoutCaseAndTheFirstCounts) {
  // The text mixes CR LF and bare LF, has a comment line, a key before any section, blanks around
  // a key and its value, a repeated key, an empty value and a repeated section, so each rule is
  // checked in one parse.
  const auto ini = zel::IniText::parse(
      "; a comment\nstray=1\r\n[Common]\r\n  JOG = 25 \r\njog=99\r\nempty=\r\n[common]\r\njoyslew=7\r\n"
      "[Line Sensor]\nsensor size=12\n");
  EXPECT_EQ(ini.value("common", "jog"), "25");
  // An empty value is present as "", which is not the same as an absent key (nullopt).
  EXPECT_EQ(ini.value("COMMON", "Empty"), "");
  EXPECT_EQ(ini.value("Common", "joyslew"), std::nullopt) << "a repeated section adds nothing";
  EXPECT_EQ(ini.value("line sensor", "SENSOR SIZE"), "12");
  // "stray" comes before any section heading, so it belongs to no section, not even the first one.
  EXPECT_EQ(ini.value("Common", "stray"), std::nullopt);
  EXPECT_FALSE(ini.has_section("Setting3"));

  // Section and key names are matched without case. The first spelling is kept, and a repeated key
  // replaces the value in place, so "xval=5" stays first in its section under the name "common".
  zel::IniText out;
  out.set("common", "xval", "1");
  out.set("line sensor", "sensor size", "-3");
  out.set("COMMON", "yval", "2");
  out.set("common", "XVAL", "5");
  // Output always uses CR LF and puts one blank line between sections.
  EXPECT_EQ(out.text(), "[common]\r\nxval=5\r\nyval=2\r\n\r\n[line sensor]\r\nsensor size=-3\r\n");
}

TEST(SettingsFileNames, IniIsAppendedOnlyWhenMissingInAnyCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/cutter", "/tmp/cutter.ini"}, {"/tmp/cutter.ini", "/tmp/cutter.ini"}, {"/tmp/CUTTER.INI", "/tmp/CUTTER.INI"},
      {"a.iNi", "a.iNi"},                 {"a.ini.bak", "a.ini.bak.ini"},         {"a.in", "a.in.ini"},
      {"ini", "ini.ini"},                 {".ini", ".ini"},                       {"a_ini", "a_ini.ini"}};
  // ".ini" is looked for only at the very end and in any case. "a.ini.bak", "a.in", "ini" and
  // "a_ini" all get the extension added; ".ini" on its own is kept.
  for (const auto& [name, saved] : cases) EXPECT_EQ(zel::settings_file_name(name), saved) << name;
}

TEST(SettingsFileValues, ControlCharactersColonAndSemicolonAreNotSent) {
  // Commas, blanks, an empty value and bytes above 127 may be sent.
  for (const char* ok : {"250", "", "on", "-1,5", "Rotate 180", "\xe9t\xe9"}) EXPECT_FALSE(zel::unsendable_reason(ok)) << ok;
  // std::string("1\0", 2) keeps the NUL byte, which a plain C string would cut off. Semicolon,
  // colon, tab, DEL, NUL and ESC are each refused.
  for (const std::string& bad : {std::string("4;5"), std::string("12:"), std::string("a\tb"), std::string("x\x7f"),
                                std::string("1\0", 2), std::string("\x1b.r")})
    EXPECT_TRUE(zel::unsendable_reason(bad)) << bad;
}

// ----- save and load settings --------------------------------------------------------------------

TEST(SaveSettings, EveryKeyInSevenStepsAndTheCutterBackOnItsSetting) {
  SimCutter cutter;
  // Six stored settings that differ, and the operator working on setting 3.
  for (int n = 1; n <= 6; ++n) {
    // Each stored setting n gets its own force, 100n+7 (107, 207 … 607), so the file shows which
    // setting each section came from.
    on_cutter(cutter, "cloadsetup;" + std::to_string(n));
    on_cutter(cutter, "wforce;" + std::to_string(100 * n + 7));
    on_cutter(cutter, "wsetting;" + std::to_string(n));
  }
  // This leaves the operator on setting 3, whose force is 307; the save must return here.
  on_cutter(cutter, "cloadsetup;3");
  cutter.model->set_variable("jog", "");          // an empty reply still gives a "Common" key ...
  cutter.model->set_variable("linepercent", "");  // ... but no key in the other sections
  // The old file is named with ".ini", while the save is given "cutter" without it, so saving must
  // replace this file.
  const std::string old_file = home_file("cutter.ini");
  write_file(old_file, "old");

  zel::TVariableAccess access;
  RecordedProgress progress;
  const uint64_t mark = cutter.mark();
  const zel::OperationResult r = zel::Tsaveset(access).save_settings(home_file("cutter"), progress);
  ASSERT_TRUE(r.complete()) << r.message;
  EXPECT_EQ(r.path, old_file);

  // An empty reply is asked for three times in all.
  std::vector<std::string> commands;
  // The expected order is: the Common keys, then the line sensor keys (an empty reply is retried,
  // three tries in all), then "vsetting" to learn the current setting, then for each of the six
  // settings a load followed by its keys, and at the end a reload of the setting that was current.
  for (const auto& k : zel::common_keys()) commands.insert(commands.end(), k == "jog" ? 3 : 1, esc("v" + k));
  for (const auto& k : zel::line_sensor_keys()) commands.insert(commands.end(), k == "linepercent" ? 3 : 1, esc("v" + k));
  commands.push_back(esc("vsetting"));
  for (int n = 1; n <= 6; ++n) {
    commands.push_back(esc("cloadsetup;" + std::to_string(n)));
    for (const auto& k : zel::setting_keys()) commands.push_back(esc("v" + k));
  }
  commands.push_back(esc("cloadsetup;3"));
  EXPECT_EQ(cutter.since(mark), commands);

  EXPECT_EQ(progress.captions, std::vector<std::string>{"Save Settings Progress"});
  // Progress is reported at the start and after each of the seven steps: eight fractions in all.
  EXPECT_EQ(progress.fractions, sevenths());
  EXPECT_EQ(progress.hides, 1);

  const auto values = zel::sim::CutterModel::default_variables();
  std::string expected = "[Common]\r\n";
  // "jog" is written with an empty value, but the empty "linepercent" below is left out of its
  // section altogether.
  for (const auto& k : zel::common_keys()) expected += k + "=" + (k == "jog" ? "" : values.at(k)) + "\r\n";
  expected += "\r\n[LineSensor]\r\n";
  for (const auto& k : zel::line_sensor_keys())
    if (k != "linepercent") expected += k + "=" + values.at(k) + "\r\n";
  for (int n = 1; n <= 6; ++n) {
    expected += "\r\n[Setting" + std::to_string(n) + "]\r\n";
    for (const auto& k : zel::setting_keys())
      expected += k + "=" + (k == "force" ? std::to_string(100 * n + 7) : values.at(k)) + "\r\n";
  }
  EXPECT_EQ(file_text(old_file), expected);
  // This pins the first Common keys to a fixed order that does not come from common_keys().
  // rfind(…, 0) == 0 is a prefix test.
  EXPECT_EQ(file_text(old_file).rfind("[Common]\r\njoyslew=48\r\njog=\r\nrubberbackupmultiplier=20\r\n", 0), 0u);

  EXPECT_EQ(cutter.model->variable("setting"), "3");
  // 307 shows that setting 3 was really loaded again, not only named.
  EXPECT_EQ(cutter.model->variable("force"), "307");
  EXPECT_EQ(access.link()->timeout(), 1000ms) << "the time-out the reads of the settings use is left behind";
}

TEST(SaveSettings, CancelledMidwayKeepsTheOldFileAndPutsTheSettingBack) {
  SimCutter cutter;
  on_cutter(cutter, "cloadsetup;1");
  const std::string path = home_file("keep.INI");
  write_file(path, "[Common]\r\njog=1\r\n");
  zel::TVariableAccess access;
  RecordedProgress progress;
  // Stops once the second stored setting has been read.
  progress.cancel = [](const RecordedProgress& p) { return p.fractions.size() >= 4; };
  const zel::OperationResult r = zel::Tsaveset(access).save_settings(path, progress);
  EXPECT_EQ(r.outcome, zel::OperationResult::Outcome::cancelled);
  // The old file keeps its bytes, so a cancelled save never leaves a partial file behind.
  EXPECT_EQ(file_text(path), "[Common]\r\njog=1\r\n");
  // "keep.INI" already ends in ".ini" in another case, so no "keep.INI.ini" may appear either.
  EXPECT_EQ(QDir(zel::test::temp_home()).entryList(QDir::Files), QStringList{"keep.INI"}) << "no temporary file left";
  const auto all = cutter.all();
  EXPECT_EQ(all.back(), esc("cloadsetup;1"));
  EXPECT_EQ(all[all.size() - 2], esc("v" + zel::setting_keys().back())) << "setting 3 was never loaded";
  EXPECT_EQ(cutter.model->variable("setting"), "1");
  EXPECT_EQ(progress.hides, 1);
}

TEST(SaveSettings, AKeyTheCutterNeverAnswersIsNamed) {
  SimCutter cutter;
  cutter.model->set_silent("stencilforce", true);
  zel::TVariableAccess access;
  // A short time-out keeps the three unanswered tries quick.
  access.link()->set_timeout(100ms);
  RecordedProgress progress;
  const std::string path = home_file("s.ini");
  const zel::OperationResult r = zel::Tsaveset(access).save_settings(path, progress);
  EXPECT_EQ(r.outcome, zel::OperationResult::Outcome::done);
  ASSERT_EQ(r.problems.size(), 1u);
  // Problems are named "section key: reason".
  EXPECT_EQ(r.problems[0], "Common stencilforce: no answer from the cutter (Timeout)");
  // The unanswered key is still saved, with an empty value.
  EXPECT_NE(file_text(path).find("\r\nstencilforce=\r\n"), std::string::npos);
  int tries = 0;
  // Each bool match adds 0 or 1.
  for (const auto& c : cutter.all()) tries += c == esc("vstencilforce");
  EXPECT_EQ(tries, 3);
}

TEST(LoadSettings, EverySettingStepEndsWithTheStoreCommandAndBadValuesAreNotSent) {
  SimCutter cutter;
  const std::string path = home_file("load.ini");
  // Section names and key names differ in case from the catalogue. "target" holds ";",
  // "linelength" holds byte 1, and "joyslew" is empty, so none of these three may be sent.
  write_file(path,
             "[common]\r\nJOG=25\r\njoyslew=\r\nstencilforce=700\r\n\r\n"
             "[LineSensor]\nscanlength=500\ntarget=4;5\nlinelength=1\x01\n"
             "[Setting1]\nmode=draw\nforce=111\n"
             "[Setting2]\nforce=222\n"
             "[setting4]\r\nforce=444\r\n");
  zel::TVariableAccess access;
  RecordedProgress progress;
  const uint64_t mark = cutter.mark();
  const zel::OperationResult r = zel::Tsaveset(access).load_settings(path, progress);
  EXPECT_EQ(r.outcome, zel::OperationResult::Outcome::done);
  // Problems leave the outcome "done" without making the result complete.
  EXPECT_FALSE(r.complete());
  // The expected problems come in an order that is not the order of the file, which has "target"
  // first.
  ASSERT_EQ(r.problems.size(), 2u);
  EXPECT_EQ(r.problems[0], "LineSensor linelength: value not sent, it holds the control character 1");
  EXPECT_EQ(r.problems[1], "LineSensor target: value not sent, it holds \";\"");

  // Keys go out in the catalogue's spelling (JOG becomes "jog"). Setting 1 writes force before
  // mode, the reverse of the file. Every setting from 1 to 6 ends with "wsetting;n", including
  // those with no section in the file.
  EXPECT_EQ(cutter.since(mark),
            (std::vector<std::string>{esc("wjog;25"), esc("wstencilforce;700"), esc("wscanlength;500"),
                                      esc("wforce;111"), esc("wmode;draw"), esc("wsetting;1"), esc("wforce;222"),
                                      esc("wsetting;2"), esc("wsetting;3"), esc("wforce;444"), esc("wsetting;4"),
                                      esc("wsetting;5"), esc("wsetting;6")}));
  EXPECT_EQ(progress.captions, std::vector<std::string>{"Load Settings Progress"});
  EXPECT_EQ(progress.fractions, sevenths());
  EXPECT_EQ(progress.hides, 1);
  EXPECT_EQ(access.link()->timeout(), 20000ms) << "the store command's time-out is left behind";

  // Setting 3 had no section: it stored the values then current, those loaded for setting 2.
  on_cutter(cutter, "cloadsetup;3");
  // Setting 3 had no section, so it holds setting 2's force and setting 1's mode, which were still
  // current when it was stored.
  EXPECT_EQ(cutter.model->variable("force"), "222");
  EXPECT_EQ(cutter.model->variable("mode"), "draw");
}

TEST(SettingsFiles, APortThatWillNotOpenEndsEachOperationAtOnce) {
  zel::TLinkHost host;
  // This path is a file name in the temporary home that is never created, so opening the port must
  // fail.
  host.port_name = home_file("no-such-tty");
  zel::TVariableAccess access;
  RecordedProgress progress;
  zel::Tsaveset saveset(access);
  write_file(home_file("in.ini"), "[Common]\njog=3\n[line sensor]\nsensor size=1\n");
  // A braced list evaluates its elements left to right, so the five operations run in the order
  // written, each before the loop starts.
  for (const zel::OperationResult& r :
       {saveset.save_settings(home_file("out"), progress), saveset.load_settings(home_file("in.ini"), progress),
        saveset.save_calibration(home_file("cal")), saveset.restore_calibration(home_file("in.ini")),
        zel::save_eerom(access, home_file("eerom.dat"), progress)}) {
    EXPECT_EQ(r.outcome, zel::OperationResult::Outcome::failed);
    EXPECT_EQ(r.message, "No link to the cutter could be opened");
    EXPECT_TRUE(r.problems.empty());
  }
  // A failed save creates no file at all.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(home_file("out.ini"))));
}

TEST(LoadSettings, AFileThatCannotBeReadSendsNothing) {
  SimCutter cutter;
  zel::TVariableAccess access;
  RecordedProgress progress;
  const zel::OperationResult r = zel::Tsaveset(access).load_settings(home_file("missing.ini"), progress);
  EXPECT_EQ(r.outcome, zel::OperationResult::Outcome::failed);
  // The message names the file that could not be read, and nothing is sent to the cutter.
  EXPECT_NE(r.message.find("missing.ini"), std::string::npos) << r.message;
  EXPECT_TRUE(cutter.all().empty());
  EXPECT_EQ(progress.hides, 1);
}

// ----- calibration -------------------------------------------------------------------------------

TEST(SaveCalibration, TheConstantsAndTheLineSensorInTheFileFormat) {
  SimCutter cutter;
  // These are the two constants the file must record as xval and yval.
  cutter.model->set_calibration(300000, 200000);
  cutter.model->set_variable("sensorsize", "12,-7");
  cutter.model->set_variable("scansensorxoffset", "100");
  cutter.model->set_variable("scansensoryoffset", "-200");
  zel::TVariableAccess access;
  const zel::OperationResult r = zel::Tsaveset(access).save_calibration(home_file("cal"));
  ASSERT_TRUE(r.complete()) << r.message;
  // This file uses the section names "common" and "line sensor" with a space, not the settings
  // file's "Common" and "LineSensor". "sensorsize" is split into two keys.
  EXPECT_EQ(file_text(home_file("cal.ini")),
            "[common]\r\nxval=300000\r\nyval=200000\r\n\r\n[line sensor]\r\nsensor size=12\r\ny sensor size=-7\r\n"
            "sensor offset x=100\r\nsensor offset y=-200\r\n");
  std::vector<std::string> expected;
  // Each constant is read as four cells at even steps from a base address, the first base before
  // the second. The offsets are then read twice.
  for (uint32_t a : {1610612764u, 1610612740u})
    for (uint32_t k = 0; k < 4; ++k) expected.push_back(esc("cd;0;" + std::to_string(a + 2 * k)));
  for (const char* c : {"vsensorsize", "vscansensorxoffset", "vscansensoryoffset", "vscansensorxoffset",
                        "vscansensoryoffset"})
    expected.push_back(esc(c));
  EXPECT_EQ(cutter.all(), expected);
}

TEST(SaveCalibration, ConstantsThatCannotBeReadWriteNoFile) {
  SimCutter cutter;
  auto faults = cutter.model->faults();
  // This silences the third cell of the second block, so the second constant can never be read
  // whole.
  faults.silent_cells.insert(1610612740u + 4);
  cutter.model->set_faults(faults);
  zel::TVariableAccess access;
  access.link()->set_timeout(100ms);
  write_file(home_file("cal.ini"), "previous");
  const zel::OperationResult r = zel::Tsaveset(access).save_calibration(home_file("cal.ini"));
  EXPECT_EQ(r.outcome, zel::OperationResult::Outcome::failed);
  EXPECT_EQ(r.message, "unable to read calibration constants: no answer from the cutter (Timeout)");
  // A failed read leaves the previous file untouched.
  EXPECT_EQ(file_text(home_file("cal.ini")), "previous");
}

TEST(RestoreCalibration, LineSensorFirstThenTheConstantsWithinTwentyPercent) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> writes;  // line sensor writes expected before the constant reads
    std::string calibrate;           // the calibrate command, empty when none is sent
    std::string message;
  };
  // Case 1: 330000 against 300000 is +10 % and 190000 against 200000 is −5 %, so it passes. The
  // size 60 is limited to 50 and used for y too, and the x offset 5000 is limited to 4064. Case 2:
  // 375000 is +25 %, refused only after the line sensor was written. Case 4 has no xval, so 0 is
  // compared with 300000.
  const Case cases[] = {
      {"within 20 %, sizes and offsets limited, y size from x",
       "[common]\nxval=330000\nyval=190000\n[line sensor]\nsensor size=60\nsensor offset x=5000\nsensor offset y=-5\n",
       {esc("wsensorsize;50;50"), esc("wscansensorxoffset;4064"), esc("wscansensoryoffset;-5")},
       esc("ccalibrate;330000;300000;190000;200000"),
       ""},
      {"25 % refused after the line sensor was written",
       "[common]\r\nxval=375000\r\nyval=200000\r\n[line sensor]\r\nsensor size=3\r\ny sensor size=4\r\n"
       "sensor offset x=10\r\nsensor offset y=20\r\n",
       {esc("wsensorsize;3;4"), esc("wscansensorxoffset;10"), esc("wscansensoryoffset;20")},
       "",
       "calibration change > 20%"},
      {"only the sensor size: no line sensor value", "[common]\nxval=300000\nyval=200000\n[line sensor]\nsensor size=3\n",
       {}, esc("ccalibrate;300000;300000;200000;200000"), ""},
      {"a settings file compares with 0", "[Common]\njog=10\n", {}, "", "calibration change > 20%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimCutter cutter;
    cutter.model->set_calibration(300000, 200000);
    write_file(home_file("r.ini"), c.file);
    zel::TVariableAccess access;
    const zel::OperationResult r = zel::Tsaveset(access).restore_calibration(home_file("r.ini"));
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.complete(), c.message.empty());
    std::vector<std::string> expected = c.writes;
    // The constants are read in every case, refused or not.
    for (uint32_t a : {1610612764u, 1610612740u})
      for (uint32_t k = 0; k < 4; ++k) expected.push_back(esc("cd;0;" + std::to_string(a + 2 * k)));
    if (!c.calibrate.empty()) {
      // The calibrate command carries the new x, the old x, the new y and the old y, and is
      // followed by two commands that get no reply.
      expected.push_back(c.calibrate);
      expected.push_back(esc("e"));
      expected.push_back(esc("r"));
    }
    // These last commands may still be in flight when the restore returns.
    EXPECT_TRUE(wait_for_commands(cutter, expected.size())) << "the last commands go out without a reply";
    EXPECT_EQ(cutter.all(), expected);
    if (c.calibrate == esc("ccalibrate;330000;300000;190000;200000")) {
      EXPECT_EQ(cutter.model->calibration_x(), 330000u);
      EXPECT_EQ(cutter.model->calibration_y(), 190000u);
    }
  }
}

TEST(RestoreCalibration, ACutterWithoutConstantsIsNotCalibrated) {
  SimCutter cutter;
  cutter.model->set_calibration(0, 200000);
  write_file(home_file("r.ini"), "[common]\nxval=0\nyval=200000\n");
  zel::TVariableAccess access;
  const zel::OperationResult r = zel::Tsaveset(access).restore_calibration(home_file("r.ini"));
  EXPECT_EQ(r.outcome, zel::OperationResult::Outcome::failed);
  EXPECT_EQ(r.message, "unable to read calibration constants");
  // A zero constant stops the restore after the reads: only "cd;0;" commands are sent and nothing
  // is written.
  for (const auto& c : cutter.all()) EXPECT_EQ(c.rfind(esc("cd;0;"), 0), 0u) << c;
}
