// zelctl's settings, calibration and eerom commands: the real program against the simulated
// cutter on a pseudo-terminal, judged by exit status, stderr, the files and the cutter's memory;
// and the progress line a terminal gets.
#include <signal.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <sstream>

#include "app/zelctl_console.h"
#include "app/zelctl_files.h"
#include "panels/eerom_file.h"
#include "sim/cutter_model.h"
#include "sim/pty_server.h"
#include "helpers.h"
#include "temp_home.h"

using namespace std::chrono_literals;

namespace {

using zel::test::read_file;
using zel::test::write_file;

// What each run yields: the exit code, or -1 when zelctl did not exit normally, and the text of
// stderr.
struct Outcome {
  int code = -1;
  std::string err;
};

// Each test gets a new model and a started server, so received_count starts from 0.
struct ZelctlFiles : ::testing::Test {
  std::shared_ptr<zel::sim::CutterModel> model = std::make_shared<zel::sim::CutterModel>();
  zel::sim::PtyServer server{model};
  void SetUp() override { server.start(); }

  // Runs zelctl against this fixture's port with -t 0.2. Any input is written before stdin is
  // closed.
  Outcome zelctl(const QStringList& words, const QByteArray& input = {}) {
    QProcess p;
    p.start(zel::test::program_path("zelctl"),
            QStringList{"-p", QString::fromStdString(server.slave_path()), "-t", "0.2"} + words);
    EXPECT_TRUE(p.waitForStarted(5000));
    if (!input.isEmpty()) p.write(input);
    // Closing stdin means a question with no input reads end of file, instead of waiting out the
    // 60 s limit.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardError().toStdString()};
  }
};

// A path in the test's temporary home folder.
QString home(const QString& name) { return zel::test::temp_home() + "/" + name; }


}  // namespace

TEST_F(ZelctlFiles, WordsThatNameNoOperationAreUsageErrors) {
  // A missing file name, a word too many, or an unknown operation each give status 2, the usage
  // text, and nothing sent to the cutter.
  for (const QStringList& words : std::vector<QStringList>{{"settings"},
                                                           {"settings", "save"},
                                                           {"settings", "restore", "f"},
                                                           {"eerom", "load", "f"},
                                                           {"calibration", "save", "a", "b"}}) {
    const Outcome r = zelctl(words);
    EXPECT_EQ(r.code, 2) << words.join(' ').toStdString();
    EXPECT_NE(r.err.find("usage: settings save|load FILE"), std::string::npos) << r.err;
  }
  EXPECT_EQ(model->received_count(), 0u);
}

