// EEROM save and restore against `zelsim serial --baud 9600`, the pattern of the "Save EEROM"
// and "Restore EEROM" items: 2048 exchanges each. Prints the elapsed time as a ratio to the
// wire time of the bytes moved (10 bits a byte, both directions: each command with its CR, each
// reply with its CR LF). Goal: at most 1.05.
//
// A line in both directions at once lets the LF that ends a reply cross while the next command
// goes out, so no exchange loop can be faster than the wire time without those LFs; that bound
// is printed too, and a ratio below 1 against it would mean the simulated cutter is not pacing
// honestly.
#include "bench_home.h"
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/utils.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/catalogue.h"
#include "panels/eerom_file.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBaud = 9600;

struct Traffic {
  long long bytes = 0;     // both directions
  long long overlap = 0;   // reply LFs that cross while the next command goes out
};

// The bytes of one exchange per cell: command, CR; reply (the cell's value in decimal), CR, LF.
Traffic traffic(const std::vector<uint8_t>& cells, bool write) {
  Traffic t;
  for (int i = 0; i < zel::eerom_cells; ++i) {
    const std::string value = std::to_string(cells[static_cast<size_t>(i)]);
    std::vector<std::string> args = {"0", std::to_string(zel::eerom_address(i))};
    if (write) args.push_back(value);
    t.bytes += static_cast<long long>(zel::device_command(write ? "w" : "d", args).size()) + 1;
    t.bytes += static_cast<long long>(value.size()) + 2;
    t.overlap += 1;
  }
  return t;
}

void report(const char* what, double elapsed_ms, const Traffic& t, bool ok) {
  const double byte_ms = 10.0 * 1000.0 / kBaud;
  const double wire = static_cast<double>(t.bytes) * byte_ms;
  const double bound = static_cast<double>(t.bytes - t.overlap) * byte_ms;
  std::printf("%s: %lld bytes moved, wire time %.0f ms, elapsed %.0f ms, ratio %.3f (goal: at most 1.05)%s\n", what,
              t.bytes, wire, elapsed_ms, elapsed_ms / wire, ok ? "" : "   FAILED");
  std::printf("  full-duplex bound %.0f ms (reply LFs overlapped), elapsed / bound %.3f (below 1 would be dishonest pacing)\n",
              bound, elapsed_ms / bound);
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home(QDir::tempPath() + "/zelbench-XXXXXX");
  use_private_home(home);
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Harlo Quenby Systems");
  QCoreApplication::setApplicationName("Zel Vuduvo Dodud");

  const QString zelsim = QDir(QCoreApplication::applicationDirPath()).filePath("zelsim");
  const QString tty = home.filePath("zelsim-tty");
  QProcess sim;
  sim.start(zelsim, {"serial", "--baud", QString::number(kBaud), "--link", tty});
  if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
    std::printf("zelsim could not be started (%s)\n", qPrintable(zelsim));
    return 1;
  }
  {
    zel::TLinkHost host;
    zel::TPortOut link(tty.toStdString(), kBaud, 0, 8, 0, 20000, false, &host);
    link.set_timeout(std::chrono::milliseconds(2000));
    zel::TVariableAccess access(&link);
    zel::OperationProgress quiet;
    const std::string file = home.filePath("eerom.dat").toStdString();

    auto t = Clock::now();
    const zel::OperationResult saved = zel::save_eerom(access, file, quiet);
    const double save_ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    const auto cells = zel::parse_eerom_text(zel::read_whole_file(file));
    if (!saved.complete() || !cells) {
      std::printf("EEROM save failed: %s\n", saved.message.c_str());
      return 1;
    }
    report("EEROM save, 2048 cell reads at 9600 baud", save_ms, traffic(*cells, false), true);

    t = Clock::now();
    const zel::OperationResult restored = zel::restore_eerom(access, file, quiet);
    const double restore_ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    report("EEROM restore, 2048 cell writes at 9600 baud", restore_ms, traffic(*cells, true), restored.complete());
  }
  sim.terminate();
  if (!sim.waitForFinished(3000)) sim.kill();
  return 0;
}
