// zelctl's job command: its words, the job with its progress line, and Ctrl-C cancelling the
// job the way "Cancel Job" does, in the real zelctl program.
#include <signal.h>

#include <gtest/gtest.h>

#include <iostream>

#include <QFile>
#include <QProcess>
#include <sstream>

#include "platform/event_pump.h"
#include "app/zelctl_commands.h"
#include "app/zelctl_console.h"
#include "sim/cutter_model.h"
#include "helpers.h"
#include "pty_fixture.h"
#include "sim_cutter.h"
#include "temp_home.h"

using namespace std::chrono_literals;
using zel::test::pump_until;
using zel::test::SimCutter;

namespace {

// Builds a plot file of exactly `size` bytes, so the tests can count what the cutter took in
// bytes: "IN;SP1;" and then pen-up/pen-down lines until the text is long enough. For example, i =
// 0 adds "PU0,0;PD0,40;\n". The modulo keeps the numbers short. The final resize cuts the text
// back to `size`, even in the middle of a line.
QString write_job(const QString& name, size_t size) {
  std::string s = "IN;SP1;";
  for (int i = 0; s.size() < size; ++i) s += "PU" + std::to_string(i % 1000) + ",0;PD" + std::to_string(i % 977) + ",40;\n";
  s.resize(size);
  const QString path = zel::test::temp_home() + "/" + name;
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(s.data(), static_cast<qint64>(s.size()));
  return path;
}


}  // namespace

// Every case must be refused with code 2 and its exact message. None of them may send anything,
// which is why the cutter's job byte count is checked to still be zero once the simulator settles.
TEST(JobCommand, WordsThatMakeNoJobAreRefused) {
  const std::string file = write_job("a.plt", 100).toStdString();
  // This path is built under the temporary home but never written, so opening it fails.
  const std::string missing = (zel::test::temp_home() + "/missing.plt").toStdString();
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const Case cases[] = {
      {{"job"}, "zelctl: usage: job FILE [-n COPIES]"},
      {{"job", file, "-n"}, "zelctl: usage: job FILE [-n COPIES]"},
      {{"job", file, "extra"}, "zelctl: usage: job FILE [-n COPIES]"},
      {{"job", file, "-n", "2", "-n", "3"}, "zelctl: usage: job FILE [-n COPIES]"},
      {{"job", file, "-n", "two"}, "zelctl: Cannot convert two to a number"},
      {{"job", missing}, "zelctl: Cannot open file \"" + missing + "\". No such file or directory"},
  };
  SimCutter sim;
  for (const Case& c : cases) {
    std::ostringstream err;
    // The streamed message labels a failure with the case it belongs to. The third stream of the
    // console is the one the refusal is written to.
    EXPECT_EQ(zel::job_command(sim.path(), 115200, c.words, {std::cin, std::cout, err}), 2) << c.message;
    EXPECT_EQ(err.str(), c.message + "\n");
  }
  ASSERT_TRUE(sim.settle());
  EXPECT_EQ(sim.model->job_bytes(), 0u);
}

TEST(JobCommand, SendsTheCopiesWithAProgressLine) {
  SimCutter sim;
  const QString file = write_job("b.plt", 7000);
  std::ostringstream err;
  // Unlike the plain three-stream consoles of the other cases, this one passes two extra flags.
  // The progress text checked below is read from err.
  const zel::ctl::Console terminal{std::cin, std::cout, err, false, true};
  EXPECT_EQ(zel::job_command(sim.path(), 115200, {"job", "-n", "2", file.toStdString()}, terminal), 0);
  const std::string text = err.str();
  // The caption, then the first copy's rate, with the time left once the pace is known.
  EXPECT_NE(text.find("\rSend " + file.toStdString() + "    0.0%"), std::string::npos) << text;
  EXPECT_NE(text.find("\rCopy 1 complete.  Bytes per Second "), std::string::npos) << text;
  // The time left appears only once a pace has been measured, so the 0.0% caption line has none.
  EXPECT_NE(text.find("  50.0%  Time left: 0:"), std::string::npos) << text;
  EXPECT_NE(text.find("100.0%  Time left: 0:00"), std::string::npos) << text;
  EXPECT_NE(text.find("2 of 2 copies sent, last "), std::string::npos) << text;
  // job_command can return before the simulated cutter has counted everything. So this waits for
  // 14000 bytes (2 copies × 7000), and the exact equality then shows that no copy was short or
  // doubled.
  ASSERT_TRUE(pump_until([&] { return sim.model->job_bytes() >= 14000; }));
  EXPECT_EQ(sim.model->job_bytes(), 14000u);
}

