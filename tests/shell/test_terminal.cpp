// The terminal: lines and their cleaning, the display limit, character-log grouping on screen
// and in the log file, the repaint and caret, typed keys reaching the cutter, and its items.
#include <QChartView>
#include <QKeyEvent>
#include <QLineSeries>
#include <QRegularExpression>
#include <QScatterSeries>
#include <QScrollArea>
#include <QStringList>

#include <atomic>
#include <thread>

#include "panels/catalogue.h"
#include "platform/deadline.h"
#include "pty_fixture.h"
#include "sim/builtin.h"
#include "sim/cutter_model.h"
#include "shell/terminal_display.h"
#include "test_main_form_fixture.h"

namespace zel::test {
namespace {

// The log file's lines after the ones it already had.
std::vector<std::string> log_lines_since(size_t offset) {
  const std::string all = log_text();
  std::vector<std::string> lines;
  // An offset at or past the end, as when the log did not grow, gives no lines. A last piece
  // without a closing CRLF still counts as a line, while a final CRLF adds no empty one.
  const std::string rest = offset < all.size() ? all.substr(offset) : std::string();
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find("\r\n", start);
    if (end == std::string::npos) end = rest.size();
    lines.push_back(rest.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Terminal tests share the main-window fixture and add a clean start, a way to press keys on the
// Memo and a look at the displayed text.
class TerminalTest : public MainWindowTest {
 protected:
  // A started window with an empty screen, and where its log file stands now.
  TMainFrm& start_clean() {
    start();
    {
      // Cleared under screen_lock, the lock the tests also take to read screen_lines while a link
      // is writing them. char_line_open is reset so the first entries of a test start a line of
      // their own.
      std::lock_guard<std::recursive_mutex> g(main().screen_lock);
      main().screen_lines.clear();
      main().char_line_open = false;
    }
    // Remembering the log size here lets log_lines_since return only what the test itself wrote.
    log_offset = log_text().size();
    return main();
  }
  void type(int key, const QString& text = {}) {
    // The event goes straight to the Memo, so no focus is needed. Keys that type nothing, such as
    // the arrows, carry an empty text.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(main().Memo, &press);
  }
  std::string screen() {
    return main().display_text().toStdString();
  }
  bool screen_has(const std::string& text) { return screen().find(text) != std::string::npos; }

  size_t log_offset = 0;
};

TEST(TerminalText, CleaningTrimsAndSpellsOutControlCharacters) {
  // Spaces, tabs, CR and LF are trimmed from both ends. Inside, CR, tab and DEL become '#' and
  // their decimal code, and NUL and ESC are dropped. Each byte above 127 is spelt out on its own,
  // as in #195#169.
  const std::pair<std::string, std::string> cases[] = {
      {"  plain text \r\n", "plain text"},
      {"ab\rcd", "ab#13cd"},
      {"a\tb", "a#9b"},
      {std::string("x\0y", 3), "xy"},
      {"\x1b[2J", "[2J"},
      {"caf\xc3\xa9", "caf#195#169"},
      {"del\x7f!", "del#127!"},
      {"\t\r\n", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_display_text(in), out) << in;
}

// The display limit is 100 characters. A 150-character line shows its first 100 followed by the
// truncation note, yet the log file gets all 150, and a line of exactly 100 is not marked.
TEST_F(TerminalTest, LongLineIsCutOnScreenButWholeInTheLog) {
  start_clean();
  std::string line;
  for (int i = 0; i < 150; ++i) line += static_cast<char>('A' + i % 26);
  main().show_line(line, false);
  ASSERT_EQ(main().screen_lines.size(), 1u);
  EXPECT_EQ(main().screen_lines[0], line.substr(0, 100) + " ... truncate for display.");
  EXPECT_EQ(log_lines_since(log_offset), std::vector<std::string>{line});

  // A line of exactly the limit is shown whole.
  main().show_line(line.substr(0, 100), false);
  EXPECT_EQ(main().screen_lines[1], line.substr(0, 100));
}

TEST_F(TerminalTest, StampedLineStartsWithDayAndTime) {
  start_clean();
  main().show_line("hello", true);
  ASSERT_EQ(main().screen_lines.size(), 1u);
  const QString shown = QString::fromStdString(main().screen_lines[0]);
  // The stamp is two digits for the day, a dot, then hours, minutes, seconds and three digits of
  // milliseconds, and a single space before the text.
  EXPECT_TRUE(QRegularExpression("^\\d\\d\\.\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d hello$").match(shown).hasMatch())
      << shown.toStdString();
}

// Sixty three-character entries make 180 characters, more than one display line, so the grouping
// has to carry on across line ends. The screen and the log file must receive the same lines.
TEST_F(TerminalTest, CharacterEntriesGroupTheSameOnScreenAndInTheLog) {
  start_clean();
  main().EnableCharacterLogMenuClick();
  for (int i = 0; i < 60; ++i) main().show_line("<" + std::string(1, static_cast<char>('a' + i % 26)) + "!", false);
  main().show_line("> 12 sent", false);
  main().show_line("a normal line", false);

  const std::vector<std::string>& screen = main().screen_lines;
  ASSERT_GE(screen.size(), 3u);
  const std::vector<std::string> log = log_lines_since(log_offset);
  ASSERT_EQ(log.size(), screen.size());
  for (size_t i = 0; i + 1 < screen.size(); ++i) {
    EXPECT_EQ(log[i], screen[i]) << "line " << i;
    // Every full entry line must pass 100 characters and stop by 109, so a line is only ended once
    // it exceeds the limit. The last entry line, just before the normal line, may be shorter and
    // is left out of the lower bound.
    if (i + 2 < screen.size()) EXPECT_GT(screen[i].size(), 100u) << "line " << i << " was ended too early";
    EXPECT_LE(screen[i].size(), 109u) << "line " << i << " went on past the limit";
  }
  EXPECT_EQ(screen.back(), "a normal line");
  EXPECT_EQ(log.back(), "a normal line");
  // The "> 12 sent" entry joins the open entry line instead of starting one, so it forms the last
  // nine characters of the line before the normal one.
  EXPECT_EQ(screen[screen.size() - 2].substr(screen[screen.size() - 2].size() - 9), "> 12 sent");
}

// With the character log on, the normal line ends the open entry line in the log and gets a line
// of its own. With it off, the same three calls leave a single log line with everything run
// together.
TEST_F(TerminalTest, NormalLineAfterEntriesEndsTheEntryLineOnlyWhileTheCharacterLogIsOn) {
  struct Case {
    bool character_log;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {true, {"<a!<b!", "line"}},
      {false, {"<a!<b!line"}},  // no line end of its own, and no empty line either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.character_log);
    start_clean();
    main().EnableCharacterLogMenu->setChecked(c.character_log);
    main().show_line("<a!", false);
    main().show_line("<b!", false);
    main().show_line("line", false);
    EXPECT_EQ(log_lines_since(log_offset), c.log);
    // The window is dropped after each case so the next case's start_clean works on a fresh
    // window.
    windows.reset();
  }
}

// With no link, the caret is placed at the end of the text after the timer repaints, and the
// repaint clears display_dirty.
TEST_F(TerminalTest, WithoutALinkLinesAppearAndTheCaretStaysAtTheEnd) {
  start_clean();
  main().show_line("one", false);
  main().show_line("two", false);
  main().TimerTimer();
  EXPECT_EQ(main().Memo->toPlainText(), "one\ntwo");
  EXPECT_EQ(main().Memo->textCursor().position(), main().Memo->toPlainText().size());
  EXPECT_FALSE(main().display_dirty);
}

TEST_F(TerminalTest, MemoIsRepaintedOnlyWhenSomethingChanged) {
  start_clean();
  main().show_line("first", false);
  main().TimerTimer();
  ASSERT_EQ(main().Memo->toPlainText(), "first");
  // The Memo is changed behind the terminal's back. With no new line the next tick must not
  // repaint it, while the tick after show_line rewrites it from screen_lines.
  main().Memo->setPlainText("left alone");
  main().TimerTimer();
  EXPECT_EQ(main().Memo->toPlainText(), "left alone");
  main().show_line("second", false);
  main().TimerTimer();
  EXPECT_EQ(main().Memo->toPlainText(), "first\nsecond");
}

// With port "none", start-up puts text on screen but opens no link. ClearLog must still open one,
// empty screen_lines and give its terminal the window's terminal_lines limit, all without a
// dialog.
TEST_F(TerminalTest, ClearLogWithoutALinkOpensOneAndEmptiesTheScreen) {
  program_settings().port = "none";
  start();
  main().TimerTimer();
  ASSERT_FALSE(main().Memo->toPlainText().isEmpty());
  ASSERT_EQ(main().link(), nullptr);
  main().ClearLogMenu->trigger();
  ASSERT_NE(main().link(), nullptr);
  EXPECT_TRUE(main().screen_lines.empty());
  EXPECT_EQ(main().link()->terminal().max_lines, TMainFrm::terminal_lines);
  main().TimerTimer();
  EXPECT_TRUE(main().Memo->toPlainText().isEmpty());
  EXPECT_TRUE(dialogs.shown.empty());
}

// Writes about 500,000 bytes of numbered status lines from a second thread while the test keeps
// ticking the timer. It then checks that the last line reaches the screen and that an ordinary
// read still gets its reply.
TEST_F(TerminalTest, AFloodOfOutputKeepsTheWindowAliveAndTheNextExchangeAnswered) {
  Pty pty;
  program_settings().set_com_device(2, QString::fromStdString(pty.path()));
  program_settings().port = "com2";
  start();
  main().OpenMenuClick();
  ASSERT_TRUE(main().link() && main().link()->is_open());
  ASSERT_TRUE(main().link()->terminal_mode());
  // Half a megabyte of status lines, written from the cutter's side for as long as the link
  // takes them (a reader stuck on a full queue would leave the writer waiting).
  std::string flood;
  for (int i = 0; flood.size() < 500'000; ++i) flood += "status line " + std::to_string(i) + "\r\n";
  std::atomic<bool> flooded{false};
  // The writer's 20 s limit is longer than the pump's 15 s, so a link that stops reading shows up
  // as all_taken being false.
  std::thread cutter([&] { flooded = pty.write_within(flood, std::chrono::seconds(20)); });
  const bool all_taken = pump_until([&] {
    main().TimerTimer();
    return flooded.load();
  }, std::chrono::seconds(15));
  // Joined before any ASSERT can return, because destroying a std::thread that is still joinable
  // ends the program.
  cutter.join();
  ASSERT_TRUE(all_taken) << "the link stopped taking the cutter's output";
  // Searching back from before the final CRLF finds where the last status line starts. Cutting it
  // at its CR leaves "status line N" for the highest N written.
  const size_t last_start = flood.rfind("status line", flood.size() - 3);
  const std::string last = flood.substr(last_start, flood.find('\r', last_start) - last_start);
  ASSERT_TRUE(pump_until([&] {
    main().TimerTimer();
    return screen_has(last);
  }));
  // The responder answers "250\r\n" to whatever arrives, so read_wire for force must return "250"
  // once the flood has been taken.
  PtyResponder answer(pty, [](const std::string&) { return "250\r\n"; });
  EXPECT_EQ(TVariableAccess(main().link()).read_wire("force"), "250");
}

TEST_F(TerminalTest, ReceivedTextIsShownWithTheCaretAtTheLinksCursor) {
  Pty pty;
  program_settings().set_com_device(2, QString::fromStdString(pty.path()));
  program_settings().port = "com2";
  start();
  main().ClearLogMenuClick();
  ASSERT_TRUE(main().link()->is_open());
  main().link()->ensure_open();
  // Two lines, then the cursor sent to line 1 (from 1), column 3.
  pty.write("hello\r\nworld\x1b[1;3H");
  ASSERT_TRUE(pump_until([&] {
    // Read under screen_lock because the received text is put into screen_lines while this runs.
    std::lock_guard<std::recursive_mutex> g(main().screen_lock);
    return main().screen_lines == std::vector<std::string>{"hello", "world"} &&
           main().link()->terminal().cursor_line == 0 && main().link()->terminal().cursor_column == 3;
  }));
  main().TimerTimer();
  EXPECT_EQ(main().Memo->toPlainText(), "hello\nworld");
  EXPECT_EQ(main().Memo->textCursor().position(), 2);

  pty.write("\x1b[2;2H");
  ASSERT_TRUE(pump_until([&] { return main().link()->terminal().cursor_line == 1; }));
  pty.write("O");
  ASSERT_TRUE(pump_until([&] { return screen_has("wOrld"); }));
  main().TimerTimer();
  EXPECT_EQ(main().Memo->textCursor().position(), 6 + 2);  // after the "O" just written
}

// Starts from the chart view with terminal mode off. The first key opens the link; letters, ';',
// CR, backspace and ESC go out as their bytes; a key with no text sends nothing; and typing brings
// the terminal view and mode back.
TEST_F(TerminalTest, TypedKeysGoToTheCutterAndNeverIntoTheMemo) {
  Pty pty;
  program_settings().set_com_device(4, QString::fromStdString(pty.path()));
  program_settings().port = "com4";
  start();
  main().ChartMenuClick();
  main().TimerTimer();
  const QString before = main().Memo->toPlainText();
  main().set_terminal_mode(false);

  type(Qt::Key_W, "w");
  ASSERT_NE(main().link(), nullptr);  // the first key opened the link
  type(Qt::Key_A, "a");
  type(Qt::Key_Semicolon, ";");
  type(Qt::Key_Return, "\r");
  type(Qt::Key_Backspace, "\b");
  type(Qt::Key_Escape, "\x1b");
  type(Qt::Key_Left);  // types nothing
  // Exactly six bytes go out and nothing follows, so the Left key added nothing. The Memo keeps
  // the text it had before typing.
  EXPECT_EQ(pty.read_bytes(6), std::string("wa;\r\b\x1b"));
  EXPECT_EQ(pty.read_all(), "");
  EXPECT_EQ(main().Memo->toPlainText(), before);
  EXPECT_TRUE(main().terminal_mode);
  EXPECT_TRUE(main().TerminalMenu->isChecked());
  EXPECT_TRUE(main().Memo->isVisibleTo(&main()));

  // A typed key lifts a cancel request at once.
  main().cancel_requested = true;
  type(Qt::Key_X, "x");
  EXPECT_FALSE(main().cancel_requested);
}

TEST_F(TerminalTest, SimulatedCutterAnswersWhatIsTypedInTheTerminal) {
  program_settings().port = "sim";
  start();
  // A move first: the cutter answers "wa;" with "0" once moves are done (at rest, an empty line).
  for (const char c : std::string("pa0,0;wa;")) type(0, QString(QChar(c)));
  // Each character goes in as a key with code 0 and only its text, and CR ends the line. The wait
  // ticks the timer so the reply reaches the Memo.
  type(Qt::Key_Return, "\r");
  ASSERT_TRUE(pump_until([&] {
    main().TimerTimer();
    return main().Memo->toPlainText().split('\n').contains("0");  // the reply line
  })) << main().Memo->toPlainText().toStdString();
  sim::CutterModel* model = sim::builtin_model();
  ASSERT_NE(model, nullptr);
  bool got_wait = false;
  // The model's log must hold a text entry starting with "wa", showing the typed line reached the
  // simulated cutter.
  for (const sim::Received& r : model->received()) got_wait |= r.kind == sim::Received::Kind::text && r.name.rfind("wa", 0) == 0;
  EXPECT_TRUE(got_wait);
}

// With local echo on, the typed "q" both goes out on the line and appears on the screen.
TEST_F(TerminalTest, LocalEchoShowsTypedCharactersOnTheTerminalToo) {
  Pty pty;
  program_settings().set_com_device(1, QString::fromStdString(pty.path()));
  program_settings().port = "com1";
  start();
  main().ClearLogMenuClick();
  main().LocalEchoMenu->trigger();
  ASSERT_TRUE(main().link()->local_echo());
  type(Qt::Key_Q, "q");
  EXPECT_EQ(pty.read_bytes(1), "q");
  ASSERT_TRUE(pump_until([&] { return screen_has("q"); }));
}

// With the character log on, received bytes appear as entries like "<o!" and a sent string as an
// entry ending in " sent". send_string adds a CR, so three bytes reach the cutter's side.
TEST_F(TerminalTest, CharacterLogOfTheLinkIsDrainedOntoTheScreen) {
  Pty pty;
  program_settings().set_com_device(2, QString::fromStdString(pty.path()));
  program_settings().port = "com2";
  start_clean();
  main().EnableCharacterLogMenu->trigger();
  ASSERT_TRUE(program_settings().character_log);
  main().OpenMenuClick();
  ASSERT_TRUE(main().link()->char_log());
  main().link()->ensure_open();
  pty.write("ok");
  ASSERT_TRUE(pump_until([&] { return screen_has("<o!<k!"); }));
  main().link()->send_string("hi");
  ASSERT_TRUE(pump_until([&] { return screen_has(" sent"); }));
  EXPECT_EQ(pty.read_bytes(3), "hi\r");
}

// Chart and Terminal are exclusive views. Terminal Mode switches the open link's terminal mode,
// and the debug and character log items switch both the settings and the open link at once.
TEST_F(TerminalTest, MenuItemsSwitchViewsModesFontsAndLogs) {
  Pty pty;
  program_settings().set_com_device(3, QString::fromStdString(pty.path()));
  program_settings().port = "com3";
  start();
  main().OpenMenuClick();
  TPortOut* link = main().link();
  ASSERT_NE(link, nullptr);

  main().ChartMenu->trigger();
  EXPECT_TRUE(main().ChartMenu->isChecked());
  EXPECT_FALSE(main().TerminalMenu->isChecked());
  EXPECT_FALSE(main().Memo->isVisibleTo(&main()));
  EXPECT_TRUE(main().ScrollBox->isVisibleTo(&main()));
  EXPECT_TRUE(main().chart->isVisibleTo(&main()));
  main().TerminalMenu->trigger();
  EXPECT_TRUE(main().TerminalMenu->isChecked());
  EXPECT_FALSE(main().ChartMenu->isChecked());
  EXPECT_TRUE(main().Memo->isVisibleTo(&main()));
  EXPECT_FALSE(main().ScrollBox->isVisibleTo(&main()));

  main().TerminalModeMenu->trigger();
  EXPECT_FALSE(main().TerminalModeMenu->isChecked());
  EXPECT_FALSE(link->terminal_mode());
  main().TerminalModeMenu->trigger();
  EXPECT_TRUE(link->terminal_mode());

  const bool debug = main().EnableDebugLogMenu->isChecked();
  main().EnableDebugLogMenu->trigger();
  EXPECT_EQ(program_settings().log, !debug);
  EXPECT_EQ(link->debug_log(), !debug);
  main().EnableCharacterLogMenu->trigger();
  EXPECT_TRUE(program_settings().character_log);
  EXPECT_TRUE(link->char_log());

  // Each font size item from 6 to 12 sets the Memo's point size and leaves only itself checked.
  for (int size = 6; size <= 12; ++size) {
    main().item(QString("FontSize%1Menu").arg(size))->trigger();
    EXPECT_EQ(main().Memo->font().pointSize(), size);
    for (int other = 6; other <= 12; ++other)
      EXPECT_EQ(main().item(QString("FontSize%1Menu").arg(other))->isChecked(), other == size) << size << " " << other;
  }

  // The chart's six series keep these names, in this order.
  const QStringList series = {main().Series1->name(), main().Series2->name(), main().Series3->name(),
                              main().Series4->name(), main().Series5->name(), main().Series6->name()};
  EXPECT_EQ(series, (QStringList{"X motor", "Y Motor", "Ideal 4 ms", "Ideal 3 ms", "Reference", "Motor"}));
}

}  // namespace
}  // namespace zel::test
