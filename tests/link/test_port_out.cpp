// The command exchange on real pseudo-terminals, and the printer-port and "none" links.
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTimer>
#include <atomic>
#include <thread>

#include "link/link_host.h"
#include "link/lan_transport.h"
#include "link/no_transport.h"
#include "link/port_out.h"
#include "link/printer_transport.h"
#include "link/serial_transport.h"
#include "platform/event_pump.h"
#include "pty_fixture.h"
#include "base/log_output.h"
#include "base/utils.h"
#include "temp_home.h"
#include "helpers.h"

using zel::test::pump_until;
using zel::test::log_text;
using zel::test::read_file;
using namespace std::chrono_literals;
using zel::TLinkHost;
using zel::TPortOut;
using zel::test::Pty;
using zel::test::PtyResponder;

namespace {

// Escape byte that opens every command in these tests; a command is written as kEsc followed by a
// dot command such as ".vforce:".
const std::string kEsc = "\x1b";

// A link on a fresh pseudo-terminal whose debug log lines are collected.
struct LinkOnPty {
  Pty pty;
  // The link is given a pointer to host, so host is declared before link: members are destroyed in
  // reverse order, which frees the link while its host still exists.
  TLinkHost host;
  // Every text the link hands to the log callback, in order; tests compare the whole list or only
  // its last entry.
  std::vector<std::string> lines;
  std::unique_ptr<TPortOut> link;

  LinkOnPty() {
    // The port opens here, at construction: tests check is_open straight after without calling
    // anything else first.
    link = std::make_unique<TPortOut>(pty.path(), 9600, 0, 8, 0, 20000, false, &host);
    link->set_debug_log(true);
    // The second argument, the stamp flag, is ignored here; NotOpenLinkReportsEachFailure checks
    // it separately.
    link->set_log_callback([this](const std::string& text, bool) { lines.push_back(text); });
  }
};

}  // namespace

// Exactly one CR is appended to the command, and the reply's CR LF is stripped; the debug log gets
// a '>' line for the send and a ':' line naming how the reply ended, then '<' and the reply.
TEST(Exchange, ForceReadPutsTheCommandAndCrOnTheWireAndReadsTheLine) {
  LinkOnPty t;
  ASSERT_TRUE(t.link->is_open()) << t.link->open_failure_text();
  PtyResponder cutter(t.pty, [](const std::string&) { return "123\r\n"; });
  const zel::LinkResult r = t.link->send_command(kEsc + ".vforce:", 80);
  EXPECT_EQ(cutter.received(), kEsc + ".vforce:\r");
  EXPECT_EQ(r.reply, "123");
  EXPECT_EQ(r.outcome, zel::Outcome::Ok);
  EXPECT_FALSE(t.link->error_flag());
  EXPECT_EQ(t.link->error_count(), 0);
  EXPECT_EQ(t.lines, (std::vector<std::string>{">" + zel::printable(kEsc + ".vforce:"), ":CRReceived<123"}));
  EXPECT_FALSE(t.link->terminal_mode());
}

