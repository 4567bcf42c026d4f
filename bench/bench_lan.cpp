// The LAN link against `zelsim lan` on loopback: round trip of one exchange (median of many)
// through the whole link (queues, reader thread, packets, ACKs), and the throughput of a 1 MB
// job sent through it. The simulated cutter runs as its own process, found beside this program.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "link/link_host.h"
#include "link/port_out.h"
#include "link/packet_link.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Simulator {
  Simulator() {
    process.setProgram(QCoreApplication::applicationDirPath() + "/zelsim");
    process.setArguments({"lan", "--port", "0", "--udp-port", "0"});
    process.start();
    if (process.waitForStarted(5000) && process.waitForReadyRead(5000)) {
      const QStringList words = QString::fromLatin1(process.readLine()).split(' ', Qt::SkipEmptyParts);
      if (words.size() == 4) port = words[1].toInt();
    }
  }
  ~Simulator() {
    process.terminate();
    process.waitForFinished(5000);
  }
  QProcess process;
  int port = 0;
};

Simulator& simulator() {
  static Simulator s;
  return s;
}

std::unique_ptr<zel::TPortOut> open_link(zel::TLinkHost& host) {
  auto link = std::make_unique<zel::TPortOut>("Lan127.0.0.1:" + std::to_string(simulator().port), 9600, 0, 8, 0, 20000,
                                              false, &host);
  link->set_timeout(std::chrono::seconds(2));
  return link;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_LanExchangeRoundTrip(benchmark::State& state) {
  if (!simulator().port) return state.SkipWithError("zelsim lan did not start");
  zel::TLinkHost host;
  auto link = open_link(host);
  std::vector<double> ms;
  std::string reply;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    reply = link->send_command("\x1b.vforce:", 80).reply;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (reply != "250") return state.SkipWithError(("unexpected reply " + reply).c_str());
  }
  state.counters["median_ms"] = median(ms);
  state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
  std::printf("LAN exchange round trip: median %.3f ms over %zu exchanges (goal < 5 ms)\n", median(ms), ms.size());
}
BENCHMARK(BM_LanExchangeRoundTrip)->Iterations(500)->Unit(benchmark::kMillisecond);

// The packet layer alone: one request packet, its ACK, the reply packet and our ACK.
void BM_LanSocketRoundTrip(benchmark::State& state) {
  if (!simulator().port) return state.SkipWithError("zelsim lan did not start");
  zel::TPacketLink s;
  s.port = simulator().port;
  s.connect();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    s.send_data("\x1b.vforce:\r");
    std::string got;
    while (got.find('\r') == std::string::npos) {
      s.pump();
      got += s.take_rx_text();
      if (got.find('\r') == std::string::npos) s.wait_readable(std::chrono::milliseconds(5));
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  state.counters["median_ms"] = median(ms);
  std::printf("LAN packet round trip: median %.3f ms over %zu exchanges\n", median(ms), ms.size());
}
BENCHMARK(BM_LanSocketRoundTrip)->Iterations(500)->Unit(benchmark::kMillisecond);

void BM_LanSend1MB(benchmark::State& state) {
  if (!simulator().port) return state.SkipWithError("zelsim lan did not start");
  zel::TLinkHost host;
  auto link = open_link(host);
  std::string job = "IN;";
  while (job.size() < (1 << 20)) job += "PD" + std::to_string(job.size() % 10000) + ",5;";
  job.resize(1 << 20);
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    link->send_string(job);
    std::string reply;
    reply = link->send_command("\x1b.vforce:", 80).reply;  // ends once the cutter has taken the whole job
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(job.size()));
  std::printf("LAN 1 MB send: %.0f bytes/s (%.3f s)\n", job.size() / seconds, seconds);
}
BENCHMARK(BM_LanSend1MB)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Harlo Quenby Systems");
  QCoreApplication::setApplicationName("Zel Vuduvo Dodud");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
