// The serial link on real pseudo-terminals: queues, terminal emulator, character log, line
// settings, idle close, a vanished device, cancel.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <thread>

#include "link/link_host.h"
#include "link/serial.h"
#include "link/transport.h"
#include "platform/event_pump.h"
#include "pty_fixture.h"
#include "base/log_output.h"
#include "temp_home.h"
#include "helpers.h"

using zel::test::pump_until;
using zel::test::log_text;
using namespace std::chrono_literals;
using zel::TCharQueue;
using zel::TLinkHost;
using zel::TSerial;
using zel::TTerminalEmulator;
using zel::test::Pty;
using zel::test::PtyResponder;

namespace {

std::unique_ptr<TSerial> make_link(const std::string& path, TLinkHost& host, int baud = 9600, int parity = 0,
                                   int data_bits = 8) {
  // Builds a link on `path` with 9600 baud, parity 0 and 8 data bits unless the test overrides
  // them. The remaining constructor arguments are the same for every test, and the link reports to
  // `host`.
  return std::make_unique<TSerial>(path, baud, parity, data_bits, 0, 20000, false, &host);
}

}  // namespace

// ----- queues --------------------------------------------------------------------------------

TEST(CharQueue, HoldsCapacityLessOneAndBlocksTheProducerUntilRoomIsMade) {
  TLinkHost host;
  // The capacity is 20000, but the queue holds one byte less. The 19999 puts below fill it, so the
  // next put must block.
  TCharQueue q(&host, 20000, true);
  EXPECT_TRUE(q.is_empty());
  EXPECT_EQ(q.get(), -1);
  // Taking `i % 251` keeps each value inside a byte. The first byte put is 0, which is what the
  // later `get` expects to see first.
  for (int i = 0; i < 19999; ++i) ASSERT_EQ(q.put(static_cast<uint8_t>(i % 251)), 0) << i;
  EXPECT_EQ(q.count(), 19999);
  EXPECT_EQ(q.high_water(), 19999);

  std::atomic<bool> done{false};
  std::atomic<int> result{-2};
  std::atomic<int> producer_id{0};
  std::thread producer([&] {
    producer_id = zel::test::this_thread_id();
    result = q.put(77);
    done = true;
  });
  // Waits until the producer thread is actually blocked inside `put(77)`. Without this, the `get`
  // below could run first, and the test would never see the wait.
  ASSERT_TRUE(zel::test::poll_until([&] { return producer_id && zel::test::thread_blocked(producer_id); }));
  EXPECT_FALSE(done) << "the 20000th byte must wait for room";
  // Removing one byte makes room, and that releases the blocked producer.
  EXPECT_EQ(q.get(), 0);  // the first byte put
  producer.join();
  EXPECT_EQ(result, 0);
  // One byte left and one arrived, so the count is back at 19999.
  EXPECT_EQ(q.count(), 19999);
  int last = -1;
  // Drains the queue in FIFO order, so the last byte taken is the 77 the producer added.
  for (int b; (b = q.get()) >= 0;) last = b;
  EXPECT_EQ(last, 77);
  EXPECT_TRUE(q.is_empty());
}

TEST(CharQueue, CancelReleasesABlockedProducerAndDropsEveryByte) {
  TLinkHost host;
  // A capacity of 4 holds 3 bytes, so the fourth put below has to wait.
  TCharQueue q(&host, 4, false);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(q.put('a'), 0);
  std::atomic<int> result{-2};
  std::atomic<int> producer_id{0};
  std::thread producer([&] {
    producer_id = zel::test::this_thread_id();
    result = q.put('b');
  });
  // Cancelled only once the producer waits for room: the cancel must release it.
  ASSERT_TRUE(zel::test::poll_until([&] { return producer_id && zel::test::thread_blocked(producer_id); }));
  // The cancel flag lives on the host, so the queue sees it without any call into it. The blocked
  // put returns 1 instead of 0.
  host.cancel_requested = true;
  producer.join();
  EXPECT_EQ(result, 1);
  // Bytes queued before the cancel stay readable; only puts made while cancelling are dropped.
  EXPECT_EQ(q.get(), 'a');
  EXPECT_EQ(q.put('c'), 1) << "while cancelling every put drops its byte";
  host.cancel_requested = false;
  // Once the flag is cleared, puts queue normally again.
  EXPECT_EQ(q.put('c'), 0);
}