TEST(Exchange, ReplyEndings) {
  struct Case {
    const char* name;
    std::string answer;
    int max;
    std::string reply;
    zel::Outcome outcome;
    const char* logged;
  };
  using O = zel::Outcome;
  const std::string eighty(80, 'x');
  // Traced: 84 bytes with no CR give the first 80 and TooLong; a max of 10 cuts "0123456789AB" to
  // ten characters; "12" with no CR is kept but ends in Timeout; bytes after the CR stay out of
  // the reply; line feeds anywhere are dropped, so "\n4\n5\r\n" gives "45".
  const std::vector<Case> cases = {
      {"80 bytes without CR", eighty + "yyyy", 80, eighty, O::TooLong, "TooManyChars"},
      {"silent cutter", "", 80, "", O::Timeout, "Timeout"},
      {"reply without CR", "12", 80, "12", O::Timeout, "Timeout"},
      {"bytes after the CR are not the next reply", "12\r" + std::string("late junk"), 80, "12", O::Ok, "CRReceived"},
      {"line feeds dropped", "\n4\n5\r\n", 80, "45", O::Ok, "CRReceived"},
      {"short acknowledgement limit", "0123456789AB\r\n", 10, "0123456789", O::TooLong, "TooManyChars"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkOnPty t;
    // Shortens the wait so the silent and no-CR cases end quickly.
    t.link->set_timeout(300ms);
    std::atomic<int> n{0};
    // Only the first command gets the case's answer and every later one gets "ok\r\n", so the
    // second exchange shows whether leftovers such as "yyyy" or "late junk" were cleared.
    PtyResponder cutter(t.pty, [&](const std::string&) { return n++ == 0 ? c.answer : std::string("ok\r\n"); });
    const zel::LinkResult r = t.link->send_command(kEsc + ".vforce:", c.max);
    EXPECT_EQ(r.reply, c.reply);
    EXPECT_EQ(r.outcome, c.outcome);
    // Any outcome but Ok must set the error flag and add exactly one to the error count.
    const bool failed = c.outcome != O::Ok;
    EXPECT_EQ(t.link->error_flag(), failed);
    EXPECT_EQ(t.link->error_count(), failed ? 1 : 0);
    EXPECT_EQ(t.lines.back(), std::string(":") + c.logged + "<" + zel::printable(c.reply));
    // Whatever was left over must not leak into the next exchange.
    t.link->clear_error_flag();
    EXPECT_EQ(t.link->send_command(kEsc + ".vvelocity:", 80).reply, "ok");
    // This holds only because the flag was cleared after a failing case; the error count is not
    // reset and is not checked again.
    EXPECT_FALSE(t.link->error_flag());
  }
}

TEST(Exchange, StaleInputIsDiscardedAndLogged) {
  LinkOnPty t;
  // Opens the port before the junk is written, so the bytes queue as input the link can count.
  t.link->ensure_open();
  t.pty.write("junk\r\n");
  // Waits until all six bytes are seen as waiting, so the whole of "junk\r\n" is stale when the
  // command starts.
  ASSERT_TRUE(pump_until([&] { return t.link->input_waiting() == 6; }));
  PtyResponder cutter(t.pty, [](const std::string&) { return "7\r\n"; });
  std::string reply;
  reply = t.link->send_command(kEsc + ".vforce:", 80).reply;
  EXPECT_EQ(reply, "7");
  // The discarded bytes are logged in printable form after "empty buffer(ignored)>", and the reply
  // still comes out as "7".
  EXPECT_NE(log_text().find("empty buffer(ignored)>" + zel::printable("junk\r\n")), std::string::npos) << log_text();
}

TEST(Exchange, LongStringsGoWithoutCrAndWithTheirOwnProgressWindow) {
  struct Progress : zel::SendProgress {
    std::vector<double>* seen;
    explicit Progress(std::vector<double>* s) : seen(s) {}
    void set_progress(double f) override { seen->push_back(f); }
  };
  struct Case {
    size_t length;
    bool cr;
    bool window;
  };
  // At 4999 characters a CR is appended and no window opens; at 5000 there is no CR; at 5001 there
  // is no CR and one progress window, starting at 0.0 and last showing 5000/5001.
  for (const Case& c : {Case{4999, true, false}, Case{5000, false, false}, Case{5001, false, true}}) {
    SCOPED_TRACE(c.length);
    LinkOnPty t;
    int windows = 0;
    std::vector<double> seen;
    // Counts every window the link asks for; each one records its progress fractions into seen.
    t.host.open_send_progress = [&]() -> std::unique_ptr<zel::SendProgress> {
      ++windows;
      return std::make_unique<Progress>(&seen);
    };
    PtyResponder cutter(t.pty, [](const std::string&) { return std::string(); });
    std::string text;
    for (size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    t.link->send_string(text);
    const std::string expected = text + (c.cr ? "\r" : "");
    ASSERT_TRUE(pump_until([&] { return cutter.received().size() >= expected.size(); }));
    t.pty.read_all(50ms);
    EXPECT_EQ(cutter.received(), expected);
    EXPECT_EQ(windows, c.window ? 1 : 0);
    if (c.window) {
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.front(), 0.0);
      EXPECT_DOUBLE_EQ(seen.back(), 5000.0 / 5001.0);
    }
  }
}

TEST(Exchange, SendLogShowsTheFirst200PrintableCharacters) {
  LinkOnPty t;
  PtyResponder cutter(t.pty, [](const std::string&) { return std::string(); });
  std::string text;
  for (int i = 0; i < 250; ++i) text.push_back(static_cast<char>('A' + i % 26));
  t.link->send_string(text);
  ASSERT_EQ(t.lines.size(), 1u);
  // 250 characters give one log line: '>' and the first 200, then "...".
  EXPECT_EQ(t.lines[0], ">" + text.substr(0, 200) + "...");

  // Without the debug log the line goes to the log file, stamped.
  t.link->set_debug_log(false);
  t.link->send_string("PA0,0;");
  EXPECT_NE(log_text().find(":>PA0,0;\r\n"), std::string::npos) << log_text();
}

TEST(Exchange, NotOpenLinkReportsEachFailure) {
  TLinkHost host;
  // The device cannot be opened, so construction alone already sets the error flag and counts one
  // error.
  TPortOut link("/nonexistent/ttyQ", 9600, 0, 8, 0, 20000, false, &host);
  EXPECT_FALSE(link.is_open());
  EXPECT_TRUE(link.error_flag());
  EXPECT_EQ(link.error_count(), 1);
  std::vector<std::string> lines;
  link.set_log_callback([&](const std::string& text, bool stamp) {
    EXPECT_TRUE(stamp);
    lines.push_back(text);
  });
  EXPECT_EQ(link.send_string("PA;").outcome, zel::Outcome::NotOpen);
  EXPECT_EQ(link.read_reply(80).outcome, zel::Outcome::NotOpen);
  // Both lines come with the stamp flag set; across these two calls the count rises from 1 to 5,
  // two per call.
  EXPECT_EQ(lines, (std::vector<std::string>{"not open>PA;", ": not open <"}));
  // Each attempt to reopen fails and counts too.
  EXPECT_EQ(link.error_count(), 5);
}

TEST(Exchange, CancelDuringAStalledSendStopsItAndTheLinkWorksAfterwards) {
  LinkOnPty t;
  const int sender = zel::test::this_thread_id();
  std::thread canceller([&] {
    // Nobody reads the cutter side: the send stalls on a full terminal until cancelled. The
    // cancel comes once the send is under way and waiting.
    zel::test::poll_until([&] {
      int waiting = 0;
      // Bytes waiting on the master show the send has started, and the sender thread being blocked
      // shows it is stuck writing to the full terminal.
      return ::ioctl(t.pty.master(), FIONREAD, &waiting) == 0 && waiting > 0 && zel::test::thread_blocked(sender);
    });
    t.host.cancel_requested = true;
  });
  t.link->send_string(std::string(200000, 'h'));
  canceller.join();
  EXPECT_TRUE(t.lines.empty()) << "a cancelled send is not logged";
  const std::string got = t.pty.read_all(200ms);
  // Fewer than the 200000 bytes arrived and no CR was appended, so the send stopped partway.
  EXPECT_LT(got.size(), 200000u);
  EXPECT_EQ(got.find('\r'), std::string::npos);

  // Cleared first, or the next command would be cancelled too.
  t.host.cancel_requested = false;
  // What was on its way before the cancel is read off the terminal.
  t.pty.read_all(100ms);
  PtyResponder cutter(t.pty, [](const std::string&) { return "5\r\n"; });
  std::string reply;
  reply = t.link->send_command(kEsc + ".vforce:", 80).reply;
  EXPECT_EQ(reply, "5");
  EXPECT_EQ(cutter.received(), kEsc + ".vforce:\r");
}

TEST(Exchange, CancelClickedDuringASendDropsItsUnsentBytes) {
  LinkOnPty t;
  PtyResponder cutter(t.pty, [](const std::string&) { return "5\r\n"; });
  // Runs at the send's first turn of the message loop, as a Cancel click would.
  QTimer::singleShot(0, [&] { t.host.cancel_requested = true; });
  t.link->send_string(std::string(3000, 'h'));
  // The queue must be empty: anything left would go out ahead of the next command.
  EXPECT_TRUE(t.link->output_waiting() == 0) << "nothing of the cancelled send is left to go out later";
  t.host.cancel_requested = false;
  // Leftovers in the queue would go out ahead of the next command, so the cutter would see them.
  std::string reply;
  reply = t.link->send_command(kEsc + ".vforce:", 80).reply;
  EXPECT_EQ(reply, "5");
  EXPECT_EQ(cutter.received(), kEsc + ".vforce:\r") << "no bytes of the cancelled send reach the cutter";
}

TEST(Exchange, LinkFreedDuringAnExchangeEndsItSafely) {
  Pty pty;
  TLinkHost host;
  host.port_name = pty.path();
  TPortOut* link = zel::get_link();
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->is_open());
  std::vector<std::string> lines;
  link->set_debug_log(true);
  link->set_log_callback([&](const std::string& text, bool) { lines.push_back(text); });
  // Frees the link 100 ms into an exchange that would otherwise wait for a reply that never comes.
  QTimer::singleShot(100, [&] { host.free_link(); });
  const zel::LinkResult r = link->send_command(kEsc + ".vforce:", 80);  // the cutter never answers
  EXPECT_EQ(host.link(), nullptr);
  EXPECT_EQ(r.reply, "");
  EXPECT_EQ(r.outcome, zel::Outcome::Cancelled) << "abandoned with its link, not failed";
  ASSERT_FALSE(lines.empty());
  // The last line is the send line: nothing about the reply is logged once the link is gone.
  EXPECT_EQ(lines.back()[0], '>') << "no reply line once the link is gone";
  // Called only after send_command has returned, once nothing in this test uses link any more.
  host.sweep_retired();
}

