// zelctl: its command line, and the built program against pseudo-terminals, the built-in
// simulated cutter and zelsim.
#include <gtest/gtest.h>

#include <iostream>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <sstream>

#include "app/zelctl_commands.h"
#include "app/zelctl_console.h"
#include "base/option.h"
#include "helpers.h"
#include "pty_fixture.h"
#include "sim/cutter_model.h"
#include "sim_cutter.h"
#include "temp_home.h"
#include "zelctl_run.h"

using namespace std::chrono_literals;
using zel::test::esc;
using zel::test::Pty;
using zel::test::PtyResponder;
using zel::test::read_file;
using zel::test::SimCutter;

namespace {

// The escape byte that opens each command on the wire; every expected byte string below begins
// with it.
const std::string kEsc = "\x1b";

using Outcome = zel::test::ZelctlOutcome;
using zel::test::zelctl;


// Turns a std::string path, such as a pseudo-terminal's, into the QString form zelctl's argument
// list takes.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// zelsim serial --link PATH, running while the object lives.
struct Zelsim {
  QProcess p;
  QString link;
  // The link sits in the test's home folder, so each test gets its own.
  explicit Zelsim(const QStringList& extra = {}) {
    link = zel::test::temp_home() + "/zelsim-tty";
    p.start(zel::test::program_path("zelsim"), QStringList{"serial", "--link", link} + extra);
    EXPECT_TRUE(p.waitForStarted(5000));
    // Waiting for the first output means the link exists before any zelctl run tries to open it.
    EXPECT_TRUE(p.waitForReadyRead(5000)) << "zelsim prints its device path";
  }
  // Terminate first, then kill after three seconds, so no zelsim outlives its test.
  ~Zelsim() {
    p.terminate();
    if (!p.waitForFinished(3000)) p.kill();
  }
};

}  // namespace

// ----- command line ----------------------------------------------------------------------------

