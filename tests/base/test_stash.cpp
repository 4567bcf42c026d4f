/*
 * Checks the process-wide event stash and the `no_wait` message box. The stash records only while
 * `stash_enabled` is set and the code's bit is on in `stash_mask`. Its records can be dumped to a
 * CR LF, tab-separated file named through the dialogs. A dump that writes its file stops recording
 * and empties the list, while a cancelled or failed dump keeps every record. The flag, mask and
 * list are globals that outlive a test, so the fixture resets them on both sides of each test and
 * routes dialogs to a recording double. The `no_wait` tests show that the box runs its own event
 * loop, and that the global `closing` flag ends the wait or skips it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/no_wait.h"
#include "base/stash.h"
#include "file_size_limit.h"
#include "platform/dialogs.h"
#include "temp_home.h"

namespace zel {
namespace {

// Remembers the file name the dump offered as well as what the scripted dialogs record.
class OfferRecordingDialogs : public ScriptedDialogs {
 public:
  // Holds the path argument of the latest `save_file` call; the answer itself still comes from the
  // base class's queued answers.
  QString offered;
  QString save_file(const QString& caption, const QString& path, const QString& filter) override {
    offered = path;
    return ScriptedDialogs::save_file(caption, path, filter);
  }
};

class StashTest : public ::testing::Test {
 protected:
  // The flag, mask and record list are globals, so without this reset one test's records or mask
  // would leak into the next. `set_dialogs` makes every dialog the code under test opens go to
  // `dlg`.
  void SetUp() override {
    stash_enabled = false;
    stash_mask = stash_default_mask;
    free_stash();
    set_dialogs(&dlg);
  }
  void TearDown() override {
    stash_enabled = false;
    stash_mask = stash_default_mask;
    free_stash();
  }

  // Binary mode keeps CR LF pairs intact, which `split_lines` needs to see.
  static std::string read_file(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Each line must end in CR LF; text after the last CR LF fails the expectation and is dropped.
  // For example, "a\r\nb\r\n" gives {"a", "b"}, and empty text gives no lines.
  static std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t end = text.find("\r\n", pos);
      EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
      if (end == std::string::npos) break;
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 2;
    }
    return lines;
  }

  OfferRecordingDialogs dlg;
};

TEST_F(StashTest, DisabledRecordsNothingAndDumpDoesNothing) {
  // While disabled, no code from 0 to 40 is wanted, whatever the mask says, and every event is
  // dropped.
  for (int code = 0; code <= 40; ++code) {
    EXPECT_FALSE(stash_wants(code));
    stash_event(code, 1, "x");
  }
  EXPECT_FALSE(stash_has_records());
  // With nothing recorded, the dump returns an empty path and never opens a dialog.
  EXPECT_EQ(dump_stash(test::temp_home().toStdString()), "");
  EXPECT_TRUE(dlg.shown.empty()) << "no file is offered when nothing was recorded";
}

TEST_F(StashTest, MaskDecidesWhichCodesAreRecorded) {
  stash_enabled = true;
  struct Case {
    int code;
    bool recorded;
  };
  // Expected outcome of the default mask: 36 and 39 are off by default, while 40 and -1 are
  // refused outright.
  const Case cases[] = {{STReadStart, true},      {STReadComplete, true},   {STPutByteInput, true},
                        {STPutByteOutput, false}, {STWriteCntError, false}, {STLanTimer, false},
                        {STArcReady, true},       {STDuplicateRecord, true}, {36, false},
                        {39, false},              {40, false},              {-1, false}};
  for (const Case& c : cases) {
    // The list is emptied per case, so the size check counts only this case's event.
    free_stash();
    EXPECT_EQ(stash_wants(c.code), c.recorded) << c.code;
    stash_event(c.code, 5, "t");
    EXPECT_EQ(stash_records().size(), c.recorded ? 1u : 0u) << c.code;
  }

  // A code above 39 stays out even when its bit is set; 36..39 can be switched on.
  stash_mask = ~uint64_t(0);
  free_stash();
  // Even with every mask bit set, only 39 is kept, so exactly one record survives out of three
  // events.
  stash_event(39, 1);
  stash_event(40, 1);
  stash_event(63, 1);
  const auto recs = stash_records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].code, 39);

  // Clearing one bit from the default mask turns off just that code; other default codes stay
  // wanted.
  stash_mask = stash_default_mask & ~(uint64_t(1) << STReadComplete);
  EXPECT_FALSE(stash_wants(STReadComplete));
  EXPECT_TRUE(stash_wants(STWriteStart));
}

TEST_F(StashTest, DumpWritesHeaderAndOneLinePerRecordThenFrees) {
  stash_enabled = true;
  // The events mix a trailing CR, a run of six equal bytes, a record without a string and a
  // negative count, which exercises every column of the dump.
  stash_event(STPutByteInput, 3, "A\r");
  stash_event(STReadComplete, 12, "250\r");
  stash_event(STAck, 0);
  stash_event(STGetAllInput, -4, "empty");
  stash_event(STReadStart, 1, "AAAAAA");
  const std::vector<TStash> recorded = stash_records();
  ASSERT_EQ(recorded.size(), 5u);

  const QString folder = test::temp_home() + "/dumps";
  QDir().mkpath(folder);
  const QString target = folder + "/chosen.xls";
  // An old file at the chosen place is replaced, not appended to.
  { std::ofstream(target.toStdString()) << "old contents that must go\r\n"; }
  // This answer is what the save dialog returns, so the file is written here rather than at the
  // offered name.
  dlg.answers.push_back(target);

  EXPECT_EQ(dump_stash(folder.toStdString()), target.toStdString());
  // The dialog is offered "stashdata.xls" inside the given folder, even though another name was
  // chosen.
  EXPECT_EQ(dlg.offered, folder + "/stashdata.xls");
  EXPECT_FALSE(stash_enabled) << "dumping stops recording";
  EXPECT_FALSE(stash_has_records());

  const auto lines = split_lines(read_file(target));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "When (seconds)\tWhat              \tHowmany\tString");
  // Each expected line after its time column holds the code's name, the count, and the string in
  // `printable` form: CR becomes " #13 " and six A's become " 6*A".
  const std::string rest[] = {"\tSTPutByteInput\t3\tA #13 ", "\tSTReadComplete\t12\t250 #13 ",
                              "\tSTAck\t0\t", "\tSTGetAllInput\t-4\tempty", "\tSTReadStart\t1\t 6*A"};
  // Times must not go backwards in record order; starting at 0 also requires them to be
  // non-negative.
  double previous = 0;
  for (size_t i = 0; i < 5; ++i) {
    const std::string& line = lines[i + 1];
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    EXPECT_EQ(line.substr(tab), rest[i]);
    // The first column is the record's counter value in seconds.
    const double seconds = std::stod(line.substr(0, tab));
    EXPECT_NEAR(seconds, double(recorded[i].when) / stash_ticks_per_second, 1e-6);
    EXPECT_GE(seconds, previous);
    // The time column carries no padding spaces.
    EXPECT_EQ(line.substr(0, tab).find(' '), std::string::npos);
    previous = seconds;
  }

  // The list is gone: a second dump finds nothing and asks nothing.
  const size_t dialogs_before = dlg.shown.size();
  EXPECT_EQ(dump_stash(folder.toStdString()), "");
  EXPECT_EQ(dlg.shown.size(), dialogs_before);
}

TEST_F(StashTest, CancelledOrFailedDumpKeepsTheRecords) {
  stash_enabled = true;
  stash_event(STSendRec, 1);
  stash_event(STSendRec, 2);

  // An empty answer stands for cancel: the dump returns an empty path and both records stay.
  dlg.answers.push_back("");  // cancel
  EXPECT_EQ(dump_stash(test::temp_home().toStdString()), "");
  EXPECT_EQ(stash_records().size(), 2u);

  // A path inside a missing folder cannot be written, so an error dialog appears and the records
  // stay.
  dlg.answers.push_back(test::temp_home() + "/no/such/folder/stashdata.xls");
  EXPECT_EQ(dump_stash(test::temp_home().toStdString()), "");
  EXPECT_EQ(stash_records().size(), 2u) << "records survive a file that could not be written";
  ASSERT_FALSE(dlg.shown.empty());
  EXPECT_EQ(dlg.shown.back().kind, Dialogs::Kind::Error);

  const QString good = test::temp_home() + "/stashdata.xls";
  dlg.answers.push_back(good);
  EXPECT_EQ(dump_stash(test::temp_home().toStdString()), good.toStdString());
  // Three lines: the header plus the two kept records.
  EXPECT_EQ(split_lines(read_file(good)).size(), 3u);
}

TEST_F(StashTest, ADumpThatCannotReachTheDiskKeepsTheEarlierDumpAndSaysWhy) {
  const QString target = test::temp_home() + "/stashdata.xls";
  {
    std::ofstream earlier(target.toStdString(), std::ios::binary);
    earlier << "an earlier dump";
  }
  stash_enabled = true;
  for (int i = 0; i < 50; ++i) stash_event(STSendRec, i);
  dlg.answers.push_back(target);
  {
    // `FileSizeLimit` caps file size at 64 bytes within this scope, so the 50-record dump fails
    // partway with EFBIG.
    test::FileSizeLimit disk_full(64);
    EXPECT_EQ(dump_stash(test::temp_home().toStdString()), "");
  }
  // The earlier file at the target is untouched, so the failed dump did not write over it in
  // place.
  EXPECT_EQ(read_file(target), "an earlier dump");
  EXPECT_EQ(stash_records().size(), 50u);
  ASSERT_FALSE(dlg.shown.empty());
  EXPECT_EQ(dlg.shown.back().kind, Dialogs::Kind::Error);
  EXPECT_EQ(dlg.shown.back().text.toStdString(),
            "Could not write " + target.toStdString() + ": " + std::strerror(EFBIG));
  // Exactly one file is left in the folder: the failed dump leaves no partial file beside the
  // target.
  EXPECT_EQ(QDir(test::temp_home()).entryList(QDir::Files), QStringList{"stashdata.xls"}) << "no half-written file";
}

TEST_F(StashTest, TwoThreadsRecordEveryEvent) {
  stash_enabled = true;
  // Two threads record 5000 events each; a total of 10000 shows that no append is lost to the
  // concurrency.
  constexpr int per_thread = 5000;
  auto record = [](int code) {
    for (int i = 0; i < per_thread; ++i) stash_event(code, i, "b");
  };
  std::thread reader(record, STPutByteInput);
  std::thread window(record, STGetByteInput);
  reader.join();
  window.join();
  const auto recs = stash_records();
  ASSERT_EQ(recs.size(), size_t(2 * per_thread));
  // Each thread's own records keep their order.
  int next_put = 0, next_get = 0;
  for (const TStash& r : recs) {
    // Records of the two codes may interleave, but each code's counts must run 0, 1, 2 and so on,
    // so each thread's order is kept.
    int& next = r.code == STPutByteInput ? next_put : next_get;
    EXPECT_EQ(r.count, next);
    ++next;
  }
}

// The span is the absolute difference of the two time points. 1500 µs in either order gives the
// same span, and the millisecond form gives 1.5.
TEST(StashSpan, IsTheDistanceEitherWayRound) {
  const auto a = std::chrono::steady_clock::now();
  const auto b = a + std::chrono::microseconds(1500);
  EXPECT_EQ(SpanOfNowAndThen(a, b), SpanOfNowAndThen(b, a));
  EXPECT_EQ(SpanOfNowAndThen(a, b), std::chrono::microseconds(1500));
  EXPECT_DOUBLE_EQ(SpanOfNowAndThenMs(b, a), 1.5);
  EXPECT_EQ(SpanOfNowAndThen(a, a).count(), 0);
}

class NoWaitTest : public ::testing::Test {
 protected:
  // `closing` lives on the shared `no_wait()` object; left set, it would make every later wait
  // return at once.
  void TearDown() override { no_wait().closing = false; }
};

TEST_F(NoWaitTest, ReturnsTheButtonTheOperatorPressedWhileTheLoopRuns) {
  // Ticks counted while the box is up show that the box's loop keeps other timers running.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(1);
  QString shown_text;
  QPoint shown_at;
  // The operator answers only after other timers have had their turn behind the box.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QMessageBox* box = no_wait().current_box();
    // The answer timer fires every millisecond but clicks only once the box exists and three ticks
    // have passed.
    if (!box || ticks < 3) return;
    shown_text = box->text();
    shown_at = box->pos();
    box->button(QMessageBox::Ok)->click();
  });
  answer.start(1);

  // The box is placed at (30, 40), and the call returns the button that was clicked.
  const int result = no_wait().message_dlg_pos("Wait for the cutter to restart", QMessageBox::Question, 0,
                                               QMessageBox::Ok | QMessageBox::Cancel, QString(), 30, 40);
  EXPECT_EQ(result, QMessageBox::Ok);
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(shown_text, "Wait for the cutter to restart");
  EXPECT_EQ(shown_at, QPoint(30, 40));
  // Once the wait ends, no box is current.
  EXPECT_EQ(no_wait().current_box(), nullptr);
}

TEST_F(NoWaitTest, GivesUpWhenClosing) {
  QPointer<QMessageBox> seen;
  bool was_showing = false;
  // A zero-delay timer runs inside the box's own loop; setting `closing` there ends that wait.
  QTimer::singleShot(0, [&] {
    seen = no_wait().current_box();
    was_showing = seen && seen->isVisible();
    no_wait().closing = true;
  });
  const int result = no_wait().message_dlg("Reprogramming", QMessageBox::Question, 0, QMessageBox::Ok);
  // A wait ended by closing reports no button.
  EXPECT_EQ(result, QMessageBox::NoButton);
  EXPECT_TRUE(was_showing);
  EXPECT_TRUE(seen.isNull()) << "the box is freed when the wait ends";
  EXPECT_EQ(no_wait().current_box(), nullptr);

  // Already closing: no wait at all.
  EXPECT_EQ(no_wait().message_dlg("Again", QMessageBox::Information, 0, QMessageBox::Ok), QMessageBox::NoButton);
}

}  // namespace
}  // namespace zel
