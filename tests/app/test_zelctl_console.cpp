// What zelctl shows a shell: the progress line of each long operation on a terminal (the real
// program with its stderr on a pseudo-terminal), Ctrl-C ending an operation cleanly, and the
// --json output of every command that has one, read back with QJsonDocument.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "panels/eerom_file.h"
#include "panels/memory_dump.h"
#include "panels/settings_files.h"
#include "pty_fixture.h"
#include "sim/cutter_model.h"
#include "sim/lan_server.h"
#include "sim/pty_server.h"
#include "helpers.h"
#include "temp_home.h"
#include "zelctl_run.h"

using namespace std::chrono_literals;

namespace {

using zel::test::read_file;
using zel::test::write_file;

QString home(const QString& name) { return zel::test::temp_home() + "/" + name; }


QString write_job(const QString& name, size_t size) {
  std::string s = "IN;SP1;";
  for (int i = 0; s.size() < size; ++i) s += "PU" + std::to_string(i % 1000) + ",0;PD" + std::to_string(i % 977) + ",40;\n";
  s.resize(size);
  write_file(home(name), s);
  return home(name);
}

QString write_firmware(const QString& name) {
  std::string s;
  for (int i = 0; i < 60; ++i) s += ":10010000214601360121470136007EFE09D2190140\r\n";
  write_file(home(name), s + ":00000001FF\r\n");
  return home(name);
}

// The files in the test's folder, so a test sees any temporary file an operation left behind.
QStringList files_at_home() { return QDir(zel::test::temp_home()).entryList(QDir::Files, QDir::Name); }

// The simulated cutter on a pseudo-terminal, in this process.
struct Cutter {
  std::shared_ptr<zel::sim::CutterModel> model = std::make_shared<zel::sim::CutterModel>();
  zel::sim::PtyServer server;
  explicit Cutter(int baud = 0) : server(model, zel::sim::SerialOptions{baud, true}) { server.start(); }
  QStringList with_port(const QStringList& words) const {
    return QStringList{"-p", QString::fromStdString(server.slave_path())} + words;
  }
};

// The real zelctl with its stderr on a pseudo-terminal, as a shell runs it; what the terminal
// was shown is read all along, so the program never waits on a full terminal.
class TerminalZelctl {
 public:
  explicit TerminalZelctl(const QStringList& args) {
    const int slave = tty_.slave();
    process_.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    process_.start(zel::test::program_path("zelctl"), args);
    EXPECT_TRUE(process_.waitForStarted(5000));
    process_.closeWriteChannel();
    reader_ = std::thread([this] {
      while (!stop_) {
        const std::string got = tty_.read_all(50ms);
        std::lock_guard<std::mutex> g(lock_);
        shown_ += got;
      }
    });
  }
  ~TerminalZelctl() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
    stop_reading();
  }

  std::string shown() {
    std::lock_guard<std::mutex> g(lock_);
    return shown_;
  }
  bool wait_shown(const std::regex& pattern, std::chrono::milliseconds limit = 30s) {
    const zel::Deadline end(limit);
    while (!end.expired()) {
      if (std::regex_search(shown(), pattern)) return true;
      process_.waitForFinished(20);
    }
    return std::regex_search(shown(), pattern);
  }
  void interrupt() { ::kill(static_cast<pid_t>(process_.processId()), SIGINT); }
  // The exit status; -1 when it did not end within `limit` or crashed.
  int finish(std::chrono::milliseconds limit = 60s) {
    const bool ended = process_.waitForFinished(static_cast<int>(limit.count()));
    // What the program wrote last reaches the reader before it stops.
    std::this_thread::sleep_for(100ms);
    stop_reading();
    if (!ended || process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
  }
  std::string out() { return process_.readAllStandardOutput().toStdString(); }

 private:
  void stop_reading() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

  zel::test::Pty tty_;
  QProcess process_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string shown_;
};

// One progress line as a terminal shows it: CR, the caption, the percentage and the time left.
std::regex progress_line(const std::string& caption) {
  return std::regex("\r" + caption + " +[0-9]{1,3}\\.[0-9]%  Time left: [0-9]+:[0-9]{2}");
}

}  // namespace