TEST(CharQueue, GetAllMovesAtMostTheBufferInOrder) {
  TLinkHost host;
  TCharQueue q(&host, 100, false);
  for (char c : std::string("abcdefg")) q.put(static_cast<uint8_t>(c));
  char buf[5];
  // `get_all` copies at most the buffer size and returns the count. The seven bytes come out as 5
  // and then 2, in order.
  ASSERT_EQ(q.get_all(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  ASSERT_EQ(q.get_all(buf, 5), 2);
  EXPECT_EQ(std::string(buf, 2), "fg");
}

// ----- terminal emulator ---------------------------------------------------------------------

TEST(TerminalEmulator, SequencesAndLines) {
  // `column` is 1-based and `line` is 0-based. `changes` is the bit set `take_screen_changes`
  // returns. The table shows 2 after text is written, 1 added for a line end, 4 added when the top
  // line scrolls off, and 8 alone after a clear screen.
  struct Case {
    const char* name;
    std::string input;
    int max_lines;
    std::vector<std::string> lines;
    int column, line, changes;
  };
  const std::string esc = "\x1b";
  const std::vector<Case> cases = {
      {"plain text", "AB", 100, {"AB"}, 3, 0, 2},
      {"CR LF starts a new line", "AB\r\nC", 100, {"AB", "C"}, 2, 1, 1 | 2},
      {"CR overwrites", "ABC\rx", 100, {"xBC"}, 2, 0, 2},
      {"backspace, not below column 1", "AB\bC\b\b\b\bD", 100, {"DC"}, 2, 0, 2},
      {"cursor to line 3 column 5", esc + "[3;5HX", 100, {"", "", "    X"}, 6, 2, 2},
      {"cursor line kept below max_lines", esc + "[9;1HX", 3, {"", "", "X"}, 2, 2, 2},
      {"column at least 1", esc + "[1;0HX", 100, {"X"}, 2, 0, 2},
      {"clear screen", "abc\r\n" + esc + "[2J", 100, {}, 1, 0, 8},
      {"other escapes dropped", esc + "xA" + esc + "[5mB", 100, {"AB"}, 3, 0, 2},
      {"control and high bytes as #code", std::string("\x07") + "\xc8" + "\x1f", 100, {"#7#200#31"}, 10, 0, 2},
      {"LF on the last line drops the top line", "a\r\nb\r\nc\r\nd", 3, {"b", "c", "d"}, 2, 2, 1 | 2 | 4},
      // Hostile input: numbers past an int and lines without end stay within the screen.
      {"cursor numbers past an int do not wrap round", esc + "[4294967298;4294967297HX", 3,
       {"", "", std::string(1023, ' ') + "X"}, 1025, 2, 2},
      {"a column far right is held at the line's end", esc + "[1;5000HX", 100, {std::string(1023, ' ') + "X"}, 1025, 0, 2},
      {"text without a line end stops at the line's end", std::string(5000, 'a'), 100, {std::string(1024, 'a')}, 1025, 0, 2},
      {"a code at the line's end is cut", esc + "[1;1023H" + "\x07\xc8", 100, {std::string(1022, ' ') + "#7"}, 1025, 0, 2},
      {"a CR after a full line writes from column 1 again", std::string(2000, 'a') + "\rb", 100,
       {"b" + std::string(1023, 'a')}, 2, 0, 2},
  };
  // Each case gets a fresh emulator and screen and is fed one byte at a time. The second
  // `take_screen_changes` must return 0, which shows that taking the changes also clears them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    std::recursive_mutex lock;
    TTerminalEmulator t;
    // The emulator writes into a vector the caller owns, guarded by the caller's lock.
    t.screen_lines = &lines;
    t.screen_lock = &lock;
    t.max_lines = c.max_lines;
    for (char ch : c.input) t.terminal_char(static_cast<uint8_t>(ch));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(t.cursor_column, c.column);
    EXPECT_EQ(t.cursor_line, c.line);
    EXPECT_EQ(t.take_screen_changes(), c.changes);
    EXPECT_EQ(t.take_screen_changes(), 0);
  }
}

TEST(TerminalEmulator, ReaderThreadFeedsTheScreenInTerminalMode) {
  Pty pty;
  TLinkHost host;
  auto link = make_link(pty.path(), host);
  // The screen and terminal mode are set before opening, so the reader thread sends incoming bytes
  // to the screen from the start.
  link->set_screen(&host.screen_lines, &host.screen_lock);
  link->set_terminal_mode(true);
  link->ensure_open();
  pty.write("hello\r\nworld");
  ASSERT_TRUE(pump_until([&] {
    // The reader thread writes the screen, so it is only compared under the shared lock.
    std::lock_guard<std::recursive_mutex> g(host.screen_lock);
    return host.screen_lines == std::vector<std::string>{"hello", "world"};
  }));
  // Nothing waits in the read queue, which shows the bytes went to the screen instead.
  EXPECT_TRUE(link->input_waiting() == 0);
}

// ----- reading, character log ----------------------------------------------------------------

TEST(SerialLink, CharacterLogListsEveryByteReadAndEveryWrite) {
  Pty pty;
  TLinkHost host;
  std::atomic<int> posted{0};
  // Counts how often the link signals that character-log entries are waiting. The signal comes
  // from the reader thread, so the counter is atomic.
  host.char_log_ready = [&] { ++posted; };
  auto link = make_link(pty.path(), host);
  link->set_char_log(true);
  link->set_log_callback([](const std::string&, bool) {});
  link->ensure_open();
  pty.write(std::string("\x07") + "\xc8" + "\rA");
  // The reader thread tells the window when entries wait (not when they were taken already).
  ASSERT_TRUE(zel::test::poll_until([&] { return posted > 0; }));
  std::vector<std::string> rx, tx;
  ASSERT_TRUE(pump_until([&] {
    // Takes entries until four received bytes are logged. Each entry is "<" + text + "!". Control
    // and high bytes appear as #code, while CR is kept as is.
    link->take_char_log(rx, tx);
    return rx.size() >= 4;
  }));
  EXPECT_EQ(rx, (std::vector<std::string>{"<#7!", "<#200!", "<\r!", "<A!"}));
  std::string got;
  // Logging does not consume the bytes; they are still in the read queue, unchanged.
  for (int b; (b = link->read_byte()) >= 0;) got.push_back(static_cast<char>(b));
  EXPECT_EQ(got, std::string("\x07") + "\xc8" + "\rA");

  link->send_char('x');
  EXPECT_EQ(pty.read_bytes(1), "x");
  rx.clear();
  link->take_char_log(rx, tx);
  // A write is logged as one summary entry with its byte count, not byte by byte.
  EXPECT_EQ(tx, std::vector<std::string>{"> 1 sent"});
}

TEST(SerialLink, SendCharEchoesLocallyAndIgnoresKeysAbove255) {
  Pty pty;
  TLinkHost host;
  // The cancel flag is set first to check that a typed key clears it.
  host.cancel_requested = true;
  auto link = make_link(pty.path(), host);
  link->set_local_echo(true);
  link->send_char('q');
  EXPECT_FALSE(host.cancel_requested) << "a typed key clears a cancel request";
  // After a typed key, the link's timeout is 30 s.
  EXPECT_EQ(link->timeout(), 30000ms);
  // A key code above 255 is ignored, so the device only ever receives the 'q'.
  link->send_char(300);
  EXPECT_EQ(pty.read_all(), "q");
  // Local echo places the sent key in the link's own read queue.
  EXPECT_EQ(link->read_byte(), 'q');
}

// ----- opening -------------------------------------------------------------------------------

TEST(SerialLink, OpensWithTheStoredLineSettingsAndFallsBack) {
  struct Case {
    int baud, data_bits, parity;
    int stored_baud, stored_bits;
    speed_t speed;
  };
  // In the first case, 2400 baud with 9 data bits falls back to the stored 9600 and 8. The other
  // two cases keep what they ask for.
  for (const Case& c : {Case{2400, 9, 0, 9600, 8, B9600}, Case{19200, 8, 2, 19200, 8, B19200},
                        Case{115200, 7, 1, 115200, 7, B115200}}) {
    SCOPED_TRACE(c.baud);
    Pty pty;
    TLinkHost host;
    auto link = make_link(pty.path(), host, c.baud, c.parity, c.data_bits);
    link->ensure_open();
    ASSERT_TRUE(link->is_open()) << link->open_failure_text();
    EXPECT_EQ(link->baud(), c.stored_baud);
    EXPECT_EQ(link->data_bits(), c.stored_bits);
    termios t{};
    // Reads the settings back from the slave side, so they reflect what the link actually applied
    // to the line.
    ASSERT_EQ(::tcgetattr(pty.slave(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE((t.c_iflag & IXON) && (t.c_iflag & IXOFF));
    EXPECT_EQ(t.c_cc[VMIN], 0);
  }
}

TEST(SerialLink, DroppedParityAndModemLinesAreLoggedNotFatal) {
  // The pty starts cooked and echoing. A raw line afterwards proves the link set it up despite the
  // parity and data-bit requests the pty refuses.
  Pty pty(false);  // cooked and echoing until the link makes it raw
  TLinkHost host;
  auto link = make_link(pty.path(), host, 9600, 2, 7);
  link->ensure_open();
  ASSERT_TRUE(link->is_open());
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &t), 0);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO)) << "the line is raw despite the dropped parity";
  // The pty keeps 8 bits and no parity. The link records each refusal in the log instead of
  // failing the open.
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & PARENB);
  const std::string log = log_text();
  EXPECT_NE(log.find("port " + pty.path() + ": modem lines not available"), std::string::npos) << log;
  EXPECT_NE(log.find("port " + pty.path() + ": device ignores parity 2"), std::string::npos) << log;
  EXPECT_NE(log.find("port " + pty.path() + ": device ignores 7 data bits"), std::string::npos) << log;
  link->send_string("x\n");
  // The LF passes through unchanged, and the link adds a CR after the string, just as "again"
  // becomes "again\r" later.
  EXPECT_EQ(pty.read_bytes(3), "x\n\r");
  pty.write("\r");
  ASSERT_TRUE(pump_until([&] { return !link->input_waiting() == 0; }));
  EXPECT_EQ(link->read_byte(), '\r') << "no CR-to-LF translation on the way in";
}

