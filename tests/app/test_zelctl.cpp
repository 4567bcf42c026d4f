// zelctl: its command line, and the built program against pseudo-terminals, the built-in
// simulated cutter and zelsim.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "app/zelctl_commands.h"
#include "pty_fixture.h"
#include "base/option.h"
#include "sim/cutter_model.h"
#include "temp_home.h"

using namespace std::chrono_literals;
using zel::test::Pty;
using zel::test::PtyResponder;

namespace {

const std::string kEsc = "\x1b";

struct Outcome {
  int code = -1;
  std::string out, err;
};

Outcome zelctl(const QStringList& args, const QByteArray& input = {}) {
  QProcess p;
  p.start(zel::test::program_path("zelctl"), args);
  EXPECT_TRUE(p.waitForStarted(5000));
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(20000));
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
          p.readAllStandardError().toStdString()};
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

std::string read_file(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll().toStdString();
}

// zelsim serial --link PATH, running while the object lives.
struct Zelsim {
  QProcess p;
  QString link;
  explicit Zelsim(const QStringList& extra = {}) {
    link = zel::test::temp_home() + "/zelsim-tty";
    p.start(zel::test::program_path("zelsim"), QStringList{"serial", "--link", link} + extra);
    EXPECT_TRUE(p.waitForStarted(5000));
    EXPECT_TRUE(p.waitForReadyRead(5000)) << "zelsim prints its device path";
  }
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
  auto o = zel::ctl::parse_args({"-p", "sim", "-b", "19200", "-t", "0.5", "set", "force", "-5"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->port, "sim");
  EXPECT_EQ(o->baud, 19200);
  EXPECT_EQ(o->timeout, 500ms);
  EXPECT_EQ(o->words, (std::vector<std::string>{"set", "force", "-5"}));
  o = zel::ctl::parse_args({"get", "force"}, error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->timeout, 2000ms);
  EXPECT_FALSE(o->baud);
  EXPECT_TRUE(zel::ctl::parse_args({"get", "--help"}, error)->help);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"-p"}, {"-b", "fast", "get", "x"}, {"-t", "0", "get", "x"},
                                             {"-x", "1", "get", "x"}, {"batch", "now"}, {"get"}}) {
    EXPECT_FALSE(zel::ctl::parse_args(args, error)) << (args.empty() ? "" : args[0]);
  }
}

TEST(ZelctlCommandLine, BatchLines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(zel::ctl::split_batch_line("  set  force 250\r"), (V{"set", "force", "250"}));
  EXPECT_EQ(zel::ctl::split_batch_line("send pa0,0; pd 100,100;"), (V{"send", "pa0,0; pd 100,100;"}));
  EXPECT_EQ(zel::ctl::split_batch_line("   "), V{});
  EXPECT_EQ(zel::ctl::split_batch_line("# get force"), V{});
}

// ----- the program -------------------------------------------------------------------------------

TEST(Zelctl, HelpAndUsageExitStatuses) {
  Outcome r = zelctl({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("usage: zelctl", 0), 0u);
  r = zelctl({"get"});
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
  const QString log = QDir(zel::Toption().directory).filePath("serial.log");
  const std::string text = read_file(log);
  EXPECT_NE(text.find(":> #27 .wforce;321:"), std::string::npos) << text;
  EXPECT_NE(text.find("::CRReceived<321"), std::string::npos) << text;
}

TEST(Zelctl, SilentCutterIsATimeout) {
  Zelsim sim({"--silent", "force"});
  const Outcome r = zelctl({"-p", sim.link, "-t", "0.3", "get", "force"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.err, "Timeout\n");
}

TEST(Zelctl, ExactBytesAndALongReply) {
  Pty pty;
  PtyResponder cutter(pty, [](const std::string& cmd) {
    return cmd == kEsc + ".vlong:" ? std::string(100, 'x') + "\r\n" : std::string("17\r\n");
  });
  Outcome r = zelctl({"-p", qs(pty.path()), "run", "d", "0", "1610612764"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "17\n");
  EXPECT_EQ(cutter.received(), kEsc + ".cd;0;1610612764:\r");
  r = zelctl({"-p", qs(pty.path()), "get", "long"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, std::string(80, 'x') + "\n");
  EXPECT_EQ(r.err, "TooManyChars\n");
}

TEST(Zelctl, ComPortsMapToTheirStoredDevices) {
  Pty pty;
  PtyResponder cutter(pty, [](const std::string&) { return std::string("42\r\n"); });
  {
    zel::Toption o;
    o.set_com_device(2, qs(pty.path()));
    o.set_com_device(3, "/nonexistent/ttyS3");
    ASSERT_TRUE(o.save());
  }
  Outcome r = zelctl({"-p", "com2", "get", "force"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "42\n");
  r = zelctl({"-p", "com3", "get", "force"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Unable to open com3");
  EXPECT_TRUE(r.out.empty());
}

TEST(Zelctl, PrinterPortAndNone) {
  const QString file = zel::test::temp_home() + "/lpt.out";
  Outcome r = zelctl({"-p", "lpt:" + file, "set", "force", "5"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(file), kEsc + ".wforce;5:");
  r = zelctl({"-p", "none", "get", "force"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "\n");
}

TEST(Zelctl, TerminalPassesKeysAndShowsWhatTheCutterSends) {
  Pty pty;
  PtyResponder cutter(pty, [](const std::string& line) { return "got " + line + "\r\n"; });
  const Outcome r = zelctl({"-p", qs(pty.path()), "terminal"}, "hi\r");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cutter.received(), "hi\r");
  EXPECT_EQ(r.out, "got hi\r\n");
}