// ----- getting a link --------------------------------------------------------------------------

TEST(LinkHost, GetLinkOpensOnTheChosenPortAndResetsTheErrorState) {
  Pty pty;
  TLinkHost host;
  host.port_name = pty.path();
  std::vector<std::string> shown;
  host.show_line = [&](const std::string& text, bool) { shown.push_back(text); };
  TPortOut* link = zel::get_link();
  ASSERT_NE(link, nullptr);
  // get_link takes no host argument; link_host() resolving to this test's host shows which host it
  // works through.
  EXPECT_EQ(&zel::link_host(), &host);
  EXPECT_TRUE(link->is_open());
  EXPECT_FALSE(link->error_flag());
  EXPECT_EQ(link->timeout(), 2000ms);
  // Counts a failure so the next get_link can be seen to reset the error state.
  link->count_failure(zel::LinkResult::failure(zel::Outcome::Timeout));
  EXPECT_EQ(zel::get_link(), link) << "the same link serves the next series";
  EXPECT_FALSE(link->error_flag());
  EXPECT_EQ(link->error_count(), 0);
  link->send_string("x");  // a link that is not open would report through show_line
  EXPECT_TRUE(shown.empty());
  // A short string on this port goes out with a CR appended, as "x\r" shows.
  EXPECT_EQ(pty.read_bytes(2), "x\r");
}

