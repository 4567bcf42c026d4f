// Job throughput, printed as figures:
//  - a job sent with copies to `zelsim serial --baud 115200`, timed until the cutter has worked
//    off the last byte (a read exchanged behind it comes back), as a share of the wire's own
//    limit at 115200 baud 8N1 (11520 bytes a second);
//  - the same kind of job into an in-process simulated cutter with no pacing: the program's own
//    ceiling, far above any real line.
#include "bench_home.h"
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/job_sender.h"
#include "sim/cutter_model.h"
#include "sim/pty_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string hpgl(size_t size) {
  std::string s = "IN;SP1;";
  for (int i = 0; s.size() < size; ++i)
    s += "PU" + std::to_string(i % 1000) + "," + std::to_string(i % 700) + ";PD" + std::to_string(i % 977) + ",40;\n";
  s.resize(size);
  s.back() = ';';
  return s;
}

struct Result {
  double elapsed = 0;     // seconds until the cutter had everything
  double caption = 0;     // the rate the progress caption showed for the last copy
  bool answered = false;  // the read behind the job came back
};

Result run_job(zel::TLinkHost& host, const std::string& path, int baud, const std::string& data, int copies) {
  Result r;
  zel::TPortOut* link = host.set_link(std::make_unique<zel::TPortOut>(path, baud, 0, 8, 0, 20000, false, &host));
  link->set_timeout(std::chrono::milliseconds(5000));
  link->send_command("\x1b.vstate:", 80);  // opened and answering before the clock starts
  zel::JobSender sender(host);
  const auto t = Clock::now();
  sender.send_job(data, copies);
  link->set_timeout(std::chrono::milliseconds(60000));
  const zel::LinkResult behind = link->send_command("\x1b.vstate:", 80);
  r.elapsed = seconds_since(t);
  r.caption = sender.bytes_per_second();
  r.answered = behind.ok() && !behind.reply.empty();
  host.free_link();
  return r;
}

void against_zelsim(zel::TLinkHost& host) {
  constexpr int kBaud = 115200;
  constexpr int kCopies = 2;
  const std::string data = hpgl(60000);
  const QString zelsim = QDir(QCoreApplication::applicationDirPath()).filePath("zelsim");
  const QString tty = QDir::temp().filePath(QString("bench-job-zelsim-%1").arg(QCoreApplication::applicationPid()));
  QProcess sim;
  sim.start(zelsim, {"serial", "--baud", QString::number(kBaud), "--link", tty});
  if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
    std::printf("job against zelsim: zelsim could not be started (%s)\n", qPrintable(zelsim));
    return;
  }
  const Result r = run_job(host, tty.toStdString(), kBaud, data, kCopies);
  const double bytes = static_cast<double>(data.size()) * kCopies;
  const double wire_rate = kBaud / 10.0;
  const double rate = bytes / r.elapsed;
  std::printf("job of %d copies of %zu bytes against zelsim serial --baud %d:\n", kCopies, data.size(), kBaud);
  std::printf("  elapsed %.2f s, %.1f bytes per second, wire limit %.1f, ratio %.3f   (goal: at least 0.9)\n",
              r.elapsed, rate, wire_rate, rate / wire_rate);
  std::printf("  progress caption of the last copy: %.1f bytes per second; read behind the job %s\n", r.caption,
              r.answered ? "answered" : "NOT answered");
  sim.terminate();
  if (!sim.waitForFinished(3000)) sim.kill();
}

void unpaced(zel::TLinkHost& host) {
  constexpr int kCopies = 5;
  const std::string data = hpgl(1000000);
  auto model = std::make_shared<zel::sim::CutterModel>();
  zel::sim::PtyServer cutter(model);
  cutter.start();
  const Result r = run_job(host, cutter.slave_path(), 115200, data, kCopies);
  const double bytes = static_cast<double>(data.size()) * kCopies;
  std::printf("job of %d copies of %zu bytes into an unpaced simulated cutter (pseudo-terminal):\n", kCopies,
              data.size());
  std::printf("  elapsed %.2f s, %.0f bytes per second; cutter counted %llu of %.0f bytes\n", r.elapsed,
              bytes / r.elapsed, static_cast<unsigned long long>(model->job_bytes()), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  // A private home, so the link's log lines do not land in the user's own log.
  QTemporaryDir home(QDir::tempPath() + "/zelbench-XXXXXX");
  use_private_home(home);
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Harlo Quenby Systems");
  QCoreApplication::setApplicationName("Zel Vuduvo Dodud");
  zel::TLinkHost host;
  against_zelsim(host);
  unpaced(host);
  return 0;
}
