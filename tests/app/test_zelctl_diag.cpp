// zelctl's diagnostic commands, the built program against the simulated cutter on a
// pseudo-terminal: what it prints, its exit status and the bytes the cutter received.
#include <signal.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "panels/memory_dump.h"
#include "platform/event_pump.h"
#include "pty_fixture.h"
#include "sim/cutter_model.h"
#include "sim/pty_server.h"
#include "temp_home.h"
#include "zelctl_run.h"

using namespace std::chrono_literals;

namespace {

// The one-character prefix that each command in the expected lists starts with.
const std::string E = "\x1b";

using Outcome = zel::test::ZelctlOutcome;
using zel::test::zelctl;


// A simulated cutter served on a pseudo-terminal. Each test makes its own, so commands() holds
// only what that test's runs sent since the start or since clear_received.
struct Sim {
  std::shared_ptr<zel::sim::CutterModel> model = std::make_shared<zel::sim::CutterModel>();
  zel::sim::PtyServer server{model};
  Sim() {
    server.start();
    // Sensor readings follow this simulated time. At 3000 ms the reed switch reads 1, and the
    // watch test moves the time to 9000 ms to open it.
    model->set_sensor_time(3000ms);
  }
  QStringList with_port(const QStringList& words) const {
    // Every run talks to this simulator's port, with -t 0.3 placed ahead of the command words.
    return QStringList{"-p", QString::fromStdString(server.slave_path()), "-t", "0.3"} + words;
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    // Keeps only the raw text of each received command, in the order received() lists them.
    for (const auto& r : model->received()) out.push_back(r.raw);
    return out;
  }
};

TEST(ZelctlDiag, DiagPrintsWhatTheCutterSaysAndAsksBeforeDefaultCalibration) {
  Sim sim;
  // Diagnostic 2 asks no question: one command is sent, and both status lines go to stdout.
  Outcome r = zelctl(sim.with_port({"diag", "2"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Diagnostic 2 running\nDiagnostic 2 complete\n");
  EXPECT_EQ(sim.commands(), std::vector<std::string>{E + ".cdiag_run;2"});

  sim.model->set_calibration(68000, 44000);
  sim.model->clear_received();
  // Answering "n" ends with status 1, sends nothing and leaves calibration x at 68000.
  r = zelctl(sim.with_port({"diag", "8"}), "n\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Warning: running diagnostic 8 (default calibration) will default the\ncalibration"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Yes or No? [y/n] No\nDiagnostic 8 not run"), std::string::npos) << r.err;
  EXPECT_TRUE(sim.commands().empty());
  EXPECT_EQ(sim.model->calibration_x(), 68000u);

  // Both ways of agreeing, --yes with no input and "y" on stdin, must send the same single command
  // and reset calibration x to 34 × 8000 = 272000.
  for (const auto& [words, input] : std::vector<std::pair<QStringList, QByteArray>>{{{"diag", "8", "--yes"}, {}},
                                                                                    {{"diag", "8"}, "y\n"}}) {
    sim.model->set_calibration(68000, 44000);
    sim.model->clear_received();
    r = zelctl(sim.with_port(words), input);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Diagnostic 8 running\nDefault calibration restored\n");
    EXPECT_EQ(sim.commands(), std::vector<std::string>{E + ".cdiag_run;8"});
    EXPECT_EQ(sim.model->calibration_x(), 34u * 8000u);
  }
}

TEST(ZelctlDiag, SensorsOnceAndUntilCtrlC) {
  Sim sim;
  const std::string readings =
      "Top sensor 1\nMiddle sensor 1\nBottom sensor 1\nTop takeup sensor (LOOP) 0\nMiddle takeup sensor (FILL) 0\n"
      "Bottom takeup sensor (TAKEUP ON) 1\nLine Sensor 177\nReed Switch 1\n";
  // One pass sends the eight reads in a fixed order and prints one line for each.
  const Outcome r = zelctl(sim.with_port({"sensors"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, readings);
  EXPECT_EQ(sim.commands(),
            (std::vector<std::string>{E + ".vintertop", E + ".vintermiddle", E + ".vinterbottom", E + ".vintertoptake",
                                      E + ".vintermidtake", E + ".vinterbottomtake", E + ".vinterline",
                                      E + ".vinterreed"}));

  // Watching: printed again when a reading changes, until Ctrl-C.
  QProcess watch;
  watch.start(zel::test::program_path("zelctl"), sim.with_port({"sensors", "--watch"}));
  ASSERT_TRUE(watch.waitForStarted(5000));
  std::string out;
  // Gathers stdout in 50 ms steps until the text shows up or 10 s pass; the result says whether
  // the text came.
  auto wait_for = [&](const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      watch.waitForReadyRead(50);
      out += watch.readAllStandardOutput().toStdString();
    }
    return out.find(text) != std::string::npos;
  };
  ASSERT_TRUE(wait_for("Reed Switch 1\n"));
  // Changing the simulated time is the only nudge; the watch must notice the changed reading by
  // itself.
  sim.model->set_sensor_time(9000ms);  // the reed switch opens
  ASSERT_TRUE(wait_for("Reed Switch 0\n"));
  ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
  // After SIGINT the watch must end normally with status 0, unlike the interrupted dump-mem below,
  // which ends with 130.
  ASSERT_TRUE(watch.waitForFinished(10000));
  out += watch.readAllStandardOutput().toStdString();
  EXPECT_EQ(watch.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(watch.exitCode(), 0);
  // The output must start with the full first set of readings followed by a blank line; what comes
  // after that is not pinned.
  EXPECT_EQ(out.rfind(readings + "\n", 0), 0u) << out;
}

TEST(ZelctlDiag, ConstantsShowEncoderCounts) {
  Sim sim;
  sim.model->set_calibration(68000, 44000);
  Outcome r = zelctl(sim.with_port({"constants"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Calibration Constants x=68000 y=44000\nEncoder Counts/inch  x = 2000 y=2000\n");
  EXPECT_EQ(sim.commands().size(), 8u);

  // Nobody answering: no numbers that look like constants.
  zel::test::Pty silent;
  // A pseudo-terminal that nobody answers, with -t 0.05 so the reads give up quickly: the result
  // is status 1 and nothing on stdout.
  r = zelctl({"-p", QString::fromStdString(silent.path()), "-t", "0.05", "constants"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("did not answer the reads of the calibration constants"), std::string::npos) << r.err;
}

TEST(ZelctlDiag, DumpMemWritesTheFileTheWindowWould) {
  Sim sim;
  const QString path = zel::test::temp_home() + "/dump.xls";
  // The address is given in hex and the word count is 5. The checks below show 0x1A2B sent as 6699
  // and the count raised to 8.
  const Outcome r = zelctl(sim.with_port({"dump-mem", "1A2b", "5", path}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sim.commands(), std::vector<std::string>{E + ".cdump_mem;6699;8"});
  EXPECT_NE(r.err.find("Dump 8 words from 00001A2B into "), std::string::npos) << r.err;
  // stderr is a pipe here, so the progress line, which uses carriage returns, must not appear.
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress line into a pipe: " << r.err;
  EXPECT_NE(r.err.find("dump complete: 8 words written"), std::string::npos) << r.err;

  zel::sim::CutterModel reference;
  // A fresh model answers the same command. The file must equal two records built from that reply,
  // the second one starting 18 bytes in.
  const std::string stream = reference.feed_joined(zel::dump_command(0x1A2B, 8) + "\r");
  const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().toStdString(), zel::dump_record_lines(bytes) + zel::dump_record_lines(bytes + 18));
}

TEST(ZelctlDiag, SpareIoWritesTheOutputWordAndPrintsTheInputs) {
  Sim sim;
  sim.model->set_variable("ampstatus", "20");
  sim.model->set_variable("dynampresent", "1");
  // Each word may be decimal or 0x hex and is sent in decimal. The printed hex value depends on
  // the word and on the variables set on the model.
  struct Case {
    const char* word;
    std::string sent, shown;
  } cases[] = {
      {"0", E + ".wspareout;0", "14\n"},
      {"0x8000", E + ".wspareout;32768", "10\n"},
      {"53248", E + ".wspareout;53248", "9C\n"},
  };
  sim.model->set_variable("rev2get", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    sim.model->clear_received();
    const Outcome r = zelctl(sim.with_port({"spare-io", c.word}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.shown);
    EXPECT_EQ(sim.commands(), std::vector<std::string>{c.sent});
  }
}

// A dump that does not end whole leaves FILE as it was and no file of its own beside it: not when
// the port will not open, nor when Ctrl-C stops it; a dump the cutter cut short keeps what came.
TEST(ZelctlDiag, DumpMemReplacesTheFileOnlyWithADumpThatRan) {
  // The same path serves all three runs. The helpers read it back, giving "<missing>" if it cannot
  // be opened, and list the folder's files.
  const QString file = zel::test::temp_home() + "/dump.xls";
  auto write_old = [&] {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
  };
  auto file_text = [&] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<missing>");
  };
  auto files = [] { return QDir(zel::test::temp_home()).entryList(QDir::Files); };
  write_old();

  // A port path that does not exist gives status 2 and leaves the old file, with no other file
  // beside it.
  Outcome r = zelctl({"-p", zel::test::temp_home() + "/no-such-device", "dump-mem", "0", "8", file});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(file_text(), "old");
  EXPECT_EQ(files(), QStringList{"dump.xls"});

  // A cutter that takes the command and sends nothing: the dump waits until Ctrl-C.
  zel::test::Pty silent;
  // Started by hand so SIGINT can be sent. The -t 60 value keeps zelctl waiting far longer than
  // the test does.
  QProcess p;
  p.start(zel::test::program_path("zelctl"),
          {"-p", QString::fromStdString(silent.path()), "-t", "60", "dump-mem", "0", "8", file});
  ASSERT_TRUE(p.waitForStarted(5000));
  // The interrupt is sent only once the dump command has reached the silent port, which must
  // happen within 10 s.
  ASSERT_NE(silent.read_until([](const std::string& s) { return s.find(".cdump_mem;0;8") != std::string::npos; }, 10s)
                .find(".cdump_mem;0;8"),
            std::string::npos);
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(20000));
  // 130 is the status of an interrupted run, and stderr says "zelctl: interrupted".
  EXPECT_EQ(p.exitCode(), 130);
  EXPECT_NE(p.readAllStandardError().toStdString().find("zelctl: interrupted"), std::string::npos);
  EXPECT_EQ(file_text(), "old");
  EXPECT_EQ(files(), QStringList{"dump.xls"});

  // Cut short by the cutter: the records that came are the file.
  r = zelctl({"-p", QString::fromStdString(silent.path()), "-t", "0.3", "dump-mem", "0", "8", file});
  // With -t 0.3 the same silent port times out with all 8 words left: status 1, and the old file
  // is replaced by the empty dump.
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("timeout receiving characters.  Words left 8"), std::string::npos) << r.err;
  EXPECT_EQ(file_text(), "");
  EXPECT_EQ(files(), QStringList{"dump.xls"});
}

TEST(ZelctlDiag, WordsThatMakeNoCommandAreRefused) {
  Sim sim;
  const QString file = zel::test::temp_home() + "/x.xls";
  // Each set of words is refused with status 2 and a message starting "zelctl: ". A count of 0, a
  // file in a missing folder, and spare-io 70000 are refused, while 53248 is accepted above.
  const std::vector<QStringList> bad = {
      {"diag"}, {"diag", "x"}, {"diag", "2", "3"}, {"sensors", "--now"}, {"constants", "x"},
      {"dump-mem", "1", "2"}, {"dump-mem", "1", "0", file}, {"dump-mem", "1", "4", "/nonexistent/dir/x.xls"},
      {"spare-io", "70000"}, {"spare-io", "-1"}, {"spare-io", "0xZZ"}, {"spare-io"}};
  for (const QStringList& words : bad) {
    const Outcome r = zelctl(sim.with_port(words));
    EXPECT_EQ(r.code, 2) << words.join(' ').toStdString();
    EXPECT_NE(r.err.find("zelctl: "), std::string::npos) << r.err;
  }
  // None of the refused runs sent anything to the cutter.
  EXPECT_TRUE(sim.commands().empty());
  const Outcome help = zelctl({"--help"});
  // The help text must list each command's form.
  for (const char* line : {"  diag N [--yes]", "  sensors [--watch]", "  constants ", "  dump-mem ADDRESS WORDS FILE",
                           "  spare-io WORD"})
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
}

}  // namespace
