// Exchange speed of the serial link, printed as figures:
//  - the median round trip of 500 send_command exchanges with a simulated cutter that answers
//    at once (in-process, on a pseudo-terminal);
//  - 2048 memory-cell reads, the pattern of an EEROM save, against `zelsim serial --baud 9600`,
//    as a ratio to the wire time of the bytes moved (10 bits a byte, both directions).
#include "bench_home.h"
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "link/link_host.h"
#include "link/port_out.h"
#include "sim/cutter_model.h"
#include "sim/pty_server.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kEsc = "\x1b";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void round_trips(zel::TLinkHost& host) {
  zel::sim::PtyServer cutter(std::make_shared<zel::sim::CutterModel>());
  cutter.start();
  zel::TPortOut link(cutter.slave_path(), 115200, 0, 8, 0, 20000, false, &host);
  link.set_timeout(std::chrono::milliseconds(2000));
  for (int i = 0; i < 20; ++i) link.send_command(kEsc + ".vforce:", 80);  // warm up
  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < 500; ++i) {
    const auto t = Clock::now();
    const zel::LinkResult r = link.send_command(kEsc + ".vforce:", 80);
    times.push_back(ms_since(t));
    if (!r.ok() || r.reply.empty()) ++failed;
  }
  std::sort(times.begin(), times.end());
  std::printf("send_command round trip, cutter answering at once, 500 exchanges:\n");
  std::printf("  median %.3f ms   p90 %.3f ms   max %.3f ms   failed %d   (goal: median under 5 ms)\n",
              times[times.size() / 2], times[times.size() * 9 / 10], times.back(), failed);
}

void eerom_reads(zel::TLinkHost& host) {
  const QString zelsim = QDir(QCoreApplication::applicationDirPath()).filePath("zelsim");
  const QString tty = QDir::temp().filePath(QString("bench-zelsim-%1").arg(QCoreApplication::applicationPid()));
  QProcess sim;
  sim.start(zelsim, {"serial", "--baud", "9600", "--link", tty});
  if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
    std::printf("memory-cell reads: zelsim could not be started (%s)\n", qPrintable(zelsim));
    return;
  }
  {
    zel::TPortOut link(tty.toStdString(), 9600, 0, 8, 0, 20000, false, &host);
    link.set_timeout(std::chrono::milliseconds(2000));
    constexpr int kCells = 2048;
    long long bytes = 0;
    int failed = 0;
    std::string reply;
    const auto t = Clock::now();
    for (int i = 0; i < kCells; ++i) {
      const std::string command =
          kEsc + ".cd;0;" + std::to_string(zel::sim::CutterModel::kMemoryBase + 2u * static_cast<unsigned>(i)) + ":";
      const zel::LinkResult r = link.send_command(command, 80);
      if (!r.ok()) ++failed;
      bytes += static_cast<long long>(command.size()) + 1 + static_cast<long long>(r.reply.size()) + 2;  // CR; CR LF
    }
    const double elapsed = ms_since(t);
    const double wire = static_cast<double>(bytes) * 10.0 / 9600.0 * 1000.0;
    std::printf("2048 memory-cell reads against zelsim serial --baud 9600:\n");
    std::printf("  %lld bytes moved, wire time %.0f ms, elapsed %.0f ms, ratio %.3f   failed %d   (goal: at most 1.25)\n",
                bytes, wire, elapsed, elapsed / wire, failed);
  }
  sim.terminate();
  if (!sim.waitForFinished(3000)) sim.kill();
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
  round_trips(host);
  eerom_reads(host);
  return 0;
}