TEST(ZelctlProgress, EachLongOperationShowsCaptionPercentageAndTimeLeftOnATerminalOnly) {
  Cutter cutter;
  write_file(home("saved.ini"), "");
  ASSERT_EQ(zel::test::zelctl(cutter.with_port({"settings", "save", home("saved.ini"), "--yes"})).code, 0);
  ASSERT_EQ(zel::test::zelctl(cutter.with_port({"eerom", "save", home("saved.dat")})).code, 0);
  const QString job = write_job("job.plt", 12000);
  struct Case {
    QStringList words;
    std::string caption;  // a regular expression
  };
  const Case cases[] = {
      {{"eerom", "save", home("e.dat"), "--yes"}, zel::EeromTexts::kSaveCaption},
      {{"eerom", "restore", home("saved.dat")}, zel::EeromTexts::kRestoreCaption},
      {{"settings", "save", home("s.ini"), "--yes"}, zel::Tsaveset::kSaveCaption},
      {{"settings", "load", home("saved.ini")}, zel::Tsaveset::kLoadCaption},
      {{"job", job, "-n", "3"}, "Copy [12] complete\\.  Bytes per Second [0-9.]+"},
      {{"dump-mem", "0", "8", home("d.xls")}, zel::MemoryDump::progress_caption},
      {{"firmware", write_firmware("zel.hex"), "--yes"}, "Transmit firmware to zel [0-9]+ b/s [0-9]+ block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.join(' ').toStdString());
    TerminalZelctl run(cutter.with_port(c.words));
    EXPECT_EQ(run.finish(), 0) << run.shown();
    const std::string shown = run.shown();
    EXPECT_TRUE(std::regex_search(shown, progress_line(c.caption))) << shown.substr(0, 400);
    // The line is rewritten in place, and the next output starts on a line of its own.
    EXPECT_TRUE(std::regex_search(shown, std::regex("Time left: [0-9]+:[0-9]{2} *\n"))) << shown.substr(0, 400);

    // Into a pipe: the result lines only.
    const auto piped = zel::test::zelctl(cutter.with_port(c.words));
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.err.find("Time left"), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
  }
}

TEST(ZelctlInterrupt, CtrlCStopsEachOperationWithStatus130AndLeavesFilesAndLineInOrder) {
  struct Case {
    QStringList words;
    QString file;  // what must be left as it was
    std::string caption;
    int baud;
  };
  const Case cases[] = {
      {{"eerom", "save", home("e.dat"), "--yes"}, home("e.dat"), zel::EeromTexts::kSaveCaption, 9600},
      {{"job", write_job("big.plt", 60000), "-n", "20"}, {}, "Send .*", 9600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.join(' ').toStdString());
    if (!c.file.isEmpty()) write_file(c.file, "old");
    const QStringList before = files_at_home();
    Cutter cutter(c.baud);
    TerminalZelctl run(cutter.with_port(c.words));
    // Well under way: the progress line moves.
    ASSERT_TRUE(run.wait_shown(progress_line(c.caption))) << run.shown();
    run.interrupt();
    // Cancelling a job sends pause and reset behind what the line already holds: at 9600 baud
    // that takes seconds, and several times as long under the sanitizers.
    EXPECT_EQ(run.finish(90s), 130) << run.shown();
    EXPECT_NE(run.shown().find("zelctl: interrupted\n"), std::string::npos) << run.shown();
    if (!c.file.isEmpty()) {
      EXPECT_EQ(read_file(c.file), "old");
    }
    EXPECT_EQ(files_at_home(), before) << "no temporary or partial file stays";
    // The line is usable at once by the next command.
    const auto next = zel::test::zelctl(cutter.with_port({"-t", "2", "get", "force"}));
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(next.out, "250\n");
  }
}

TEST(ZelctlJson, EachCommandPrintsObjectsWithStableKeysAndNumbersAsNumbers) {
  Cutter cutter;
  cutter.model->set_sensor_time(3000ms);
  zel::sim::LanOptions on_loopback;
  on_loopback.tcp_port = 0;
  on_loopback.udp_port = 0;
  zel::sim::LanServer lan(cutter.model, on_loopback);
  lan.start();
  write_file(home("job.plt"), "IN;PU0,0;PD100,100;");
  struct Case {
    QStringList words;
    int code;
    QJsonObject expected;  // keys that must hold these values
    QStringList numbers;   // keys whose values must be numbers
  };
  const std::vector<Case> cases = {
      {{"get", "force"}, 0, {{"command", "get"}, {"name", "force"}, {"reply", "250"}, {"value", 250}}, {}},
      {{"set", "force", "125"}, 0, {{"command", "set"}, {"name", "force"}, {"value", 125}}, {}},
      {{"get", "--display", "force"}, 0, {{"name", "force"}, {"text", "12.5"}, {"value", 12.5}}, {}},
      {{"get", "--display", "holedistance"}, 0, {{"name", "holedistance"}, {"units", "inch"}}, {"value"}},
      {{"constants"}, 0, {}, {"x", "y", "x_counts_per_inch", "y_counts_per_inch"}},
      {{"eerom", "save", home("e.dat")}, 0, {{"command", "eerom save"}, {"done", true}, {"path", home("e.dat")}}, {}},
      {{"settings", "save", home("s")}, 0, {{"command", "settings save"}, {"path", home("s.ini")}, {"done", true}}, {}},
      {{"settings", "load", home("s.ini")}, 0, {{"command", "settings load"}, {"done", true}}, {}},
      {{"calibration", "save", home("c.ini")}, 0, {{"command", "calibration save"}, {"done", true}}, {}},
      {{"calibration", "restore", home("c.ini")}, 0, {{"command", "calibration restore"}, {"done", true}}, {}},
      {{"dump-mem", "0", "8", home("d.xls")}, 0, {{"command", "dump-mem"}, {"words_written", 8}}, {}},
      {{"job", home("job.plt"), "-n", "2"}, 0, {{"command", "job"}, {"copies", 2}, {"sent", 2}}, {"bytes_per_second"}},
      {{"eerom", "restore", home("none.dat")}, 2, {{"command", "eerom restore"}}, {}},
      {{"get", "nosuchname", "--x"}, 2, {}, {}},
      {{"job", home("job.plt"), "-n", "two"}, 2, {{"error", "Cannot convert two to a number"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.join(' ').toStdString());
    const auto r = zel::test::zelctl(cutter.with_port(QStringList{"--json"} + c.words));
    EXPECT_EQ(r.code, c.code) << r.err;
    QJsonParseError error{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
    ASSERT_TRUE(d.isObject()) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    const QJsonObject o = d.object();
    EXPECT_EQ(o.contains("error"), c.code != 0) << r.out;
    for (auto i = c.expected.begin(); i != c.expected.end(); ++i) EXPECT_EQ(o.value(i.key()), i.value()) << r.out;
    for (const QString& key : c.numbers) EXPECT_TRUE(o.value(key).isDouble()) << key.toStdString() << ": " << r.out;
  }

  // sensors: the eight readings keyed by their variables, all numbers.
  auto r = zel::test::zelctl(cutter.with_port({"--json", "sensors"}));
  EXPECT_EQ(r.code, 0) << r.err;
  const QJsonObject sensors = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object().value("sensors").toObject();
  EXPECT_EQ(sensors.keys(), (QStringList{"interbottom", "interbottomtake", "interline", "intermiddle", "intermidtake",
                                         "interreed", "intertop", "intertoptake"}));
  for (const auto& v : sensors) EXPECT_TRUE(v.isDouble()) << r.out;
  // The same readings as the text form gives them.
  const auto text = zel::test::zelctl(cutter.with_port({"sensors"}));
  EXPECT_NE(text.out.find("Line Sensor " + std::to_string(sensors.value("interline").toInt()) + "\n"), std::string::npos)
      << text.out << r.out;
  EXPECT_NE(text.out.find("Reed Switch " + std::to_string(sensors.value("interreed").toInt()) + "\n"), std::string::npos)
      << text.out << r.out;

  // discover: one object per cutter that answered, and the error when none did.
  const QString udp = QString::number(lan.udp_port());
  r = zel::test::zelctl({"--json", "discover", "--to", "127.0.0.1", "--udp-port", udp});
  EXPECT_EQ(r.code, 0) << r.err;
  const QJsonObject found = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
  EXPECT_EQ(found.value("address"), QJsonValue("127.0.0.1")) << r.out;
  EXPECT_TRUE(found.value("reply").toString().startsWith("PELT ZEL-SIM 127.0.0.1:")) << r.out;
  r = zel::test::zelctl({"--json", "discover", "--to", "127.0.0.9", "--udp-port", udp});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object().contains("error")) << r.out;

  // A cutter that does not answer: the error with the exit status of the text form.
  cutter.model->set_silent("force", true);
  r = zel::test::zelctl(cutter.with_port({"--json", "-t", "0.2", "get", "force"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object().value("error"), QJsonValue("Timeout"));
  // A port that will not open.
  r = zel::test::zelctl({"--json", "-p", home("no-such-device"), "get", "force"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object().value("error").toString().startsWith(
      "Unable to open"))
      << r.out;
}

TEST(ZelctlJson, SensorsWatchIsOneObjectALineUntilCtrlC) {
  Cutter cutter;
  cutter.model->set_sensor_time(3000ms);
  QProcess watch;
  watch.start(zel::test::program_path("zelctl"), cutter.with_port({"--json", "sensors", "--watch"}));
  ASSERT_TRUE(watch.waitForStarted(5000));
  std::string out;
  auto lines = [&] { return std::count(out.begin(), out.end(), '\n'); };
  auto wait_lines = [&](long n) {
    const zel::Deadline end(10s);
    while (lines() < n && !end.expired()) {
      watch.waitForReadyRead(50);
      out += watch.readAllStandardOutput().toStdString();
    }
    return lines() >= n;
  };
  ASSERT_TRUE(wait_lines(1));
  cutter.model->set_sensor_time(9000ms);  // the reed switch opens
  ASSERT_TRUE(wait_lines(2)) << out;
  ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
  ASSERT_TRUE(watch.waitForFinished(10000));
  out += watch.readAllStandardOutput().toStdString();
  EXPECT_EQ(watch.exitCode(), 0) << "Ctrl-C is how a watch ends";
  const QStringList got = QString::fromStdString(out).split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(got.size(), 2);
  std::vector<int> reed;
  for (const QString& line : got) {
    const QJsonDocument d = QJsonDocument::fromJson(line.toUtf8());
    ASSERT_TRUE(d.isObject()) << line.toStdString();
    reed.push_back(d.object().value("sensors").toObject().value("interreed").toInt(-1));
  }
  EXPECT_EQ(reed[0], 1);
  EXPECT_EQ(reed[1], 0);
}
