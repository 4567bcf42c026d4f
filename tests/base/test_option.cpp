/*
 * Tests of the program settings. Toption reads each value from a user-scope INI file through
 * QSettings when it is constructed, checks each value on its own, and falls back to that value's
 * default when a value is unusable. save() writes the settings back, and it writes one profile
 * file per material into the configured directory. A material value is text holding a draw speed
 * and velocity/force pairs, which parse_material_value and material_value_text read and write.
 * draw_speeds runs one index ahead of materials. The screen-position helpers read, write and clamp
 * stored window rectangles against a screen size.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <functional>

#include "base/option.h"
#include "file_size_limit.h"
#include "platform/dialogs.h"
#include "base/screen_position.h"
#include "shell/screen_position_widget.h"
#include "temp_home.h"

namespace zel {
namespace {

// Opens the same INI file that Toption reads, so a test can plant values before constructing one.
// QSettings writes the values out when this object is destroyed, which is why the tests fill it
// inside an inner block.
QSettings store() { return QSettings(Toption::settings_file(), QSettings::IniFormat); }

// Gives "<missing>" when the file cannot be opened, so an absent file never matches the expected
// bytes.
QByteArray file_bytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll();
}

// Velocities are compared exactly and forces with EXPECT_DOUBLE_EQ, within 4 ULP, so parsed
// decimals such as 20.5 match their literals. The ASSERT only returns from this helper when the
// sizes differ.
void expect_points(const TVelocityTable& actual, const TVelocityTable& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].velocity, expected[i].velocity) << "point " << i;
    EXPECT_DOUBLE_EQ(actual[i].force, expected[i].force) << "point " << i;
  }
}

// Both built-in materials start with this table and a draw speed of 10, as the first test checks.
const TVelocityTable kBuiltinPoints{{1, 50.0}, {30, 45.0}};

TEST(Toption, EmptyStoreGivesDefaults) {
  Toption o;
  EXPECT_EQ(o.port, "com1");
  EXPECT_EQ(o.baud, 9600);
  EXPECT_EQ(o.data_bits, 8);
  EXPECT_EQ(o.parity, 0);
  EXPECT_EQ(o.stop_bits, 0);
  EXPECT_EQ(o.font_size, 10);
  EXPECT_EQ(o.units, 0);
  EXPECT_FALSE(o.metric());
  EXPECT_FALSE(o.advanced);
  EXPECT_FALSE(o.log);
  EXPECT_EQ(o.dynamic_left, 40);
  EXPECT_EQ(o.dynamic_top, 40);
  EXPECT_EQ(o.jog_distance, 100);
  EXPECT_EQ(o.joy_slew, 24);
  EXPECT_EQ(o.main_rect, QRect(0, 0, 640, 480));
  EXPECT_EQ(o.job_rect, QRect(0, 0, 503, 329));
  EXPECT_EQ(o.joy_rect, QRect(0, 0, 308, 160));
  EXPECT_GT(o.one_ms, 0);

  // Every folder lies in the test's own data home, and "Directory" exists for the log.
  const QString data_home = test::temp_home() + "/data/";
  EXPECT_TRUE(o.directory.startsWith(data_home)) << o.directory.toStdString();
  EXPECT_TRUE(o.directory.endsWith('/'));
  EXPECT_TRUE(QDir(o.directory).exists());
  EXPECT_EQ(o.directory, Toption::default_directory());
  EXPECT_EQ(o.firmware_directory, o.directory + "firmware/");
  EXPECT_EQ(o.hpgl_directory, o.directory + "sample/");

  // Ports are numbered from 1, and port n defaults to /dev/ttyUSB(n-1). Numbers 0 and 9 lie
  // outside the ports and give an empty string.
  EXPECT_EQ(o.com_device(1), "/dev/ttyUSB0");
  EXPECT_EQ(o.com_device(8), "/dev/ttyUSB7");
  EXPECT_EQ(o.com_device(0), "");
  EXPECT_EQ(o.com_device(9), "");

  ASSERT_EQ(o.materials.size(), 2u);
  EXPECT_EQ(o.materials[0].name, "Kapton");
  EXPECT_EQ(o.materials[1].name, "Window Tint");
  for (size_t i = 0; i < 2; ++i) {
    expect_points(o.materials[i].points, kBuiltinPoints);
    EXPECT_EQ(o.material_draw_speed(i), 10);
  }
}

// The store is the file QSettings picks for INI format in user scope under the program's
// organization and application names, inside the test's config home.
TEST(Toption, StoreIsTheUserScopeIniFile) {
  EXPECT_TRUE(Toption::settings_file().startsWith(test::temp_home() + "/config/"));
  QSettings user_scope(QSettings::IniFormat, QSettings::UserScope, "Harlo Quenby Systems", "Zel Vuduvo Dodud");
  EXPECT_EQ(Toption::settings_file(), user_scope.fileName());
}

// name is the key written to the store, stored is the value written under it, member reads the
// Toption field it loads into, and expected is the value after checking.
struct CheckCase {
  const char* name;
  QVariant stored;
  std::function<QVariant(const Toption&)> member;
  QVariant expected;
};

TEST(Toption, StoredValuesAreCheckedOneByOne) {
  // A Data Bits value of 7 reads back as 8. Parity 3 or -1 and stop bits 3 fall back to 0. A baud
  // that is not a number and a font size that is not whole take their defaults. A list given as
  // the port gives the default port, and a directory gains a trailing slash. A backslash drive
  // path is not taken as the directory, which leaves the default directory.
  const std::vector<CheckCase> cases = {
      {"Data Bits", 7, [](const Toption& o) { return o.data_bits; }, 8},
      {"Parity", 2, [](const Toption& o) { return o.parity; }, 2},
      {"Parity", 3, [](const Toption& o) { return o.parity; }, 0},
      {"Parity", -1, [](const Toption& o) { return o.parity; }, 0},
      {"Stop Bits", 3, [](const Toption& o) { return o.stop_bits; }, 0},
      {"Stop Bits", 1, [](const Toption& o) { return o.stop_bits; }, 1},
      {"Units", 2, [](const Toption& o) { return o.units; }, 0},
      {"Units", 1, [](const Toption& o) { return o.units; }, 1},
      {"Baud", "fast", [](const Toption& o) { return o.baud; }, 9600},
      {"Baud", 19200, [](const Toption& o) { return o.baud; }, 19200},
      {"Font Size", "12.5", [](const Toption& o) { return o.font_size; }, 10},
      {"Advanced", 1, [](const Toption& o) { return o.advanced; }, true},
      {"Advanced", "yes", [](const Toption& o) { return o.advanced; }, false},
      {"Local Echo", "true", [](const Toption& o) { return o.local_echo; }, true},
      {"OneMS", 1234, [](const Toption& o) { return o.one_ms; }, 1234},
      {"Port", "Lan127.0.0.1", [](const Toption& o) { return o.port; }, "Lan127.0.0.1"},
      {"Port", QStringList{"com2", "com3"}, [](const Toption& o) { return o.port; }, "com1"},
      {"Directory", "/srv/cut", [](const Toption& o) { return o.directory; }, "/srv/cut/"},
      {"Directory", "/srv/cut/", [](const Toption& o) { return o.directory; }, "/srv/cut/"},
      {"Directory", "c:\\Program Files\\Harlo Quenby\\ZelVuduvo\\", [](const Toption& o) { return o.directory; },
       Toption::default_directory()},
      {"Hpgl Directory", "/srv/jobs/last.plt", [](const Toption& o) { return o.hpgl_directory; },
       "/srv/jobs/last.plt"},
      {"Com3 Device", "/dev/ttyS2", [](const Toption& o) { return o.com_device(3); }, "/dev/ttyS2"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.stored.toString().toStdString());
    {
      QSettings s = store();
      // clear() empties the whole store, so each case sees only its own key and the neighbour.
      s.clear();
      s.setValue(c.name, c.stored);
      // A neighbour that must not be disturbed by a bad value.
      s.setValue("Font Size", c.name == std::string("Font Size") ? c.stored : QVariant(14));
    }
    Toption o;
    EXPECT_EQ(c.member(o), c.expected);
    // In the Font Size cases the neighbour is the value under test, so 14 is checked only for the
    // other cases.
    if (c.name != std::string("Font Size")) {
      EXPECT_EQ(o.font_size, 14);
    }
  }
}

TEST(Toption, SaveAndLoadRoundTrip) {
  Toption o;
  o.advanced = true;
  o.baud = 38400;
  o.character_log = true;
  o.directory = test::temp_home() + "/work/";
  o.dynamic_left = 11;
  o.dynamic_top = 12;
  o.firmware_directory = "/srv/fw/v2.hex";
  o.font_size = 13;
  // The comma checks that a path containing one comes back as a single string, not as the list an
  // unquoted comma gives (see HandEditedStoreIsRead).
  o.hpgl_directory = "/srv/jobs/a, b.plt";
  o.job_rect = QRect(5, 6, 100, 90);
  o.jog_distance = 250;
  o.joy_rect = QRect(7, 8, 200, 120);
  o.jog_slew = true;
  o.joy_slew = 30;
  o.local_echo = true;
  o.log = true;
  o.one_ms = 4321;
  o.main_rect = QRect(20, 30, 500, 400);
  o.parity = 2;
  o.port = "Lan127.0.0.1:2323";
  o.stop_bits = 2;
  o.units = 1;
  o.set_com_device(2, "/dev/ttyACM0");
  ASSERT_TRUE(o.save());

  // A second Toption built from the same store must read back every member the first one saved.
  // units 1 reads back as metric().
  Toption r;
  EXPECT_TRUE(r.advanced);
  EXPECT_EQ(r.baud, 38400);
  EXPECT_TRUE(r.character_log);
  EXPECT_EQ(r.directory, o.directory);
  EXPECT_EQ(r.dynamic_left, 11);
  EXPECT_EQ(r.dynamic_top, 12);
  EXPECT_EQ(r.firmware_directory, "/srv/fw/v2.hex");
  EXPECT_EQ(r.font_size, 13);
  EXPECT_EQ(r.hpgl_directory, "/srv/jobs/a, b.plt");
  EXPECT_EQ(r.job_rect, QRect(5, 6, 100, 90));
  EXPECT_EQ(r.jog_distance, 250);
  EXPECT_EQ(r.joy_rect, QRect(7, 8, 200, 120));
  EXPECT_TRUE(r.jog_slew);
  EXPECT_EQ(r.joy_slew, 30);
  EXPECT_TRUE(r.local_echo);
  EXPECT_TRUE(r.log);
  EXPECT_EQ(r.one_ms, 4321);
  EXPECT_EQ(r.main_rect, QRect(20, 30, 500, 400));
  EXPECT_EQ(r.parity, 2);
  EXPECT_EQ(r.port, "Lan127.0.0.1:2323");
  EXPECT_EQ(r.stop_bits, 2);
  EXPECT_TRUE(r.metric());
  EXPECT_EQ(r.com_device(2), "/dev/ttyACM0");
  EXPECT_EQ(r.com_device(1), "/dev/ttyUSB0");

  // Switches as 0/1 and integers as plain integers, under the stored value names.
  const QByteArray ini = file_bytes(Toption::settings_file());
  // QSettings writes spaces in keys as %20, hence "Jog%20Slew". "Left" and "Job%20Width" show that
  // each rectangle is stored as separate edge values under an optional prefix.
  for (const char* line : {"Advanced=1", "Jog%20Slew=1", "Baud=38400", "Left=20", "Job%20Width=100", "OneMS=4321"})
    EXPECT_TRUE(ini.contains(line)) << line << "\n" << ini.toStdString();
}

// program_settings() gives the same object on every call. It carries the stored Baud, and changes
// made through it are seen by later calls.
TEST(Toption, ProgramSettingsIsOneLoadedObject) {
  {
    QSettings s = store();
    s.setValue("Baud", 2400);
  }
  Toption& a = program_settings();
  EXPECT_EQ(a.baud, 2400);
  a.baud = 4800;
  EXPECT_EQ(&program_settings(), &a);
  EXPECT_EQ(program_settings().baud, 4800);
}

struct MaterialTextCase {
  const char* text;
  int draw_speed;
  TVelocityTable points;
};

TEST(MaterialValue, ParsesBothForms) {
  QString twenty_one;
  // This builds 21 pairs, v and v + 0.5 for v from 1 to 21. Only the first 20 are expected back.
  for (int v = 1; v <= 21; ++v) twenty_one += QString("%1,%2,").arg(v).arg(v + 0.5);
  TVelocityTable twenty;
  for (int v = 1; v <= 20; ++v) twenty.push_back({v, v + 0.5});

  // The bare old form takes draw speed 10. A force above 99.9 or below 0 is clamped, and a
  // velocity with no force after it is dropped. A velocity that is not a number reads as 0, and
  // the list ends at a second colon.
  const std::vector<MaterialTextCase> cases = {
      {"10:1,50.0,30,45.0,", 10, {{1, 50.0}, {30, 45.0}}},
      {"25:5,20.5,x,", 25, {{5, 20.5}}},
      {"1,50,30,45", 10, {{1, 50.0}, {30, 45.0}}},
      {"3:1,120,2,-5,", 3, {{1, 99.9}, {2, 0.0}}},
      {"7:1,50.0,:2,60.0,", 7, {{1, 50.0}}},
      {"7:q,12,", 7, {{0, 12.0}}},
      {"12:", 12, {}},
      {"", 10, {}},
  };
  for (const MaterialTextCase& c : cases) {
    SCOPED_TRACE(c.text);
    const TMaterialValue v = parse_material_value(c.text);
    EXPECT_EQ(v.draw_speed, c.draw_speed);
    expect_points(v.points, c.points);
  }
  SCOPED_TRACE("21 points");
  const TMaterialValue v = parse_material_value("15:" + twenty_one);
  EXPECT_EQ(v.draw_speed, 15);
  expect_points(v.points, twenty);
}

TEST(MaterialValue, Text) {
  // Forces are clamped as in parsing and written with one decimal, so 20.46 becomes 20.5, and
  // every velocity and force is followed by a comma.
  EXPECT_EQ(material_value_text(10, kBuiltinPoints), "10:1,50.0,30,45.0,");
  EXPECT_EQ(material_value_text(25, {{5, 120.0}, {6, -3.0}, {7, 20.46}}), "25:5,99.9,6,0.0,7,20.5,");

}

TEST(MaterialValue, ProfileFileNames) {
  EXPECT_EQ(profile_file_name("a/b:c"), "a_b_c.fp");
  EXPECT_EQ(profile_file_name("\\/:*?<>|"), "________.fp");
  EXPECT_EQ(profile_file_name("Window Tint"), "Window Tint.fp");
}

// save() writes one .fp file per material and puts each draw speed and its pairs into the
// Materials group. A material with no points gets a profile file but no store entry, so it is not
// found after reloading.
TEST(Materials, SavedMaterialsSurviveANewToption) {
  Toption o;
  o.directory = test::temp_home() + "/profiles/";
  const int kapton = o.find_material("Kapton");
  ASSERT_GE(kapton, 0);
  o.materials[size_t(kapton)].points = {{10, 33.3}};
  o.set_material_draw_speed(size_t(kapton), 40);
  o.materials.push_back({"a/b:c", {{1, 50.0}, {30, 120.0}}});
  o.set_material_draw_speed(o.materials.size() - 1, 25);
  o.materials.push_back({"Empty", {}});
  ASSERT_TRUE(o.save());

  // Profile files hold the table command and nothing else.
  EXPECT_EQ(file_bytes(o.directory + "a_b_c.fp"), QByteArray("\x1b.wdynamicforce;2;1;500;30;999;:"));
  EXPECT_EQ(file_bytes(o.directory + "Kapton.fp"), QByteArray("\x1b.wdynamicforce;1;10;333;:"));
  EXPECT_EQ(file_bytes(o.directory + "Empty.fp"), QByteArray("\x1b.wdynamicforce;0;:"));
  {
    QSettings s = store();
    s.beginGroup("Materials");
    EXPECT_EQ(s.value("Kapton").toString(), "40:10,33.3,");
    EXPECT_FALSE(s.contains("Empty"));
  }

  Toption r;
  ASSERT_GE(r.find_material("a/b:c"), 0);
  const size_t abc = size_t(r.find_material("a/b:c"));
  // The stored force of 120.0 was clamped on the way in, so it reads back as 99.9.
  expect_points(r.materials[abc].points, {{1, 50.0}, {30, 99.9}});
  EXPECT_EQ(r.material_draw_speed(abc), 25);

  const size_t k = size_t(r.find_material("Kapton"));
  expect_points(r.materials[k].points, {{10, 33.3}});
  EXPECT_EQ(r.material_draw_speed(k), 40);
  EXPECT_EQ(r.find_material("Empty"), -1);
  ASSERT_GE(r.find_material("Window Tint"), 0);
  expect_points(r.materials[size_t(r.find_material("Window Tint"))].points, kBuiltinPoints);

  // A material left out of the list is gone after the next save; built-ins come back.
  r.materials.erase(r.materials.begin() + std::ptrdiff_t(abc));
  // draw_speeds runs one ahead of materials, so removing material i also removes draw_speeds[i +
  // 1] to keep the two aligned.
  r.draw_speeds.erase(r.draw_speeds.begin() + std::ptrdiff_t(abc) + 1);
  const int tint = r.find_material("Window Tint");
  r.materials.erase(r.materials.begin() + tint);
  r.draw_speeds.erase(r.draw_speeds.begin() + tint + 1);
  ASSERT_TRUE(r.save());
  Toption again;
  EXPECT_EQ(again.find_material("a/b:c"), -1);
  EXPECT_GE(again.find_material("Window Tint"), 0);
  // Kapton's draw speed of 40 is carried through both saves.
  EXPECT_EQ(again.material_draw_speed(size_t(again.find_material("Kapton"))), 40);
}

// A plain file where the profile folder should be makes save() return false. The settings are
// still written, and a new Toption reads back both the baud and that directory.
TEST(Materials, UnwritableProfileFolderIsReportedAndSettingsStillSaved) {
  const QString blocker = test::temp_home() + "/not-a-folder";
  {
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  Toption o;
  o.directory = blocker + "/";
  o.baud = 1200;
  EXPECT_FALSE(o.save());
  Toption r;
  EXPECT_EQ(r.baud, 1200);
  EXPECT_EQ(r.directory, blocker + "/");
}

// While disk_full is in scope, files cannot grow past 8 bytes and writes fail with EFBIG. save()
// must then show a single error dialog naming the store and the profile with the system's error
// text, and it must leave both files as they were.
TEST(Materials, ASaveThatCannotReachTheDiskIsReportedAndKeepsThePreviousFiles) {
  ScriptedDialogs dialogs;
  set_dialogs(&dialogs);
  Toption o;
  o.directory = test::temp_home() + "/profiles/";
  o.baud = 1200;
  ASSERT_TRUE(o.save());
  EXPECT_TRUE(dialogs.shown.empty());
  const QString profile = o.directory + "Kapton.fp";
  const QByteArray store_before = file_bytes(Toption::settings_file());
  const QByteArray profile_before = file_bytes(profile);

  o.baud = 2400;
  o.materials[size_t(o.find_material("Kapton"))].points = {{1, 10.0}, {20, 20.0}, {40, 30.0}, {60, 40.0}};
  {
    test::FileSizeLimit disk_full(8);
    EXPECT_FALSE(o.save());
  }
  EXPECT_EQ(file_bytes(Toption::settings_file()), store_before);
  EXPECT_EQ(file_bytes(profile), profile_before);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Error);
  const QString& text = dialogs.shown[0].text;
  EXPECT_TRUE(text.startsWith("The settings could not be saved:")) << text.toStdString();
  EXPECT_TRUE(text.contains(Toption::settings_file())) << text.toStdString();
  EXPECT_TRUE(text.contains(profile + ": " + QString::fromLocal8Bit(std::strerror(EFBIG)))) << text.toStdString();
  // Nothing half-written is left beside the profiles.
  EXPECT_EQ(QDir(o.directory).entryList(QDir::Files).filter(".tmp").size(), 0);
}

// Old Vinyl is in the old bare form, and Split is stored as the list QSettings gives for an
// unquoted comma value. It parses as if its parts were joined by commas. The two built-ins plus
// these two make 4 materials, and draw_speeds holds one more entry.
TEST(Materials, HandEditedStoreIsRead) {
  {
    QSettings s = store();
    s.beginGroup("Materials");
    s.setValue("Old Vinyl", "1,50,30,45");
    // Unquoted commas come back from the file as a list.
    s.setValue("Split", QStringList{"20:2", "40.0", "60", "30.0", ""});
  }
  Toption o;
  const int old_vinyl = o.find_material("Old Vinyl");
  ASSERT_GE(old_vinyl, 0);
  EXPECT_EQ(o.material_draw_speed(size_t(old_vinyl)), 10);
  expect_points(o.materials[size_t(old_vinyl)].points, {{1, 50.0}, {30, 45.0}});
  const int split = o.find_material("Split");
  ASSERT_GE(split, 0);
  EXPECT_EQ(o.material_draw_speed(size_t(split)), 20);
  expect_points(o.materials[size_t(split)].points, {{2, 40.0}, {60, 30.0}});
  EXPECT_EQ(o.materials.size(), 4u);
  EXPECT_EQ(o.draw_speeds.size(), 5u);
}

struct ClampCase {
  QRect rect;
  QSize screen;
  QRect expected;
};

// A rectangle is moved back inside the screen, and a negative position goes to 0. A side longer
// than the screen is cut to the screen's length and placed at 0. A zero-size rectangle at the far
// corner is left as it is.
TEST(ScreenPosition, ClampRect) {
  const std::vector<ClampCase> cases = {
      {{10, 20, 300, 200}, {800, 600}, {10, 20, 300, 200}},
      {{700, 0, 300, 200}, {800, 600}, {500, 0, 300, 200}},
      {{0, 500, 300, 200}, {800, 600}, {0, 400, 300, 200}},
      {{-50, -10, 300, 200}, {800, 600}, {0, 0, 300, 200}},
      {{100, 0, 1000, 200}, {800, 600}, {0, 0, 800, 200}},
      {{0, 100, 300, 900}, {800, 600}, {0, 0, 300, 600}},
      {{500, 400, 2000, 1500}, {1024, 768}, {0, 0, 1024, 768}},
      {{800, 600, 0, 0}, {800, 600}, {800, 600, 0, 0}},
  };
  for (const ClampCase& c : cases) {
    const QRect r = clamp_rect(c.rect, c.screen);
    EXPECT_EQ(r, c.expected) << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x" << c.rect.height();
  }
}

// Each edge value falls back on its own, so Width 2000 is read while Height "tall" takes 480. With
// a screen size the result is clamped, and with nullopt it is returned as read. "Joy " is a key
// prefix: Joy Left 900 with width 308 is past 1024, so it moves to 1024 - 308 = 716.
TEST(ScreenPosition, ReadRectFallsBackPerValueAndClamps) {
  {
    QSettings s = store();
    s.setValue("Left", 100);
    s.setValue("Width", 2000);
    s.setValue("Height", "tall");
    s.setValue("Joy Left", 900);
  }
  Toption o;
  EXPECT_EQ(o.read_rect("", QRect(0, 0, 640, 480), QSize(1024, 768)), QRect(0, 0, 1024, 480));
  EXPECT_EQ(o.read_rect("", QRect(0, 0, 640, 480), std::nullopt), QRect(100, 0, 2000, 480));
  EXPECT_EQ(o.read_rect("Joy ", QRect(0, 0, 308, 160), QSize(1024, 768)), QRect(716, 0, 308, 160));

  o.write_rect("Job ", QRect(1, 2, 3, 4));
  EXPECT_EQ(o.read_rect("Job ", QRect(0, 0, 503, 329), QSize(800, 600)), QRect(1, 2, 3, 4));
}

// Left and Width are each valid ints, but together they pass what an int holds, so the whole
// rectangle takes its default. Joy Top and Joy Height likewise both fall back. Joy Width on its
// own is kept, and it is cut only when a screen size is given.
TEST(ScreenPosition, ReadRectTakesTheDefaultForAValueBeyondAnyScreen) {
  {
    // A hand-edited store: edges that overflow an int, each value on its own a whole number.
    QSettings s = store();
    s.setValue("Left", 2147483000);
    s.setValue("Width", 2147483000);
    s.setValue("Joy Top", -2147483647);
    s.setValue("Joy Height", 2000000000);
    s.setValue("Joy Width", 16777216);
  }
  Toption o;
  EXPECT_EQ(o.read_rect("", QRect(0, 0, 640, 480), std::nullopt), QRect(0, 0, 640, 480));
  EXPECT_EQ(o.read_rect("", QRect(0, 0, 640, 480), QSize(1024, 768)), QRect(0, 0, 640, 480));
  EXPECT_EQ(o.read_rect("Joy ", QRect(0, 0, 308, 160), std::nullopt), QRect(0, 0, 16777216, 160));
  EXPECT_EQ(o.read_rect("Joy ", QRect(0, 0, 308, 160), QSize(1024, 768)), QRect(0, 0, 1024, 160));
}

// On the real primary screen, apply_rect places the widget clamped to the available size and
// window_rect reads the placed geometry back. A rectangle off the right edge comes back moved, and
// one wider than the screen comes back narrowed to the screen width at 0.
TEST(ScreenPosition, WindowRectAndApplyOnARealWidget) {
  const QScreen* primary = QGuiApplication::primaryScreen();
  ASSERT_NE(primary, nullptr);
  const QSize screen = primary->availableSize();
  ASSERT_EQ(available_screen_size(), std::optional<QSize>(screen));

  QWidget w;
  apply_rect(&w, QRect(10, 20, 300, 200));
  EXPECT_EQ(window_rect(&w), QRect(10, 20, 300, 200));

  apply_rect(&w, QRect(screen.width() - 100, 0, 300, 200));
  EXPECT_EQ(window_rect(&w), QRect(screen.width() - 300, 0, 300, 200));

  apply_rect(&w, QRect(50, 50, screen.width() + 500, 200));
  EXPECT_EQ(window_rect(&w), QRect(0, 50, screen.width(), 200));
}

}  // namespace
}  // namespace zel