TEST_F(ZelctlFiles, SettingsSaveAppendsIniAndAsksBeforeReplacing) {
  Outcome r = zelctl({"settings", "save", home("shop")});
  EXPECT_EQ(r.code, 0) << r.err;
  // A name without a suffix is saved as name.ini, and the file begins with "[Common]" and CRLF.
  EXPECT_NE(r.err.find("Done: saved to " + home("shop.ini").toStdString()), std::string::npos) << r.err;
  EXPECT_EQ(read_file(home("shop.ini")).rfind("[Common]\r\n", 0), 0u);

  write_file(home("shop.ini"), "keep");
  // Counted before the second save, to show that the refusal happens before the cutter is asked
  // anything.
  const uint64_t before = model->received_count();
  r = zelctl({"settings", "save", home("shop")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("shop.ini exists. Replace it? [y/N]"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(home("shop.ini")), "keep");
  EXPECT_EQ(model->received_count(), before) << "nothing asked of the cutter";
  // "y" on stdin replaces the file, and --yes does so without asking.
  EXPECT_EQ(zelctl({"settings", "save", home("shop.ini")}, "y\n").code, 0);
  write_file(home("shop.ini"), "keep");
  EXPECT_EQ(zelctl({"settings", "save", home("shop.ini"), "--yes"}).code, 0);
  EXPECT_NE(read_file(home("shop.ini")), "keep");
}

TEST_F(ZelctlFiles, SettingsLoadIsDoneOnlyWhenEveryValueWent) {
  // Sections and keys in INI form; jog=30 must reach the cutter's variable.
  write_file(home("good.ini"), "[Common]\r\njog=30\r\n[Setting2]\r\nforce=222\r\n");
  Outcome r = zelctl({"settings", "load", home("good.ini")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(model->variable("jog"), "30");

  // A value holding ";" is not sent: status 1, with a message naming the section and the key. A
  // missing file gives status 2.
  write_file(home("bad.ini"), "[Common]\r\njog=30;40\r\n");
  r = zelctl({"settings", "load", home("bad.ini")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("zelctl: Common jog: value not sent, it holds \";\""), std::string::npos) << r.err;
  EXPECT_EQ(zelctl({"settings", "load", home("missing.ini")}).code, 2);
}

TEST_F(ZelctlFiles, CalibrationRestoreRefusesAChangeAbove20Percent) {
  // Saving and then restoring unchanged values passes. The second file asks for x = 375000, which
  // is 25% above 300000 where the limit is 360000, so it is refused and x stays.
  model->set_calibration(300000, 200000);
  EXPECT_EQ(zelctl({"calibration", "save", home("cal")}).code, 0);
  EXPECT_EQ(zelctl({"calibration", "restore", home("cal.ini")}).code, 0);
  write_file(home("far.ini"), "[common]\nxval=375000\nyval=200000\n");
  const Outcome r = zelctl({"calibration", "restore", home("far.ini")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("zelctl: calibration change > 20%"), std::string::npos) << r.err;
  EXPECT_EQ(model->calibration_x(), 300000u);
}

TEST_F(ZelctlFiles, EeromSaveAndRestoreAndTheirFailures) {
  const QString file = home("eerom.dat");
  // A full save is 8192 bytes.
  Outcome r = zelctl({"eerom", "save", file});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string saved = read_file(file);
  EXPECT_EQ(saved.size(), 8192u);

  // Making cell 7 silent fails the save with status 1 and a message giving the cell and its
  // address. The earlier file is kept byte for byte.
  auto faults = model->faults();
  faults.silent_cells.insert(zel::eerom_address(7));
  model->set_faults(faults);
  r = zelctl({"eerom", "save", file, "--yes"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Cell 7 (address 1610612750) could not be read (Timeout)"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(file), saved) << "the old file stays";
  model->set_faults({});

  // Cell 3 is changed on the cutter and then restored from the file. The test reads the file's
  // value for cell 3 as two hex digits at offset 12.
  model->set_memory_cell(3, 0x55);
  r = zelctl({"eerom", "restore", file});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("eerom restored from eerom.dat\nPower off cutter and restore power\n"), std::string::npos) << r.err;
  EXPECT_EQ(model->memory_cell(3), static_cast<uint8_t>(std::stoi(saved.substr(12, 2), nullptr, 16)));

  // Dropping the first 4 characters breaks the format (status 1); a missing file gives status 2.
  write_file(home("short.dat"), saved.substr(4));
  r = zelctl({"eerom", "restore", home("short.dat")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("zelctl: eerom.dat is not in correct format: "), std::string::npos) << r.err;
  EXPECT_EQ(zelctl({"eerom", "restore", home("none.dat")}).code, 2);
}

TEST_F(ZelctlFiles, ATerminalGetsTheProgressAndTimeLeft) {
  std::ostringstream terminal, pipe;
  std::istringstream no_input;
  const std::string port = server.slave_path();
  std::ostringstream out;
  // Calls the command in-process with string streams. The two calls differ only in the last flag,
  // and only when it is true does the stream get the carriage-return progress line with the
  // percentage and time left.
  EXPECT_EQ(zel::ctl::file_command(port, std::nullopt, 2000ms, {"eerom", "save", home("t.dat").toStdString()},
                                   {no_input, out, terminal, false, true}),
            0);
  const std::string text = terminal.str();
  EXPECT_NE(text.find("\rSaving EEROM takes about 6 minutes.   50.0%  Time left: 0:"), std::string::npos) << text.substr(0, 200);
  EXPECT_NE(text.find("Done: saved to "), std::string::npos);
  EXPECT_EQ(zel::ctl::file_command(port, std::nullopt, 2000ms, {"eerom", "save", home("p.dat").toStdString(), "--yes"},
                                   {no_input, out, pipe, false, false}),
            0);
  EXPECT_EQ(pipe.str().find('\r'), std::string::npos) << "no progress line into a file or pipe";
}

TEST(ZelctlFilesInterrupt, CtrlCStopsAnEeromSaveAndKeepsTheOldFile) {
  auto model = std::make_shared<zel::sim::CutterModel>();
  zel::sim::PtyServer server(model, zel::sim::SerialOptions{9600, true});
  server.start();
  const QString file = home("eerom.dat");
  write_file(file, "old");
  QProcess p;
  p.start(zel::test::program_path("zelctl"),
          {"-p", QString::fromStdString(server.slave_path()), "eerom", "save", file, "--yes"});
  ASSERT_TRUE(p.waitForStarted(5000));
  // Polls in 20 ms steps, up to 500 times, until the cutter has received at least 20 commands, so
  // the save is surely under way.
  for (int i = 0; i < 500 && model->received_count() < 20; ++i) p.waitForFinished(20);
  ASSERT_GE(model->received_count(), 20u);
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(20000));
  // SIGINT ends the save with status 130 and the message "zelctl: interrupted".
  EXPECT_EQ(p.exitCode(), 130);
  EXPECT_NE(p.readAllStandardError().toStdString().find("zelctl: interrupted"), std::string::npos);
  // Fewer than 2048 commands arrived, which is the bound this test takes for a save stopped early,
  // and the old file is untouched.
  EXPECT_LT(model->received_count(), 2048u);
  EXPECT_EQ(read_file(file), "old");
}
