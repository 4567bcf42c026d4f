/*
 * Tests how a reported exception travels. report_exception builds a headline, the message, the
 * exception's text and this thread's recorded call chains, hands each line to the log callback,
 * and fills an existing TExceptionReportForm's two memos on the window's thread. The window shows
 * itself and hides when its timer runs out, unless Pause or Details holds it, and it can be told
 * not to redisplay. TMapFile names code addresses from a map file once set_anchor ties the map to
 * the running program; without a map, program symbols name them. Without a window, reports go to
 * the log file, and TExceptionReporting reports an exception that nobody caught.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/call_chain.h"
#include "platform/event_pump.h"
#include "base/exception_reporting.h"
#include "shell/exception_window.h"
#include "base/log_output.h"
#include "temp_home.h"
#include "helpers.h"

// Out of the anonymous namespace and never inlined, so the program's symbols name them in
// the recorded call chains.
[[gnu::noinline]] void zel_test_thrower_a(const char* what) { throw std::runtime_error(what); }
// Two throwers of different exception types, so the chain tests can tell which throw a recorded
// chain came from.
[[gnu::noinline]] void zel_test_thrower_b(const char* what) { throw std::logic_error(what); }

using zel::test::pump_until;

namespace zel {
namespace {

// A map file in the test source folder named by ZEL_TEST_SOURCE_DIR.
const std::string kFixtureMap = std::string(ZEL_TEST_SOURCE_DIR) + "/report_names.map";

// Reads a memo back one text block, that is one line, at a time.
QStringList memo_lines(const QPlainTextEdit* memo) {
  QStringList lines;
  for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
  return lines;
}

// One call of the log callback, with whether it ran on the application's main thread.
struct LogLine {
  std::string text;
  int flag;
  bool on_window_thread;
};

class ReportTest : public ::testing::Test {
 protected:
  // Points the map path at a file that does not exist, so names come from symbols. It also
  // captures log lines, and take_call_chains empties any chains left by earlier tests.
  void SetUp() override {
    set_map_file_path(test::temp_home().toStdString() + "/absent.map");
    set_report_log_callback([this](const std::string& text, int flag) {
      log.push_back({text, flag, QThread::currentThread() == QCoreApplication::instance()->thread()});
    });
    take_call_chains();
  }
  // Clears the callback, which captures this fixture, and the map path, so later tests start
  // plain.
  void TearDown() override {
    set_report_log_callback({});
    set_map_file_path({});
  }
  std::vector<LogLine> log;
};

// A date, a time to the millisecond and the routine name, which together form the first line of
// each memo.
const QRegularExpression kHeadline(
    R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} Exception in routine TCommThread\.execute$)");

TEST_F(ReportTest, ReportFromLinkThreadReachesTheWindowOnItsThread) {
  TExceptionReportForm form;
  EXPECT_EQ(form.windowTitle(), "Exception Reporting ");
  EXPECT_EQ(form.disappear->text(), "This form will disappear in 5 second(s)");
  EXPECT_FALSE(form.isVisible());

  std::string what;
  // The report is made from a second thread that has just caught the exception.
  std::thread link([&] {
    try {
      zel_test_thrower_a("port vanished");
    } catch (const std::exception& e) {
      what = e.what();
      report_exception("TCommThread.execute", "Error reading from serial port", &e);
    }
  });
  link.join();
  // Right after join the memo is still empty. The window is filled only once the main thread
  // handles events, which pump_until does.
  EXPECT_TRUE(memo_lines(form.UserMemo).join("").isEmpty()) << "the window is only touched on its own thread";
  ASSERT_TRUE(pump_until([&] { return form.isVisible(); }));

  const QStringList user = memo_lines(form.UserMemo);
  ASSERT_EQ(user.size(), 2);
  EXPECT_TRUE(kHeadline.match(user[0]).hasMatch()) << user[0].toStdString();
  EXPECT_EQ(user[1], "Error reading from serial port");

  const QStringList detail = memo_lines(form.ProgrammerMemo);
  ASSERT_GE(detail.size(), 5);
  EXPECT_EQ(detail[0], user[0]);
  // The second detail line is the message, " at ", a 16-digit hex address, and the symbol with a
  // hex offset marked by $.
  EXPECT_TRUE(QRegularExpression(R"(^Error reading from serial port at [0-9A-F]{16}    zel_test_thrower_a\(char const\*\) \+ \$[0-9A-F]+$)")
                  .match(detail[1]).hasMatch())
      << detail[1].toStdString();
  EXPECT_EQ(detail[2], "port vanished");
  EXPECT_EQ(detail[3], "Last backtrace recorded ");
  // First entry: the throwing routine; every entry is "frame return[    name + $offset]".
  EXPECT_TRUE(detail[4].contains("zel_test_thrower_a")) << detail[4].toStdString();
  // Lines from the fifth on are the chain: two 16-digit hex values, then optionally a name and an
  // offset.
  for (int i = 4; i < detail.size(); ++i)
    EXPECT_TRUE(QRegularExpression(R"(^[0-9A-F]{16} [0-9A-F]{16}(    .+ \+ \$[0-9A-F]+)?$)").match(detail[i]).hasMatch())
        << detail[i].toStdString();

  // A fresh report starts the 5000 ms count-down, with Pause showing and Ignore hidden.
  EXPECT_TRUE(form.Timer->isActive());
  EXPECT_EQ(form.Timer->interval(), 5000);
  EXPECT_TRUE(form.PauseButton->isVisible());
  EXPECT_TRUE(form.disappear->isVisible());
  EXPECT_FALSE(form.IgnoreButton->isVisible());

  // Five log lines. The headline without its time stamp and the message have flag 1; the address
  // line, the exception text and the backtrace have flag 0. All of them are logged on the main
  // thread.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].text, "Exception in routine TCommThread.execute");
  EXPECT_EQ(log[0].flag, 1);
  EXPECT_EQ(log[1].text, "Error reading from serial port");
  EXPECT_EQ(log[1].flag, 1);
  EXPECT_EQ(log[2].text.rfind(" at ", 0), 0u);
  EXPECT_EQ(log[3].text, what);
  EXPECT_EQ(log[4].text.rfind("Last backtrace recorded \r\n", 0), 0u);
  for (size_t i = 2; i < log.size(); ++i) EXPECT_EQ(log[i].flag, 0);
  for (const LogLine& l : log) EXPECT_TRUE(l.on_window_thread);
}

TEST_F(ReportTest, WindowGoesAwayByItselfUnlessPaused) {
  TExceptionReportForm form;
  form.Timer->setInterval(10);  // the 5 s count-down, shortened

  report_exception("TSerial.write_comm", "Error writing to serial port");
  // Reported from the main thread, the window is visible at once, with no need to pump events.
  EXPECT_TRUE(form.isVisible());
  ASSERT_TRUE(pump_until([&] { return !form.isVisible(); }));
  EXPECT_FALSE(form.Timer->isActive());
  EXPECT_TRUE(form.PauseButton->isHidden());
  EXPECT_TRUE(form.disappear->isHidden());

  report_exception("TSerial.write_comm", "Error writing to serial port");
  ASSERT_TRUE(form.isVisible());
  // Pause stops the timer and swaps Pause for Ignore; Ignore then hides the window.
  form.PauseButton->click();
  EXPECT_FALSE(form.Timer->isActive());
  EXPECT_TRUE(form.IgnoreButton->isVisible());
  EXPECT_TRUE(form.PauseButton->isHidden());
  // A timer like the window's, started after the pause: once it has fired, the window's own
  // count-down would have ended too.
  bool twin_fired = false;
  QTimer::singleShot(form.Timer->interval(), [&] { twin_fired = true; });
  ASSERT_TRUE(pump_until([&] { return twin_fired; }));
  EXPECT_TRUE(form.isVisible()) << "held by Pause";
  form.IgnoreButton->click();
  EXPECT_FALSE(form.isVisible());
}

TEST_F(ReportTest, DetailsAndLessResizeTheWindow) {
  TExceptionReportForm form;
  const int panel = TExceptionReportForm::user_panel_height;
  // The height is the user panel plus 35 at first, plus 187 with details, and plus 27 after Less,
  // not back to plus 35.
  EXPECT_EQ(form.height(), panel + 35);
  report_exception("ApplicationEventsException", "Global Exception");
  ASSERT_TRUE(form.Timer->isActive());

  form.MoreButton->click();
  EXPECT_EQ(form.MoreButton->text(), "Less ...");
  EXPECT_EQ(form.height(), panel + 187);
  EXPECT_TRUE(form.ProgrammerExceptionDodud->isVisible());
  EXPECT_FALSE(form.Timer->isActive()) << "details hold the window like Pause";
  EXPECT_TRUE(form.IgnoreButton->isVisible());

  form.MoreButton->click();
  EXPECT_EQ(form.MoreButton->text(), "Details ...");
  EXPECT_EQ(form.height(), panel + 27);
  EXPECT_TRUE(form.ProgrammerExceptionDodud->isHidden());
}

TEST_F(ReportTest, NoRedisplayStillFillsMemosAndLog) {
  TExceptionReportForm form;
  // With the box checked, a report still fills both memos and the log, two lines each since no
  // exception is passed, but the window stays hidden.
  form.NoRedisplayCheckBox->setChecked(true);
  report_exception("TSerial.write_comm", "Error writing to lan port 127.0.0.1");
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(memo_lines(form.UserMemo).size(), 2);
  EXPECT_EQ(memo_lines(form.ProgrammerMemo).size(), 2);
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(ReportTest, MemosKeepTheNewest500Lines) {
  TExceptionReportForm form;
  // One report is reused with new text each time, and every show_report adds two lines to each
  // memo.
  ExceptionReport r = build_exception_report("P", "", nullptr, 0);
  for (int i = 1; i <= 251; ++i) {
    r.place_text = "Exception in routine P" + std::to_string(i);
    r.message = "m" + std::to_string(i);
    form.show_report(r);
  }
  // 502 lines were added: the first report's two are gone, nothing else.
  const QStringList user = memo_lines(form.UserMemo);
  // 251 reports make 502 lines against a limit of 500, so the first line left is report 2's
  // headline.
  ASSERT_EQ(user.size(), TExceptionReportForm::memo_lines);
  EXPECT_TRUE(user.front().endsWith("Exception in routine P2"));
  EXPECT_EQ(user.back(), "m251");
  EXPECT_EQ(memo_lines(form.ProgrammerMemo).size(), TExceptionReportForm::memo_lines);
}

TEST_F(ReportTest, OtherModesOnlyReachTheLog) {
  TExceptionReportForm form;
  // The last argument 1 selects a mode that writes two lines to the log only and leaves the window
  // and the memos alone.
  report_exception("X", "quiet", nullptr, 1);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(memo_lines(form.UserMemo).join("").isEmpty());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].text, "quiet");
}

TEST_F(ReportTest, ChainsOfTwoThrowsBeforeAReport) {
  auto throw_and_catch = [](void (*thrower)(const char*)) {
    try {
      thrower("x");
    } catch (const std::exception&) {
    }
  };
  throw_and_catch(zel_test_thrower_a);
  throw_and_catch(zel_test_thrower_b);
  // After two throws the report's text lists the last chain, from thrower b, and then the previous
  // one, from thrower a.
  std::string text = build_exception_report("P", "m", nullptr, 0).backtrace_text;
  const size_t previous = text.find("\r\nPrevious backtrace recorded \r\n");
  ASSERT_EQ(text.rfind("Last backtrace recorded \r\n", 0), 0u) << text;
  ASSERT_NE(previous, std::string::npos) << text;
  EXPECT_NE(text.substr(0, previous).find("zel_test_thrower_b"), std::string::npos);
  EXPECT_EQ(text.substr(0, previous).find("zel_test_thrower_a"), std::string::npos);
  EXPECT_NE(text.substr(previous).find("zel_test_thrower_a"), std::string::npos);

  // Taken by the report: the same chains are never listed twice.
  EXPECT_EQ(build_exception_report("P", "m", nullptr, 0).backtrace_text, "");

  // A reported first throw leaves nothing to list as previous.
  throw_and_catch(zel_test_thrower_a);
  // Building this report takes the first chain, so the later report has no previous chain to list.
  build_exception_report("P", "m", nullptr, 0);
  throw_and_catch(zel_test_thrower_b);
  text = build_exception_report("P", "m", nullptr, 0).backtrace_text;
  EXPECT_NE(text.find("zel_test_thrower_b"), std::string::npos);
  EXPECT_EQ(text.find("Previous backtrace recorded"), std::string::npos);

  // Chains are per thread: a throw elsewhere leaves this thread's record alone.
  std::thread([&] { throw_and_catch(zel_test_thrower_a); }).join();
  // The throw on another thread leaves this thread's last chain empty, since the report above took
  // it.
  EXPECT_EQ(peek_call_chains().last.count, 0);
}

TEST(MapFile, NamesAddressesFromTheFixture) {
  TMapFile map;
  ASSERT_TRUE(map.load(kFixtureMap));
  // A made-up runtime address. set_anchor matches it to FormCreate + $8, which lies at offset
  // 0x408 in the map, so base = anchor - 0x408.
  const uintptr_t anchor = 0x55550000'1000ull;
  ASSERT_TRUE(map.set_anchor(anchor));
  const uintptr_t base = anchor - 0x408;
  EXPECT_EQ(map.base(), base);

  struct Case {
    uintptr_t address;
    const char* text;
  };
  // Offsets worked from these cases: write_comm starts at 0x120 (0x130 gives $10), FormCreate at
  // 0x400, and TimerTimer at 0x480 (0x4A2 gives $22). 0x400 itself is named write_comm + $2E0, and
  // an address below base gets no name.
  const Case cases[] = {
      {base + 0x10, "    System.Start + $10"},
      {base + 0x130, "    Serial.TSerial.write_comm + $10"},
      {anchor, "    ExceptionReporting.TExceptionReportForm.FormCreate + $8"},
      {base + 0x4A2, "    ExceptionReporting.TExceptionReportForm.TimerTimer + $22"},
      // A return address right at a routine's start came from a call ending the one before.
      {base + 0x400, "    Serial.TSerial.write_comm + $2E0"},
      {base - 1, ""},
      // The last code public has no end in the map, so nothing past it is named.
      {base + 0x520, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(map.lookup(c.address), c.text) << std::hex << c.address - base;

  TMapFile no_anchor;
  // A map with no entry to anchor on: set_anchor fails and every lookup is empty. A missing file
  // makes load fail.
  no_anchor.load_text("  Address         Publics by Value\n\n 0001:00000000       System.Start\n");
  EXPECT_FALSE(no_anchor.set_anchor(anchor));
  EXPECT_EQ(no_anchor.lookup(anchor), "");
  EXPECT_FALSE(TMapFile().load(kFixtureMap + ".missing"));
}

TEST_F(ReportTest, ReportsUseTheMapFileWhenPresentAndSymbolsOtherwise) {
  // Without a map, an address 4 bytes into the thrower is named from program symbols with the
  // offset $4.
  const uintptr_t symbol_address = uintptr_t(&zel_test_thrower_a) + 4;
  EXPECT_EQ(AddressNamer()(symbol_address), "    zel_test_thrower_a(char const*) + $4");

  set_map_file_path(kFixtureMap);
  // map_anchor is read only after the form exists, and it must be non-zero.
  TExceptionReportForm form;  // its creation ties the map to this run
  const uintptr_t anchor = map_anchor();
  ASSERT_NE(anchor, 0u);
  const AddressNamer namer;
  EXPECT_TRUE(namer.using_map());
  EXPECT_EQ(namer(anchor), "    ExceptionReporting.TExceptionReportForm.FormCreate + $8");
  // anchor - 0x408 is base, so base + 0x121 is 1 byte past the start of write_comm at 0x120.
  EXPECT_EQ(namer(anchor - 0x408 + 0x121), "    Serial.TSerial.write_comm + $1");

  try {
    zel_test_thrower_a("with map");
  } catch (const std::exception& e) {
    report_exception("TCommThread.execute", "Error reading from serial port", &e);
  }
  // Addresses are always listed; names now come from the map, never from the symbols.
  const QString detail = memo_lines(form.ProgrammerMemo).join("\n");
  EXPECT_TRUE(detail.contains("Last backtrace recorded")) << detail.toStdString();
  // With the map in use, the thrower's symbol name must not appear in the details.
  EXPECT_FALSE(detail.contains("zel_test_thrower_a")) << detail.toStdString();
}

TEST(ReportWithoutWindow, GoesToTheLogFile) {
  const std::string folder = test::temp_home().toStdString() + "/logs/";
  QDir().mkpath(QString::fromStdString(folder));
  // Log files go to this folder under the name serial. With no window, the report lines must land
  // in the file that log_output() names.
  set_log_location(folder, "serial");
  try {
    zel_test_thrower_b("bad state");
  } catch (const std::exception& e) {
    report_exception("TSerial.write_comm", "Error writing to serial port", &e);
  }
  std::ifstream in(log_output().path(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  for (const char* expected : {"Exception in routine TSerial.write_comm", "Error writing to serial port",
                               "bad state", "Last backtrace recorded", "zel_test_thrower_b"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

TEST(ReportWithoutWindow, UnhandledExceptionIsReportedBeforeTheEnd) {
  // The threadsafe style runs the death statement in a freshly started test program, which is
  // needed because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The callback copies log lines to stderr so the death test can match them. While
  // TExceptionReporting is alive, the thread's uncaught throw must log the ExceptHandler headline
  // and the exception text before the program dies.
  EXPECT_DEATH(
      {
        set_report_log_callback([](const std::string& text, int) { std::fprintf(stderr, "%s\n", text.c_str()); });
        TExceptionReporting reporting;
        std::thread([] { zel_test_thrower_a("nobody caught this"); }).join();
      },
      "Exception in routine ExceptHandler\nUnhandled exception nobody caught this");
}

}  // namespace
}  // namespace zel