TEST(LinkHost, GetLinkOnAPortThatCannotOpenReportsOneError) {
  TLinkHost host;
  host.port_name = "/nonexistent/ttyR";
  TPortOut* link = zel::get_link();
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(link->is_open());
  EXPECT_TRUE(link->error_flag());
  // Exactly one error, from the failed open, even though get_link still returns a link.
  EXPECT_EQ(link->error_count(), 1);
}

TEST(LinkHost, EnsureLinkRunsTheOwnersOpenAction) {
  TLinkHost host;
  int opened = 0;
  host.open_com_port = [&] {
    ++opened;
    host.set_link(std::make_unique<TPortOut>("none", 9600, 0, 8, 0, 20000, false, &host));
  };
  // The first call finds no link and runs open_com_port, which installs one; the second call
  // returns that same link without running it again.
  TPortOut* link = zel::ensure_link();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(zel::ensure_link(), link);
  EXPECT_EQ(opened, 1);
}

// ----- printer port and "none" -----------------------------------------------------------------

TEST(PrinterPort, CommandsGoToTheFileAndReplyEmpty) {
  const QString file = zel::test::temp_home() + "/printer.out";
  TLinkHost host;
  TPortOut link("lpt:" + file.toStdString(), 9600, 0, 8, 0, 20000, false, &host);
  EXPECT_NE(dynamic_cast<const zel::TPrinterTransport*>(&link.transport()), nullptr);
  ASSERT_TRUE(link.is_open());
  const zel::LinkResult r = link.send_command(kEsc + ".vforce:", 80);
  EXPECT_TRUE(link.send_string("PA0,0;").ok());
  EXPECT_EQ(r.reply, "");
  EXPECT_EQ(r.outcome, zel::Outcome::Ok);
  EXPECT_FALSE(link.error_flag());
  // Both texts land in the file back to back with no CR after either, unlike on a terminal.
  EXPECT_EQ(read_file(file), kEsc + ".vforce:PA0,0;");
  // A printer port has no input: either it reports not open, or nothing is waiting.
  EXPECT_FALSE(link.port_is_open() && link.input_waiting() > 0);
}

