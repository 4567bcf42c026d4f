/*
 * Tests of the line log. TLogOutput holds text until a line end, stamps lines that carry no day
 * stamp, starts each file with a dated header, and rotates the current file into numbered old
 * files by header age or by size. Each LogTest builds its TLogOutput in a folder under the
 * temporary home, with the clock pinned so that stamps and headers are predictable. The later
 * tests cover file modes, a symbolic link at the log path, folder changes with environment
 * expansion, and two writers at once. The last tests cover the process-wide log_output object and
 * the permission helpers that report their failures into it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>

#include "platform/dialogs.h"
#include "base/log_output.h"
#include "base/path_permissions.h"
#include "temp_home.h"

namespace {

using zel::TLogOutput;

// Gives "<missing>" rather than an empty string when the file cannot be opened, so a failed
// comparison shows that the file was absent rather than empty.
std::string read_all(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll().toStdString();
}

// ASSERT_TRUE in a void helper only returns from the helper, so the calling test goes on even when
// the open failed. Truncate makes each call replace the earlier contents.
void write_file(const std::string& path, const std::string& data) {
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data.data(), static_cast<qint64>(data.size()));
}

bool exists(const std::string& path) { return QFile::exists(QString::fromStdString(path)); }

// The first line a fresh file must start with: 13 bytes of "File Created ", 10 for the day in
// dd/MM/yyyy form and 2 for CR LF, which makes the 25 counted in the size tests below.
std::string header_for(const QDate& d) { return "File Created " + d.toString("dd/MM/yyyy").toStdString() + "\r\n"; }

class LogTest : public ::testing::Test {
 protected:
  // The folder is made here because a write that finds its folder missing loses its line, as
  // DeletedFolderIsRecreatedAfterOneLostLine shows.
  void SetUp() override {
    folder = (zel::test::temp_home() + "/logs/").toStdString();
    QDir().mkpath(QString::fromStdString(folder));
  }

  // A log as a run of the program would have it, with "now" fixed.
  std::unique_ptr<TLogOutput> run(const QDateTime& now) {
    // Under the name "serial" the current file is folder + serial.log and the old ones are
    // serial1.log, serial2.log and so on. The clock hook replaces the real time, so stamps and
    // header days depend only on now.
    auto log = std::make_unique<TLogOutput>(folder, "serial");
    log->clock = [now] { return now; };
    return log;
  }

  std::string folder;
  // Its day of month and time give the stamp "10.14:05:06.789:" expected by the tests below.
  const QDateTime now{QDate(2026, 3, 10), QTime(14, 5, 6, 789)};
};

// With the third argument false the text stays in pending_text and no file is created. The later
// write ends the line, and its two trailing CR LF pairs give one line end, not an empty line.
TEST_F(LogTest, TextWithoutCrIsHeldUntilALineEndsIt) {
  auto log = run(now);
  log->write("abc", false, false);
  EXPECT_FALSE(exists(log->path())) << "nothing reaches the disk before a CR";
  EXPECT_EQ(log->pending_text(), "abc");
  log->write("def\r\n\r\n", false, true);
  // A new file gets the header, then a "File Opened" line, then the held text and the new text
  // joined.
  EXPECT_EQ(read_all(folder + "serial.log"), header_for(now.date()) + "File Opened\r\nabcdef\r\n");
  EXPECT_EQ(log->pending_text(), "");
}

TEST_F(LogTest, TextThatNeverEndsItsLineIsWrittenOutOnceItPassesTheLimit) {
  auto log = run(now);
  // 200 KiB of terminal bytes without a CR, as a cutter that never ends its line sends them.
  const std::string chunk(1000, 'x');
  // This records the largest amount ever held, which shows that 200 000 bytes without a line end
  // never push the buffer past max_pending.
  size_t most_held = 0;
  for (int i = 0; i < 200; ++i) {
    log->write(chunk, false, false);
    most_held = std::max(most_held, log->pending_text().size());
  }
  EXPECT_LE(most_held, log->max_pending);
  log->write("end", false, true);
  const std::string text = read_all(log->path());
  // Writing out at the limit must neither drop nor repeat bytes: all 200 000 x's are in the file,
  // and the closing "end" follows the last of them directly.
  EXPECT_EQ(std::count(text.begin(), text.end(), 'x'), 200 * 1000) << "no byte is lost";
  EXPECT_TRUE(text.ends_with("xend\r\n"));
}

TEST_F(LogTest, StampsOnlyTextsThatDoNotCarryADayStamp) {
  struct Case {
    std::string text, expected;
  };
  // The stamp for now: day of month, a dot, hh:mm:ss.zzz, and a colon.
  const std::string stamp = "10.14:05:06.789:";
  // A text counts as already stamped when its first character can begin a day and its third is a
  // dot. Nothing more is checked, as "01.x" shows.
  const Case cases[] = {
      {"12.13:14:15.678 hello", "12.13:14:15.678 hello"},
      {"01.x", "01.x"},
      {"hello", stamp + "hello"},
      {"ab", stamp + "ab"},           // two characters or fewer are always stamped
      {"3a.", "3a."},                 // third character "." after a day digit: taken as stamped
      {"42.13:14:15.678", stamp + "42.13:14:15.678"},  // "4" cannot begin a day
      {"", stamp},
  };
  auto log = run(now);
  std::string expected = header_for(now.date()) + "File Opened\r\n";
  for (const Case& c : cases) {
    // The second argument asks for a stamp and the third ends the line. The expected file text is
    // built in the same order.
    log->write(c.text, true, true);
    expected += c.expected + "\r\n";
  }
  EXPECT_EQ(read_all(log->path()), expected);
}

// The temporary log from run(now) is destroyed at the end of its statement, and its stamped line
// is in the file by then. The second run, six days on, finds the file still current and appends
// another "File Opened" line without a new header. created() reads the header's day back at
// midnight.
TEST_F(LogTest, SecondRunAppendsAndReadsTheHeaderDateBack) {
  run(now)->write("first run");
  auto later = run(now.addDays(6));
  later->write("second run", false, true);
  EXPECT_EQ(later->created(), QDateTime(now.date(), QTime(0, 0)));
  EXPECT_EQ(read_all(folder + "serial.log"),
            header_for(now.date()) + "File Opened\r\n10.14:05:06.789:first run\r\nFile Opened\r\nsecond run\r\n");
  EXPECT_FALSE(exists(folder + "serial1.log"));
}

// An expired header, an unparsable one or one in another format still takes the first write. The
// file is then moved to serial1.log and opened() turns false, and the next write starts a fresh
// serial.log.
TEST_F(LogTest, ExpiredOrUnreadableFileTakesOneMoreWriteThenRotates) {
  struct Case {
    const char* what;
    std::string header;
  };
  const Case cases[] = {
      {"eight days old", header_for(now.date().addDays(-8))},
      {"unreadable date", "File Created 99/99/9999\r\n"},
      {"locale date", "File Created 3/2/26\r\nmore text\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must see only its own rotated text, so the previous case's serial1.log is removed
    // first.
    QFile::remove(QString::fromStdString(folder + "serial1.log"));
    write_file(folder + "serial.log", c.header);
    auto log = run(now);
    log->write("one more", false, true);
    EXPECT_EQ(read_all(folder + "serial1.log"), c.header + "File Opened\r\none more\r\n");
    EXPECT_FALSE(exists(folder + "serial.log"));
    EXPECT_FALSE(log->opened());
    log->write("fresh", false, true);
    EXPECT_EQ(read_all(folder + "serial.log"), header_for(now.date()) + "File Opened\r\nfresh\r\n");
  }
}

// With now at midnight, a header seven days back is kept, while eight days back is rotated, as the
// case above shows.
TEST_F(LogTest, SevenDaysOldIsStillCurrent) {
  write_file(folder + "serial.log", header_for(now.date().addDays(-7)));
  auto log = run(QDateTime(now.date(), QTime(0, 0)));
  log->write("kept", false, true);
  EXPECT_FALSE(exists(folder + "serial1.log"));
}

// Contents shorter than a whole header are replaced by a new header rather than appended to or
// rotated: 22 bytes is under the 25 a header takes, and two bytes and empty are shorter still.
TEST_F(LogTest, ShortFileIsWrittenOverWithANewHeader) {
  for (const std::string& old : {std::string(22, 'X'), std::string("ab"), std::string()}) {
    SCOPED_TRACE(old.size());
    write_file(folder + "serial.log", old);
    run(now)->write("line", false, true);
    EXPECT_EQ(read_all(folder + "serial.log"), header_for(now.date()) + "File Opened\r\nline\r\n");
    EXPECT_FALSE(exists(folder + "serial1.log"));
  }
}

// The size that counts is the one found when a write opens the file, and a file over max_size
// still takes that write before it is moved. The file holds 193 bytes when "c" is written, which
// is within 200, and 215 when "d" is written, which is over. So "d" is written, making 215 + 3 =
// 218 bytes in serial1.log.
TEST_F(LogTest, RotatesBySizeAfterTheNextWrite) {
  auto log = run(now);
  log->max_size = 200;
  log->write(std::string(150, 'a'), false, true);  // 190 bytes with the header
  log->write("b", false, true);
  EXPECT_TRUE(exists(folder + "serial.log")) << "not above the limit when opened";
  log->write(std::string(20, 'c'), false, true);  // 193 bytes on open: kept
  log->write("d", false, true);  // 215 bytes on open: written, then rotated
  const std::string rotated = read_all(folder + "serial1.log");
  EXPECT_EQ(rotated.size(), 218u);
  EXPECT_EQ(rotated.substr(rotated.size() - 3), "d\r\n");
  EXPECT_FALSE(exists(folder + "serial.log"));
  log->write("e", false, true);
  EXPECT_EQ(read_all(folder + "serial.log"), header_for(now.date()) + "File Opened\r\ne\r\n");
}

// The expected size is 25 for the header, plus the filler, plus 13 for the "File Opened" line and
// 6 for "last" with its CR LF. The file was too large when opened, took the line, and was then
// moved.
TEST_F(LogTest, FileAboveTheDefaultLimitFoundAtStartIsRotated) {
  write_file(folder + "serial.log", header_for(now.date()) + std::string(3145728, 'z'));
  run(now)->write("last", false, true);
  EXPECT_FALSE(exists(folder + "serial.log"));
  EXPECT_EQ(QFileInfo(QString::fromStdString(folder + "serial1.log")).size(), 25 + 3145728 + 13 + 6);
}

// Each serialN moves to serialN+1 and the old serial15 is dropped, so file n ends up holding "old
// n-1" and no serial16 appears. The expired current file becomes serial1.
TEST_F(LogTest, RotationKeepsFifteenOldFiles) {
  for (int n = 1; n <= 15; ++n) write_file(folder + "serial" + std::to_string(n) + ".log", "old " + std::to_string(n));
  write_file(folder + "serial.log", header_for(now.date().addDays(-30)));
  run(now)->write("current", false, true);
  EXPECT_EQ(read_all(folder + "serial1.log"), header_for(now.date().addDays(-30)) + "File Opened\r\ncurrent\r\n");
  for (int n = 2; n <= 15; ++n) EXPECT_EQ(read_all(folder + "serial" + std::to_string(n) + ".log"), "old " + std::to_string(n - 1));
  EXPECT_FALSE(exists(folder + "serial16.log"));
  EXPECT_FALSE(exists(folder + "serial.log"));
}

// The write that finds the folder missing recreates it, nested parts included, but its line is not
// written. The next write opens a new file there, and the same happens when the folder is removed
// during a run.
TEST_F(LogTest, DeletedFolderIsRecreatedAfterOneLostLine) {
  folder += "deep/er/";
  auto log = run(now);
  log->write("first", false, true);
  EXPECT_FALSE(exists(folder + "serial.log")) << "the folder did not exist: the first line is lost";
  EXPECT_TRUE(QDir(QString::fromStdString(folder)).exists());
  log->write("second", false, true);
  ASSERT_EQ(read_all(folder + "serial.log"), header_for(now.date()) + "File Opened\r\nsecond\r\n");

  ASSERT_TRUE(QDir(QString::fromStdString(folder)).removeRecursively());
  log->write("lost", false, true);
  EXPECT_TRUE(QDir(QString::fromStdString(folder)).exists());
  EXPECT_FALSE(exists(folder + "serial.log"));
  log->write("third", false, true);
  EXPECT_EQ(read_all(folder + "serial.log"), header_for(now.date()) + "File Opened\r\nthird\r\n");
}

// Under a umask of 077 a plain create would give 0600, so 0666 shows that the log sets the mode of
// a file it creates.
TEST_F(LogTest, NewFileIsReadableAndWritableForEveryone) {
  const mode_t old_mask = ::umask(077);
  run(now)->write("x");
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat((folder + "serial.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// Only a file the log creates is opened up: an existing file keeps its 0600 through a write.
TEST_F(LogTest, ExistingFileKeepsItsMode) {
  write_file(folder + "serial.log", header_for(now.date()));
  ASSERT_EQ(::chmod((folder + "serial.log").c_str(), 0600), 0);
  run(now)->write("x");
  struct stat st {};
  ASSERT_EQ(::stat((folder + "serial.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(LogTest, ALinkPlantedAtTheLogPathIsNotFollowed) {
  // Planted before this run's first line, or between two lines of a run: either way the file
  // the link points at keeps its text and its mode.
  const std::string target = (zel::test::temp_home() + "/target").toStdString();
  for (const bool after_first_line : {false, true}) {
    SCOPED_TRACE(after_first_line ? "planted between two lines" : "planted before the first line");
    write_file(target, "not the log\n");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    auto log = run(now);
    if (after_first_line) log->write("first", false, true);
    // This removes the current file, if a line already created it, so that the symlink can take
    // its name.
    std::remove(log->path().c_str());
    ASSERT_EQ(::symlink(target.c_str(), log->path().c_str()), 0);
    // The test checks only that the link's target keeps its text and its 0600 mode.
    log->write("through the link?", false, true);
    EXPECT_EQ(read_all(target), "not the log\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The link is removed so that the next case starts without one.
    std::remove(log->path().c_str());
  }
}

// After set_folder the next line goes to a new file in the new folder, with its own header, and no
// line is lost there. set_name and set_extension change both the current path and the numbered
// old-file names.
TEST_F(LogTest, ChangingTheFolderStartsTheFileThereWithoutLosingALine) {
  auto log = run(now);
  log->write("here", false, true);
  const std::string other = (zel::test::temp_home() + "/other").toStdString();
  QDir().mkpath(QString::fromStdString(other));
  log->set_folder(other);
  EXPECT_EQ(log->path(), other + "/serial.log");
  log->write("there", false, true);
  EXPECT_EQ(read_all(other + "/serial.log"), header_for(now.date()) + "File Opened\r\nthere\r\n");
  log->set_extension("txt");
  log->set_name("trace");
  EXPECT_EQ(log->path(), other + "/trace.txt");
  EXPECT_EQ(log->old_file(3), other + "/trace3.txt");
}

// set_folder expands each %NAME% reference once, an undefined name expands to nothing, a trailing
// separator is added, and an empty folder becomes "./". The variables set here stay in the process
// environment.
TEST_F(LogTest, FolderAlwaysEndsInSeparatorAndExpandsEnvironment) {
  ::setenv("ZEL_LOG_TEST_DIR", "/var/tmp/zz", 1);
  ::setenv("ZEL_LOG_SELF", "%ZEL_LOG_SELF%", 1);
  ::unsetenv("ZEL_LOG_UNDEFINED");
  struct Case {
    std::string given, folder;
  };
  const Case cases[] = {
      {"", "./"},
      {"/tmp/a", "/tmp/a/"},
      {"/tmp/a/", "/tmp/a/"},
      {"%ZEL_LOG_TEST_DIR%/logs", "/var/tmp/zz/logs/"},
      {"/x%ZEL_LOG_UNDEFINED%y", "/xy/"},
      {"/50%", "/50%/"},                       // a lone "%" stays
      {"%ZEL_LOG_SELF%", "%ZEL_LOG_SELF%/"},   // expanded once, never in a loop
  };
  // One object with an empty folder is reused, so path() is checked after every set_folder call on
  // it.
  TLogOutput log("", "serial");
  for (const Case& c : cases) {
    log.set_folder(c.given);
    EXPECT_EQ(log.folder(), c.folder) << c.given;
    EXPECT_EQ(log.path(), c.folder + "serial.log");
  }
}

// The latch releases both threads together. Each loop writes a tag+number piece without a line
// end, then 20 tag letters that end the line. The pieces of the two threads may share a line, but
// no piece may be split.
TEST_F(LogTest, WritesFromTwoThreadsKeepEveryLineWhole) {
  auto log = run(now);
  constexpr int kLines = 2000;
  std::latch start(2);
  auto writer = [&](char tag) {
    start.arrive_and_wait();
    for (int i = 0; i < kLines; ++i) {
      log->write(std::string(1, tag) + std::to_string(i), false, false);
      log->write(std::string(20, tag), false, true);
    }
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  const QStringList lines = QString::fromStdString(read_all(log->path())).split("\r\n", Qt::SkipEmptyParts);
  // Two lines for the header and "File Opened", then one line per line-ending write: 2 + 2 × 2000.
  ASSERT_EQ(lines.size(), 2 + 2 * kLines);
  for (int i = 2; i < lines.size(); ++i) {
    // Each line holds whole pieces: a tag+number piece, then 20 equal letters.
    EXPECT_TRUE(lines[i].endsWith(QString(20, 'a')) || lines[i].endsWith(QString(20, 'b'))) << lines[i].toStdString();
  }
}

// log_output() first writes into the program's folder under the data home, and that folder exists
// from start-up. set_log_location then moves the same object, so a reference taken earlier keeps
// working and writes to the new file.
TEST(LogSingleton, DefaultLocationIsTheUsersDataFolderUntilTheMainWindowSetsOne) {
  const std::string data = (zel::test::temp_home() + "/data/zel-vuduvo-dodud/").toStdString();
  zel::TLogOutput& log = zel::log_output();
  EXPECT_EQ(log.path(), data + "zel-vuduvo-dodud.log");
  EXPECT_TRUE(QDir(QString::fromStdString(data)).exists()) << "created at start-up";
  log.write("Early line");
  EXPECT_NE(read_all(log.path()).find("Early line\r\n"), std::string::npos);

  const std::string chosen = (zel::test::temp_home() + "/chosen").toStdString();
  QDir().mkpath(QString::fromStdString(chosen));
  zel::set_log_location(chosen, "serial");
  EXPECT_EQ(&zel::log_output(), &log);
  EXPECT_EQ(log.path(), chosen + "/serial.log");
  log.write("Later line");
  EXPECT_NE(read_all(chosen + "/serial.log").find("Later line\r\n"), std::string::npos);
}

// The trailing separator in chosen means the file name is appended to it directly.
TEST(LogSingleton, LocationGivenBeforeFirstUseIsUsed) {
  const std::string chosen = (zel::test::temp_home() + "/before/").toStdString();
  zel::set_log_location(chosen, "serial");
  EXPECT_EQ(zel::log_output().path(), chosen + "serial.log");
}

class SecurityTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    zel::set_log_location(folder, "serial");
    zel::set_dialogs(&dialogs);
  }
  std::string log_text() { return read_all(folder + "serial.log"); }
  zel::ScriptedDialogs dialogs;
};

// 04700 includes the setuid bit. The result of exactly 0666 shows that it is cleared as well, and
// no dialog appears.
TEST_F(SecurityTest, OpensAnOwnFileUpForEveryone) {
  const std::string path = folder + "some.file";
  write_file(path, "x");
  ASSERT_EQ(::chmod(path.c_str(), 04700), 0);
  EXPECT_TRUE(zel::SetPathSecurityNull(path, true));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_TRUE(dialogs.shown.empty());
}

// With verbose true, each failing step on a missing file logs its own line naming the path, in the
// text forms checked here.
TEST_F(SecurityTest, MissingFileFailsAndIsLogged) {
  const std::string path = folder + "missing.file";
  EXPECT_FALSE(zel::SetPathSecurityNull(path, true));
  const std::string text = log_text();
  EXPECT_NE(text.find("SetPathSecurityNull TakeOwnerShip failed :" + path + "\r\n"), std::string::npos);
  EXPECT_NE(text.find("SetGenericAllInAcl GetExplicitEntriesFromACL failed :" + path + "\r\n"), std::string::npos);
  EXPECT_NE(text.find("SetPathSecurityNull SetGenericAllInAcl failed :" + path + "\r\n"), std::string::npos);
}

// With verbose false nothing is logged, so the log file is not even created.
TEST_F(SecurityTest, QuietWhenNotVerbose) {
  EXPECT_FALSE(zel::SetPathSecurityNull(folder + "missing.file", false));
  EXPECT_FALSE(exists(folder + "serial.log"));
}

// LookupAlias maps "WD" to Everyone and logs a line for a name it cannot map. SetGenericAllInAcl
// returns nonzero for an empty path and logs why. For an account with no POSIX meaning it also
// returns nonzero and leaves the mode as it was.
TEST_F(SecurityTest, AliasAndGrantErrors) {
  std::string name = "unchanged";
  EXPECT_TRUE(zel::LookupAlias("WD", true, &name));
  EXPECT_EQ(name, "Everyone");
  EXPECT_FALSE(zel::LookupAlias("not a sid", true, &name));
  EXPECT_NE(log_text().find(":Invalid argument from LookupAlias\r\n"), std::string::npos);

  EXPECT_NE(zel::SetGenericAllInAcl(zel::SE_FILE_OBJECT, "", "Everyone", true), 0);
  EXPECT_NE(log_text().find("SetGenericAllInAcl:wrong platform not nt or better : \r\n"), std::string::npos);

  const std::string path = folder + "f";
  write_file(path, "x");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_NE(zel::SetGenericAllInAcl(zel::SE_FILE_OBJECT, path, "somebody", true), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "an account without a POSIX meaning grants nothing";
  EXPECT_TRUE(zel::AssertTakeOwnership(false, true));
}

}  // namespace