TEST(JobCommand, CtrlCInZelctlCancelsLikeCancelJob) {
  SimCutter sim(115200);
  const QString file = write_job("c.plt", 30000);
  // Runs the real zelctl as a separate process, so the SIGINT below reaches its own handler rather
  // than this test's.
  QProcess zelctl;
  zelctl.start(zel::test::program_path("zelctl"),
               {"-p", QString::fromStdString(sim.path()), "job", file, "-n", "5"});
  ASSERT_TRUE(zelctl.waitForStarted(5000));
  // Well into the job: the cutter has taken the first copy.
  ASSERT_TRUE(pump_until([&] { return sim.model->job_bytes() >= 31000; }));
  ::kill(static_cast<pid_t>(zelctl.processId()), SIGINT);
  ASSERT_TRUE(zelctl.waitForFinished(20000));
  const std::string err = zelctl.readAllStandardError().toStdString();

  EXPECT_EQ(zelctl.exitStatus(), QProcess::NormalExit) << err;
  // The interrupt still ends in a normal exit, with exit code 130.
  EXPECT_EQ(zelctl.exitCode(), 130) << err;
  EXPECT_NE(err.find("zelctl: interrupted"), std::string::npos) << err;
  EXPECT_NE(err.find("Cancelling the job"), std::string::npos) << err;
  // The absence of the final count shows the job stopped before every copy was sent.
  EXPECT_EQ(err.find("5 of 5 copies sent"), std::string::npos) << err;
  // The simulator must have received exactly these three commands, in this order, and no others.
  EXPECT_EQ(sim.commands(), (std::vector<std::string>{"\x1b.wstate;pause", "\x1b.r", "\x1b.wstate;ready"}));
  // Bytes accepted, held and discarded together stay below the full 5 × 30000, so the cancel cut
  // the job short at the cutter too.
  EXPECT_LT(sim.model->job_bytes() + sim.model->held_job_bytes() + sim.model->discarded_job_bytes(), 5 * 30000u);
}

TEST(JobCommand, ACutterThatGoesMidJobFailsItWithTheCopiesReallySent) {
  const QString file = write_job("d.plt", 30000);
  auto pty = std::make_unique<zel::test::Pty>();
  // Takes the first copy and part of the second, then is unplugged.
  std::thread cutter([&] {
    // 45000 bytes is the first 30000-byte copy and half of the second. Closing the master
    // afterwards makes the port vanish under zelctl.
    pty->read_bytes(45000, 10s);
    pty->close_master();
  });
  std::ostringstream err;
  // Runs on this thread while the cutter thread reads. The thread is joined before err is
  // examined.
  const int code = zel::job_command(pty->path(), 115200, {"job", "-n", "3", file.toStdString()}, {std::cin, std::cout, err});
  cutter.join();
  const std::string text = err.str();
  // Code 1 marks a failed job, apart from the 2 used for words that are refused.
  EXPECT_EQ(code, 1) << text;
  // Gone in the middle of the copy, or found gone when the copy began and the port would not open.
  const bool named = text.find("zelctl: the job failed: Copy 2 of 3 was not sent: DeviceGone") != std::string::npos ||
                     text.find("zelctl: the job failed: Copy 2 of 3 was not sent: NotOpen") != std::string::npos;
  EXPECT_TRUE(named) << text;
  // Only the first copy counts as sent, because the second was cut off.
  EXPECT_NE(text.find("1 of 3 copies sent"), std::string::npos) << text;
}