TEST(SerialLink, MissingDeviceFailsTheOpenWithItsReason) {
  TLinkHost host;
  // The directory does not exist. The open fails once, sets the error flag, and reports the
  // system's reason in the failure text.
  auto link = make_link("/nonexistent/ttyZ9", host);
  link->ensure_open();
  EXPECT_FALSE(link->is_open());
  EXPECT_TRUE(link->error_flag());
  EXPECT_EQ(link->error_count(), 1);
  EXPECT_EQ(link->open_failure_text(), "Unable to open port /nonexistent/ttyZ9 : No such file or directory");
}

// ----- idle close, baud change, vanished device ------------------------------------------------

TEST(SerialLink, WhatIsNoTerminalDeviceIsRefusedAndLeftAlone) {
  const QString home = zel::test::temp_home();
  const std::string file = (home + "/settings.txt").toStdString();
  {
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
  }
  const std::string fifo = (home + "/pipe").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Covers a regular file, a FIFO, a directory and a character device that is not a terminal. Each
  // is refused before any byte is sent.
  for (const std::string& path : {file, fifo, home.toStdString(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    TLinkHost host;
    auto link = make_link(path, host);
    // `send_command` tries to open the port by itself, and it reports NotOpen for each of these
    // paths.
    const zel::LinkResult r = link->send_command("\x1b.vforce:", 80);
    EXPECT_EQ(r.outcome, zel::Outcome::NotOpen);
    EXPECT_FALSE(link->is_open());
    EXPECT_EQ(link->open_failure_text(), "Unable to open port " + path + " : " + path + " is not a serial device");
  }
  // The regular file still holds its text, so the refusal never wrote to it.
  EXPECT_EQ(zel::test::read_text_file(file), "keep me");
}

TEST(SerialLink, ClosesWhenIdleAndReopensOnTheNextUse) {
  Pty pty;
  TLinkHost host;
  auto link = make_link(pty.path(), host);
  // A 150 ms idle time; the close runs from the event loop, which is why `pump_until` drives it.
  link->set_timeout(150ms);
  ASSERT_TRUE(link->port_is_open());
  ASSERT_TRUE(pump_until([&] { return !link->port_is_open(); }));
  EXPECT_FALSE(link->is_open());
  // Sending reopens the closed port. The pty then receives the text with the link's trailing CR.
  link->send_string("again");
  EXPECT_TRUE(link->port_is_open());
  EXPECT_EQ(pty.read_bytes(6), "again\r");
}

TEST(SerialLink, IdleTimerKeepsThePortWithoutAutoClose) {
  Pty pty;
  TLinkHost host;
  auto link = make_link(pty.path(), host);
  // With auto close off, the idle timer must not close this port.
  link->set_auto_close(false);
  link->set_timeout(50ms);
  // A twin that closes when idle shows when the idle time has come for both.
  Pty twin_pty;
  auto twin = make_link(twin_pty.path(), host);
  // The twin closes on the same idle time, so once it has closed, the first link's idle time has
  // certainly passed as well.
  twin->set_timeout(50ms);
  ASSERT_TRUE(twin->port_is_open());
  ASSERT_TRUE(pump_until([&] { return !twin->port_is_open(); }));
  EXPECT_TRUE(link->port_is_open());
}

TEST(SerialLink, SetBaudClosesAndTheNextUseOpensAtTheNewRate) {
  Pty pty;
  TLinkHost host;
  auto link = make_link(pty.path(), host);
  link->ensure_open();
  // Changing the baud closes the port right away; the new rate applies on the next open.
  link->set_baud(38400);
  EXPECT_FALSE(link->port_is_open());
  link->send_string("b");
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B38400);
  EXPECT_EQ(pty.read_bytes(2), "b\r");
}

// A cutter unplugged in the middle of an exchange is reported as gone, with the system's
// reason, not as a cutter that stayed silent.
TEST(SerialLink, VanishedDeviceFailsTheExchangeAndTheNextUseReopens) {
  // The link opens a symbolic link, not the pty itself. A second pty can then take the same name
  // later, as a device plugged back in would.
  const QString link_path = zel::test::temp_home() + "/cutter";
  auto first = std::make_unique<Pty>();
  ASSERT_TRUE(QFile::link(QString::fromStdString(first->path()), link_path));
  TLinkHost host;
  auto link = make_link(link_path.toStdString(), host);
  link->set_timeout(1000ms);
  std::string reply;
  {
    // Answers the first command, then goes away while the link waits for the second reply.
    int n = 0;
    // The responder answers the first command. On the second it closes the master side, so the
    // link's pending read fails.
    PtyResponder cutter(*first, [&](const std::string&) {
      if (n++ == 0) return std::string("1\r\n");
      first->close_master();
      return std::string();
    });
    reply = link->send_command("\x1b.vforce:", 80).reply;
    EXPECT_EQ(reply, "1");
    const zel::LinkResult gone = link->send_command("\x1b.vforce:", 80);
    EXPECT_TRUE(link->error_flag());
    // Only one error is counted, which shows the link does not try to reopen while the exchange is
    // still waiting.
    EXPECT_EQ(link->error_count(), 1) << "one failed exchange, no reopening while it waits";
    EXPECT_EQ(gone.outcome, zel::Outcome::DeviceGone);
    // `os_error` pairs the errno number with the system's text for it.
    EXPECT_EQ(gone.os_error, "5 Input/output error");
    EXPECT_EQ(gone.reply, "");
    EXPECT_NE(log_text().find(":DeviceGone<\r\n"), std::string::npos) << log_text();
    // The vanished device is logged as DeviceGone and never as a timeout.
    EXPECT_EQ(log_text().find(":Timeout<"), std::string::npos) << log_text();
  }

  Pty second;
  QFile::remove(link_path);
  ASSERT_TRUE(QFile::link(QString::fromStdString(second.path()), link_path));
  PtyResponder cutter(second, [](const std::string&) { return "2\r\n"; });
  // The error flag is cleared by hand. The next command then opens the new pty through the same
  // link name and succeeds.
  link->clear_error_flag();
  const zel::LinkResult again = link->send_command("\x1b.vforce:", 80);
  EXPECT_EQ(again.reply, "2");
  EXPECT_EQ(again.outcome, zel::Outcome::Ok);
  EXPECT_FALSE(link->error_flag());
}

TEST(SerialLink, DeviceVanishingDuringALongSendEndsItAsAFailure) {
  auto pty = std::make_unique<Pty>();
  TLinkHost host;
  auto link = make_link(pty->path(), host);
  std::vector<std::string> lines;
  link->set_log_callback([&](const std::string& text, bool) { lines.push_back(text); });
  std::thread cutter([&] {
    // The reader takes 20000 of the 400000 bytes before the master closes, so the send fails
    // partway through.
    pty->read_bytes(20000);  // takes part of the job, then is unplugged
    pty->close_master();
  });
  const zel::LinkResult r = link->send_string(std::string(400000, 'j'));
  cutter.join();
  EXPECT_EQ(r.outcome, zel::Outcome::DeviceGone);
  EXPECT_TRUE(link->error_flag());
  EXPECT_EQ(link->error_count(), 1);
  ASSERT_EQ(lines.size(), 1u);
  // Exactly one log line is written for the failed send, and it starts with "not open>".
  EXPECT_EQ(lines[0].rfind("not open>", 0), 0u) << lines[0];
  // Bytes not sent are discarded instead of being left in the transmit queue.
  EXPECT_TRUE(link->output_waiting() == 0);
}

// ----- floods of output nobody asked for ----------------------------------------------------

namespace {

// Status lines as a chatty cutter prints them, `bytes` long in all.
std::string status_text(size_t bytes) {
  std::string text;
  // Adds numbered status lines until there are enough bytes, then cuts the text to exactly
  // `bytes`, even in the middle of a line.
  for (int i = 0; text.size() < bytes; ++i) text += "status " + std::to_string(i) + " position 1234,5678 ok\r\n";
  text.resize(bytes);
  return text;
}

// The cutter's side of a flood: writes `flood` (unless it cannot within 20 s, which only a
// link that stopped reading causes), then answers every command with "250".
struct FloodingCutter {
  // The thread starts in the constructor body, after every member is built, so `run` sees an
  // initialized flood and stop flag.
  FloodingCutter(Pty& pty, std::string flood) : pty_(pty), flood_(std::move(flood)) {
    thread_ = std::thread([this] { run(); });
  }
  ~FloodingCutter() {
    // Setting the flag ends both the flood write and the answer loop; the join then waits for the
    // thread to finish.
    stop_ = true;
    thread_.join();
  }
  std::atomic<bool> flooded{false};
  std::atomic<int> answered{0};

 private:
  void run() {
    // `flooded` becomes true only if the whole flood was written within 20 s and before a stop.
    flooded = pty_.write_within(flood_, 20s, [this] { return stop_.load(); });
    std::string line;
    while (!stop_) {
      pollfd p{pty_.master(), POLLIN, 0};
      // A 10 ms poll keeps the loop checking `stop_` even when the link sends nothing.
      if (::poll(&p, 1, 10) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        // Every CR received ends a command, and each one gets one "250" reply.
        if (buf[i] != '\r') continue;
        pty_.write("250\r\n");
        ++answered;
      }
    }
  }
  Pty& pty_;
  std::string flood_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

TEST(SerialFlood, HundredsOfKilobytesBeforeAnExchangeNeitherHangNorSpoilTheNextReply) {
  // With the terminal on, the reader thread takes the flood for the screen by itself; with it
  // off the flood fills the receive queue and waits in the port until an exchange discards it.
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal on" : "terminal off");
    Pty pty;
    TLinkHost host;
    auto link = make_link(pty.path(), host);
    link->set_screen(&host.screen_lines, &host.screen_lock);
    link->set_terminal_mode(terminal);
    link->set_timeout(1000ms);
    link->ensure_open();
    FloodingCutter cutter(pty, status_text(400'000));
    if (terminal) {
      // In terminal mode the reader takes the flood with no help from the test, so waiting is
      // enough.
      ASSERT_TRUE(pump_until([&] { return cutter.flooded.load(); }, 10s)) << "the reader stopped taking the flood";
    } else {
      // The flood is still coming while this exchange runs: its reply may be any line of it,
      // but it must end.
      link->send_command("\x1b.vforce:", 80);
      ASSERT_TRUE(pump_until(
          [&] {
            // Flushing on every pump keeps draining the port, so the cutter can finish writing its
            // flood.
            link->flush_input();
            return cutter.flooded.load();
          },
          10s));
    }
    // Clears errors left over from the first exchange, so the counts below only reflect the next
    // one.
    link->reset_errors();
    const zel::LinkResult r = link->send_command("\x1b.vforce:", 80);
    EXPECT_EQ(r.outcome, zel::Outcome::Ok);
    EXPECT_EQ(r.reply, "250");
    EXPECT_EQ(link->error_count(), 0);
    // Nothing is dropped. In terminal-off mode, over 300000 bytes are discarded, and a summary
    // line with the total is logged.
    EXPECT_EQ(link->dropped_bytes(), 0u);
    if (!terminal) {
      EXPECT_GT(link->discarded_bytes(), 300'000u);
      EXPECT_NE(log_text().find("bytes in all"), std::string::npos);
    }
  }
}

TEST(SerialFlood, AReplyThatNeverEndsStopsAtItsLengthAndTheLinkRecovers) {
  Pty pty;
  TLinkHost host;
  auto link = make_link(pty.path(), host);
  link->set_timeout(1000ms);
  link->ensure_open();
  // The command goes out first; the cutter then pours out 300 KB without a line end.
  std::atomic<bool> poured{false};
  std::thread cutter([&] {
    // Waits for the CR that ends the command before pouring out bytes, so the flood lands inside
    // the exchange.
    pty.read_until([](const std::string& got) { return got.find('\r') != std::string::npos; });
    poured = pty.write_within(std::string(300'000, 'x'), 20s);
  });
  const zel::LinkResult r = link->send_command("\x1b.vforce:", 80);
  // The reply stops at the 80-byte limit passed to `send_command`, and the outcome is TooLong.
  EXPECT_EQ(r.outcome, zel::Outcome::TooLong);
  EXPECT_EQ(r.reply, std::string(80, 'x'));
  EXPECT_TRUE(pump_until(
      [&] {
        // Keeps discarding the rest of the 300000 bytes until the cutter has written them all.
        link->flush_input();
        return poured.load();
      },
      10s));
  cutter.join();
  // A final flush clears what arrived after the last pump, so the next reply starts clean.
  link->flush_input();
  PtyResponder answer(pty, [](const std::string&) { return "250\r\n"; });
  EXPECT_EQ(link->send_command("\x1b.vforce:", 80).reply, "250");
}

namespace {

// A line the cutter holds back (its flow control never lets go): a write waits until it is
// given up. The first opening fails, so that bytes typed meanwhile wait in the transmit queue
// for the reader thread to write once the port opens.
class HeldLine : public zel::TTransport {
 public:
  std::atomic<bool> may_open{false};
  std::atomic<bool> reader_writing{false};
  // Records the test thread, so a write from any other thread can be recognized as the reader's.
  std::thread::id owner = std::this_thread::get_id();

  bool duplex() const override { return true; }
  std::string describe() const override { return "held line"; }
  zel::LinkResult open(zel::LineSettings&) override {
    // Fails the open until the test allows it, so typed bytes pile up in the transmit queue.
    if (!may_open) return zel::LinkResult::failure(zel::Outcome::NotOpen, "not yet");
    open_ = true;
    return {};
  }
  void close(const std::function<void()>& stop_reader) override {
    // Stops the reader before marking the line closed.
    stop_reader();
    open_ = false;
  }
  bool is_open() const override { return open_; }
  ssize_t read(char*, size_t) override { return 0; }
  // The write never sends anything. It only ends when its deadline passes or when `cancelling()`
  // reports true.
  zel::LinkResult write(std::string_view, const zel::Deadline& limit, size_t& written) override {
    written = 0;
    if (std::this_thread::get_id() != owner) reader_writing = true;
    while (!limit.expired()) {
      if (cancelling()) return zel::LinkResult::failure(zel::Outcome::Cancelled);
      std::this_thread::sleep_for(5ms);
    }
    return zel::LinkResult::failure(zel::Outcome::Timeout);
  }

 private:
  std::atomic<bool> open_{false};
};

}  // namespace

TEST(SerialLink, ClosingWhileTheCutterHoldsTheLineBackDoesNotWaitOutTheWriteTimeOut) {
  TLinkHost host;
  auto owned = std::make_unique<HeldLine>();
  HeldLine& line = *owned;
  // The link is built on the held line instead of a device path and takes ownership of it.
  TSerial link(std::move(owned), "held", 9600, 0, 8, 0, 20000, false, &host);
  // The open fails, so the byte waits in the transmit queue.
  link.send_char('a');  // a typed key: the port does not open yet, the byte waits
  ASSERT_EQ(link.output_waiting(), 1);
  line.may_open = true;
  link.ensure_open();
  // Waits until the reader thread is stuck inside the held write.
  ASSERT_TRUE(zel::test::poll_until([&] { return line.reader_writing.load(); }));
  // The write time-out is 30 s (a typed key's); a port change must not wait for it.
  const zel::Deadline limit(10s);
  // The held write could otherwise only end through its 30 s deadline, so returning within 10 s
  // shows that `close_port` did not wait for it.
  link.close_port();
  EXPECT_FALSE(limit.expired()) << "closing waited for the held-up write";
  EXPECT_FALSE(link.port_is_open());
}

// ----- cancel --------------------------------------------------------------------------------

TEST(SerialLink, CancelStopsExchangesUntilCleared) {
  Pty pty;
  TLinkHost host;
  auto link = make_link(pty.path(), host);
  link->ensure_open();
  // The cancel is requested while the port is already open.
  host.cancel_requested = true;
  const zel::LinkResult r = link->send_command("\x1b.vforce:", 80);
  EXPECT_EQ(r.outcome, zel::Outcome::Cancelled);
  EXPECT_EQ(r.reply, "");
  EXPECT_FALSE(link->error_flag()) << "a cancel is not a failure";
  // Nothing reaches the device, and a cancel does not set the error flag.
  EXPECT_EQ(pty.read_all(), "");
  // A typed key clears the cancel request and is still sent to the device.
  link->send_char('z');
  EXPECT_FALSE(host.cancel_requested);
  EXPECT_EQ(pty.read_bytes(1), "z");
}