TEST(ZelctlCommandLine, WordsToWireBytes) {
  struct Case {
    std::vector<std::string> words;
    std::string bytes;
  };
  // get maps to ".v", set to ".w" and run to ".c"; the arguments follow joined by ';' and end with
  // ':', e.g. set origin 10 -20 gives ESC ".worigin;10;-20:". send passes its text through,
  // decoding \e, \xNN, \r, \n and \\.
  const std::vector<Case> cases = {
      {{"get", "force"}, kEsc + ".vforce:"},
      {{"set", "force", "300"}, kEsc + ".wforce;300:"},
      {{"set", "origin", "10", "-20"}, kEsc + ".worigin;10;-20:"},
      {{"run", "diag_run", "12"}, kEsc + ".cdiag_run;12:"},
      {{"run", "d", "0", "1610612764"}, kEsc + ".cd;0;1610612764:"},
      {{"run", "loadsetup"}, kEsc + ".cloadsetup:"},
      {{"send", "\\e.r:"}, kEsc + ".r:"},
      {{"send", "pa0,0;\\x41\\r\\n\\\\"}, "pa0,0;A\r\n\\"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto bytes = zel::ctl::build_command(c.words, error);
    ASSERT_TRUE(bytes) << c.words[0] << ": " << error;
    EXPECT_EQ(*bytes, c.bytes);
  }
  // Each must fail and leave a message: a wrong word count, a one-digit \x, an unknown escape, a
  // trailing backslash, an empty send, or an unknown command.
  const std::vector<std::vector<std::string>> bad = {
      {"get"}, {"get", "a", "b"}, {"set", "force"}, {"run"}, {"send"}, {"send", "\\x4"}, {"send", "\\q"},
      {"send", "x\\"}, {"send", ""}, {"fly", "away"}};
  for (const auto& words : bad) {
    std::string error;
    EXPECT_FALSE(zel::ctl::build_command(words, error)) << words[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(ZelctlCommandLine, OptionsAndUsageErrors) {
  std::string error;
  // -t takes seconds, so 0.5 becomes 500ms; "-5" after the command words stays a word and is not
  // read as an option.
  auto o = zel::ctl::parse_args({"-p", "sim", "-b", "19200", "-t", "0.5", "set", "force", "-5"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->port, "sim");
  EXPECT_EQ(o->baud, 19200);
  EXPECT_EQ(o->timeout, 500ms);
  EXPECT_EQ(o->words, (std::vector<std::string>{"set", "force", "-5"}));
  o = zel::ctl::parse_args({"get", "force"}, error);
  ASSERT_TRUE(o);
  // Without -t the time-out is two seconds, and without -b no baud is set.
  EXPECT_EQ(o->timeout, 2000ms);
  EXPECT_FALSE(o->baud);
  EXPECT_TRUE(zel::ctl::parse_args({"get", "--help"}, error)->help);
  // Rejected: no arguments, -p with no value, a baud that is no number, a zero time-out, an
  // unknown option, batch with an argument, and get without a name.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"-p"}, {"-b", "fast", "get", "x"}, {"-t", "0", "get", "x"},
                                             {"-x", "1", "get", "x"}, {"batch", "now"}, {"get"}}) {
    EXPECT_FALSE(zel::ctl::parse_args(args, error)) << (args.empty() ? "" : args[0]);
  }
}

TEST(ZelctlCommandLine, BatchLines) {
  using V = std::vector<std::string>;
  // Runs of blanks split words and a trailing \r is dropped; send keeps the rest of its line as
  // one word; blank and '#' lines give no words.
  EXPECT_EQ(zel::ctl::split_batch_line("  set  force 250\r"), (V{"set", "force", "250"}));
  EXPECT_EQ(zel::ctl::split_batch_line("send pa0,0; pd 100,100;"), (V{"send", "pa0,0; pd 100,100;"}));
  EXPECT_EQ(zel::ctl::split_batch_line("   "), V{});
  EXPECT_EQ(zel::ctl::split_batch_line("# get force"), V{});
}

// ----- the program -------------------------------------------------------------------------------

TEST(Zelctl, HelpAndUsageExitStatuses) {
  Outcome r = zelctl({"--help"});
  EXPECT_EQ(r.code, 0);
  // rfind from position 0 returns 0 only when the output starts with the usage line.
  EXPECT_EQ(r.out.rfind("usage: zelctl", 0), 0u);
  r = zelctl({"get"});
  // A usage error exits with 2 and prints the usage on stderr.
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("usage: zelctl"), std::string::npos);
}

TEST(Zelctl, GetFromTheBuiltInSimulatedCutter) {
  const Outcome r = zelctl({"-p", "sim", "get", "force"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, zel::sim::CutterModel::default_variables().at("force") + "\n");
}

TEST(Zelctl, BatchAgainstZelsimOverOneLinkAndTheLog) {
  Zelsim sim;
  const Outcome r =
      zelctl({"-p", sim.link, "batch"}, "set force 321\nget force\n\n# note\nfly away\nsend \\e.vforce:\n");
  EXPECT_EQ(r.code, 2) << "a line that is no command counts as a usage error";
  EXPECT_EQ(r.out, "321\n321\n\n321\n") << "one line per command line";
  EXPECT_NE(r.err.find("unknown command fly"), std::string::npos) << r.err;
  // The log lives in the stored options folder and shows the escape byte as #27.
  const QString log = QDir(zel::Toption().directory).filePath("serial.log");
  const std::string text = read_file(log);
  EXPECT_NE(text.find(":> #27 .wforce;321:"), std::string::npos) << text;
  EXPECT_NE(text.find("::CRReceived<321"), std::string::npos) << text;
}

TEST(Zelctl, SilentCutterIsATimeout) {
  Zelsim sim({"--silent", "force"});
  // A 0.3 s time-out against a silenced variable: exit 1, an empty reply line, and Timeout on
  // stderr.
  const Outcome r = zelctl({"-p", sim.link, "-t", "0.3", "get", "force"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.err, "Timeout\n");
}

TEST(Zelctl, AFloodOfStatusTextBeforeTheFirstCommandNeitherHangsNorLastsForEver) {
  Zelsim sim({"--flood", "100"});
  const std::string force = zel::sim::CutterModel::default_variables().at("force") + "\n";
  // Each run discards what the cutter pours out until the line falls quiet (or its time-out
  // passes) and ends; the flood once over, the answer is the cutter's own.
  Outcome r;
  // At most 40 runs of one second each; a run may time out (1) while the flood lasts, and the loop
  // stops at the first run whose output is the default force.
  for (int run = 0; run < 40 && r.out != force; ++run) {
    r = zelctl({"-p", sim.link, "-t", "1", "get", "force"});
    ASSERT_TRUE(r.code == 0 || r.code == 1) << r.code << " " << r.err;
  }
  EXPECT_EQ(r.out, force);
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST(Zelctl, ExactBytesAndALongReply) {
  Pty pty;
  PtyResponder cutter(pty, [](const std::string& cmd) {
    // Only the query for "long" gets a 100-character reply; any other command gets "17".
    return cmd == kEsc + ".vlong:" ? std::string(100, 'x') + "\r\n" : std::string("17\r\n");
  });
  Outcome r = zelctl({"-p", qs(pty.path()), "run", "d", "0", "1610612764"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "17\n");
  // The command reaches the serial line ended by a carriage return.
  EXPECT_EQ(cutter.received(), kEsc + ".cd;0;1610612764:\r");
  r = zelctl({"-p", qs(pty.path()), "get", "long"});
  EXPECT_EQ(r.code, 1);
  // The reply is cut at 80 characters, printed, and reported as TooManyChars with exit 1.
  EXPECT_EQ(r.out, std::string(80, 'x') + "\n");
  EXPECT_EQ(r.err, "TooManyChars\n");
}

TEST(Zelctl, ComPortsMapToTheirStoredDevices) {
  Pty pty;
  PtyResponder cutter(pty, [](const std::string&) { return std::string("42\r\n"); });
  {
    // Scoped so the options are saved before zelctl starts and reads them.
    zel::Toption o;
    o.set_com_device(2, qs(pty.path()));
    o.set_com_device(3, "/nonexistent/ttyS3");
    ASSERT_TRUE(o.save());
  }
  Outcome r = zelctl({"-p", "com2", "get", "force"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "42\n");
  r = zelctl({"-p", "com3", "get", "force"});
  // A stored device that cannot be opened is exit 2, with the error naming the com port and
  // nothing on stdout.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Unable to open com3");
  EXPECT_TRUE(r.out.empty());
}

TEST(Zelctl, PrinterPortAndNone) {
  const QString file = zel::test::temp_home() + "/lpt.out";
  // lpt:FILE writes the command bytes into the file, with no carriage return after them.
  Outcome r = zelctl({"-p", "lpt:" + file, "set", "force", "5"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(file), kEsc + ".wforce;5:");
  // The none port succeeds and prints an empty reply line.
  r = zelctl({"-p", "none", "get", "force"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "\n");
}

TEST(Zelctl, TerminalPassesKeysAndShowsWhatTheCutterSends) {
  Pty pty;
  PtyResponder cutter(pty, [](const std::string& line) { return "got " + line + "\r\n"; });
  // The typed bytes reach the cutter as they are, and its reply is printed with its CR LF kept.
  const Outcome r = zelctl({"-p", qs(pty.path()), "terminal"}, "hi\r");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cutter.received(), "hi\r");
  EXPECT_EQ(r.out, "got hi\r\n");
}

// ----- get and set in their display form -------------------------------------------------------

TEST(ZelctlDisplay, GetAndSetThroughTheValueFormInTheStoredUnits) {
  struct Case {
    bool metric;
    std::vector<std::string> words;
    int status;
    std::string out;
    std::vector<std::string> sent;
  };
  // Each case runs against a fresh simulated cutter: set force 12,5 accepts a comma and sends 125;
  // offset 0.254 metric goes out as 102 and is shown back as 0.255; an unknown mode value, an
  // unknown name and run all exit 2 having sent nothing.
  const Case cases[] = {
      {false, {"set", "force", "12,5"}, 0, "12.5\n", {esc("wforce;125")}},
      {false, {"get", "holedistance"}, 0, "0.246\n", {esc("vholedistance")}},
      {true, {"get", "holedistance"}, 0, "0.625\n", {esc("vholedistance")}},
      {true, {"set", "offset", "0.254"}, 0, "0.255\n", {esc("woffset;102")}},
      {false, {"set", "mode", "Draw"}, 0, "Draw\n", {esc("wmode;draw")}},
      {false, {"get", "position"}, 0, "1.00, -0.50\n", {esc("vposition")}},
      {false, {"set", "mode", "sideways"}, 2, "", {}},
      {false, {"get", "nosuchthing"}, 2, "", {}},
      {false, {"run", "diag_run", "43"}, 2, "", {}},
  };
  for (const Case& c : cases) {
    SimCutter cutter;
    // The stored units are chosen before display_main reads them, so get and set convert to inch
    // or metric.
    zel::test::set_metric(c.metric);
    // Raw values the holedistance and position cases read back.
    cutter.model->set_variable("holedistance", "25");
    cutter.model->set_variable("position", "1016,-508");
    std::ostringstream out, err;
    const int status = zel::display_main(cutter.path(), {}, 2000ms, c.words, {std::cin, out, err});
    const std::string what = c.words[0] + " " + c.words[1];
    EXPECT_EQ(status, c.status) << what << ": " << err.str();
    EXPECT_EQ(out.str(), c.out) << what;
    EXPECT_EQ(cutter.all(), c.sent) << what;
    // stderr stays empty exactly when the status is 0.
    EXPECT_EQ(err.str().empty(), c.status == 0) << what;
  }
}

TEST(ZelctlDisplay, ASilentCutterGivesTheTimeoutStatus) {
  SimCutter cutter;
  cutter.model->set_silent("force", true);
  std::ostringstream out, err;
  // A 200ms time-out on a silenced variable gives status 1.
  EXPECT_EQ(zel::display_main(cutter.path(), {}, 200ms, {"get", "force"}, {std::cin, out, err}), 1);
  EXPECT_EQ(out.str(), "0.1\n");  // an empty reply read through the force form
  EXPECT_EQ(err.str(), "Timeout\n");
}