TEST(PrinterPort, NamesAndAFileThatCannotBeWritten) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"lpt1", "/dev/lp0"}, {"LPT3", "/dev/lp2"}, {"lpt:/tmp/a b", "/tmp/a b"}, {"lptx", ""}, {"lpt0", ""}};
  // Traced: "lpt1" maps to /dev/lp0 and "LPT3" to /dev/lp2, one below the number and regardless of
  // case; "lpt:" passes the rest through, spaces included; "lptx" and "lpt0" map to nothing.
  for (const auto& [name, path] : names) EXPECT_EQ(zel::printer_path(name), path) << name;
  TLinkHost host;
  TPortOut link("lpt:/nonexistent/dir/out", 9600, 0, 8, 0, 20000, false, &host);
  EXPECT_FALSE(link.is_open());
  // The failure text names the port as given, then the path that could not be written.
  EXPECT_EQ(link.open_failure_text(), "Unable to open port lpt:/nonexistent/dir/out : cannot write /nonexistent/dir/out");
  EXPECT_EQ(link.send_string("PA;").outcome, zel::Outcome::NotOpen);
}

// A printer file that takes no more (a full disk) fails the send with the system's reason.
TEST(PrinterPort, AFullFileFailsTheWrite) {
  TLinkHost host;
  TPortOut link("lpt:/dev/full", 9600, 0, 8, 0, 20000, false, &host);
  ASSERT_TRUE(link.is_open());
  // Clears the counters first, so the one error checked below comes from this send alone.
  link.reset_errors();
  const zel::LinkResult r = link.send_command(kEsc + ".vforce:", 80);
  EXPECT_EQ(r.outcome, zel::Outcome::WriteFailed);
  // The reason is the system's text for a write to /dev/full, passed through unchanged.
  EXPECT_EQ(r.os_error, "No space left on device");
  EXPECT_TRUE(link.error_flag());
  EXPECT_EQ(link.error_count(), 1);
}

TEST(NoneLink, AcceptsEveryCallAndDoesNothing) {
  TLinkHost host;
  TPortOut link("none", 9600, 0, 8, 0, 20000, false, &host);
  std::vector<std::string> lines;
  link.set_debug_log(true);
  link.set_log_callback([&](const std::string& text, bool) { lines.push_back(text); });
  EXPECT_TRUE(link.is_open());
  for (const zel::LinkResult& r : {link.send_command(kEsc + ".vforce:", 80), link.send_string("abc"),
                                   link.drain_output(), link.read_reply(80)}) {
    EXPECT_EQ(r.outcome, zel::Outcome::Ok);
    EXPECT_EQ(r.reply, "");
  }
  link.flush_input();
  link.send_char('k');
  EXPECT_EQ(link.read_byte(), -1);
  EXPECT_FALSE(link.error_flag());
  // Even with the debug log on, the "none" link logs nothing.
  EXPECT_TRUE(lines.empty());
  // Both report false: the "none" link never claims to have read or written anything.
  EXPECT_FALSE(link.read_comm());
  EXPECT_FALSE(link.write_comm());
}

TEST(PortNames, TransportByName) {
  enum class T { Serial, Lan, Printer, None, Other };
  const auto kind = [](const zel::TTransport& t) {
    if (dynamic_cast<const zel::TSerialTransport*>(&t)) return T::Serial;
    if (dynamic_cast<const zel::TLanTransport*>(&t)) return T::Lan;
    if (dynamic_cast<const zel::TPrinterTransport*>(&t)) return T::Printer;
    if (dynamic_cast<const zel::TNoTransport*>(&t)) return T::None;
    return T::Other;
  };
  const std::vector<std::pair<std::string, T>> names = {
      {"com1", T::Serial}, {"/dev/ttyUSB0", T::Serial}, {"sim", T::Serial},       {"none", T::None},
      {"lpt1", T::Printer}, {"Lpt:x", T::Printer},      {"Lan10.0.0.5", T::Lan}, {"LAN127.0.0.1:2323", T::Lan}};
  // Traced: "com1", device paths and "sim" give serial; "lpt" names of any case give printer;
  // "Lan" followed by an address, with or without ":port", gives LAN; only "none" gives the no-op
  // transport.
  for (const auto& [name, expected] : names) EXPECT_EQ(kind(*zel::make_transport(name)), expected) << name;
}
