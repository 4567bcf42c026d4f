// Firmware upload speed, printed as figures: a 256 KiB image through the whole upload (loader
// command, checked block transfer, finish) against
//  - `zelsim serial --baud 115200`, whose loader runs (and is paced) at 38400 baud, as a ratio
//    of the achieved frame rate to that wire's limit (10 bits a byte);
//  - an unpaced simulated cutter in this process, which shows what the transfer itself costs.
// The transfer time runs from the receiver's first NAK to the last block's ACK.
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
#include "base/stash.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "panels/firmware_upload.h"
#include "sim/cutter_model.h"
#include "sim/pty_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kImageBytes = 256 * 1024;

std::string hex_image() {
  std::string s;
  s.reserve(kImageBytes + 64);
  unsigned address = 0;
  while (s.size() < kImageBytes) {
    char line[64];
    std::snprintf(line, sizeof line, ":10%04X00%08X%08X%08X%08X%02X\r\n", address & 0xFFFF, address * 7u, address * 13u,
                  address * 17u, address * 19u, address & 0xFF);
    s += line;
    address += 16;
  }
  s.resize(kImageBytes);
  return s;
}

struct Figures {
  zel::LinkResult result;
  int tries = 0;
  double total_s = 0;
  double transfer_s = 0;
  int acks = 0;
};

Figures upload(const std::string& port, const std::string& image) {
  zel::TLinkHost host;
  host.port_name = port;
  host.open_link();
  zel::ScriptedDialogs dialogs;  // a failed try is not retried: the figures would mislead
  zel::FirmwareUpload fw(host, dialogs);
  fw.finish_message = [&](const QString&) {
    // Until the cutter says it runs its new program (bounded: a failed load says nothing).
    const auto end = Clock::now() + std::chrono::seconds(fw.result().ok() ? 10 : 0);
    for (;;) {
      {
        std::lock_guard g(host.screen_lock);
        for (const auto& l : host.screen_lines)
          if (l.find(zel::FirmwareUpload::kReprogramDone) != std::string::npos) return;
      }
      if (Clock::now() >= end) return;
      zel::pump_events_for(std::chrono::milliseconds(20));
    }
  };

  zel::free_stash();
  zel::stash_mask = (1ull << zel::STTXrec) | (1ull << zel::STAck);
  zel::stash_enabled = true;
  const auto start = Clock::now();
  Figures f;
  f.result = fw.upload(image);
  f.total_s = std::chrono::duration<double>(Clock::now() - start).count();
  f.tries = fw.tries();
  zel::stash_enabled = false;

  int64_t first = 0, last = 0;
  for (const auto& r : zel::stash_records()) {
    if (r.code == zel::STTXrec && first == 0) first = r.when;
    if (r.code == zel::STAck) {
      last = r.when;
      ++f.acks;
    }
  }
  zel::free_stash();
  if (first && last > first) f.transfer_s = static_cast<double>(last - first) / zel::stash_ticks_per_second;
  return f;
}

void report(const char* what, const Figures& f, int wire_baud) {
  const double frames = static_cast<double>(f.acks);
  const double frame_bytes = frames * 132.0;
  std::printf("%s:\n", what);
  std::printf("  result %s (%s), tries %d, %d blocks acknowledged, whole upload %.2f s, transfer %.2f s\n",
              zel::outcome_name(f.result.outcome), zel::block_result_text(f.result), f.tries, f.acks, f.total_s,
              f.transfer_s);
  if (f.transfer_s <= 0) return;
  const double rate = frame_bytes / f.transfer_s;
  std::printf("  %.0f frame bytes/s (%.0f image bytes/s)", rate, static_cast<double>(kImageBytes) / f.transfer_s);
  if (wire_baud > 0) {
    const double limit = wire_baud / 10.0;
    std::printf(", wire limit at %d baud %.0f bytes/s, ratio %.3f", wire_baud, limit, rate / limit);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // A private home, so the link's log lines do not land in the user's own log.
  QTemporaryDir home(QDir::tempPath() + "/zelbench-XXXXXX");
  use_private_home(home);
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Harlo Quenby Systems");
  QCoreApplication::setApplicationName("Zel Vuduvo Dodud");
  const std::string image = hex_image();

  {
    zel::sim::PtyServer cutter(std::make_shared<zel::sim::CutterModel>());
    cutter.start();
    report("256 KiB firmware upload, unpaced simulated cutter in this process", upload(cutter.slave_path(), image), 0);
  }

  const QString zelsim = QDir(QCoreApplication::applicationDirPath()).filePath("zelsim");
  const QString tty = QDir(home.path()).filePath("cutter");
  QProcess sim;
  sim.start(zelsim, {"serial", "--baud", "115200", "--link", tty});
  if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
    std::printf("zelsim could not be started (%s)\n", qPrintable(zelsim));
    return 1;
  }
  report("256 KiB firmware upload against zelsim serial --baud 115200 (loader paced at 38400)",
         upload(tty.toStdString(), image), zel::FirmwareUpload::kLoaderBaud);
  sim.terminate();
  if (!sim.waitForFinished(3000)) sim.kill();
  return 0;
}
