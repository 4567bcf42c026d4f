// The LAN link against `zelsim lan` on loopback: round trip of one exchange (median of many)
// through the whole link (queues, reader thread, packets, ACKs), and the throughput of a 1 MB
// job sent through it, as a ratio to what stop-and-wait allows: one full packet per round trip
// of one full packet, measured in the same run. The simulated cutter runs as its own process,
// found beside this program, on the same cores: the ratio that measures the link is the one of
// a job the simulator only stores (see blank_1mb).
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
#include "platform/event_pump.h"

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

// 1 MB of plotter instructions, as a job file holds them.
const std::string& job_1mb() {
  static const std::string job = [] {
    std::string j = "IN;";
    while (j.size() < (1 << 20)) j += "PD" + std::to_string(j.size() % 10000) + ",5;";
    j.resize(1 << 20);
    return j;
  }();
  return job;
}

// The stop-and-wait limit: the largest packet's size over the median round trip of one such
// packet (sent, answered) through the packet layer alone. Set by BM_LanFullPacketRoundTrip.
double g_full_packet_ms = 0;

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

// One largest-class packet of job text out, its ACK back; a pause after each lets the cutter
// finish with the text, so every packet finds it idle.
void BM_LanFullPacketRoundTrip(benchmark::State& state) {
  if (!simulator().port) return state.SkipWithError("zelsim lan did not start");
  zel::TPacketLink s;
  s.port = simulator().port;
  if (!s.connect().ok()) return state.SkipWithError("no connection");
  const size_t payload = zel::lan::size_classes.back().capacity();
  std::vector<double> ms;
  size_t at = 0;
  for (auto _ : state) {
    const std::string_view piece = std::string_view(job_1mb()).substr(at, payload);
    at = (at + payload) % (job_1mb().size() - payload);
    const auto t0 = Clock::now();
    s.send_data(piece);
    if (!s.wait_idle(std::chrono::seconds(5))) return state.SkipWithError("packet not answered");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    state.PauseTiming();
    zel::pump_events_for(std::chrono::milliseconds(3));
    state.ResumeTiming();
  }
  g_full_packet_ms = median(ms);
  state.counters["median_ms"] = g_full_packet_ms;
  std::printf("LAN full packet (%zu bytes) round trip: median %.3f ms over %zu packets\n",
              zel::lan::size_classes.back().size, g_full_packet_ms, ms.size());
}
BENCHMARK(BM_LanFullPacketRoundTrip)->Iterations(200)->Unit(benchmark::kMillisecond);

// 1 MB of blank job text: the simulated cutter stores it with next to no work. It runs on this
// computer's two cores beside the link, which a real cutter does not; with a job it has to draw,
// its drawing takes the cores the link's threads need and the figure says more about the
// simulator than about the link.
const std::string& blank_1mb() {
  static const std::string job(1 << 20, ' ');
  return job;
}

// 1 MB through the whole link: until every packet is answered (the cutter has the job), and
// until the cutter answers a read sent behind it (it has worked through the job).
void send_1mb(benchmark::State& state, const std::string& job, const char* what, bool headline) {
  if (!simulator().port) return state.SkipWithError("zelsim lan did not start");
  zel::TLinkHost host;
  auto link = open_link(host);
  double sent = 0, answered = 0;
  bool ok = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ok = link->send_string(job).ok() && ok;
    sent = std::chrono::duration<double>(Clock::now() - t0).count();
    ok = link->send_command("\x1b.vforce:", 80).reply == "250" && ok;
    answered = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(job.size()));
  const double rate = static_cast<double>(job.size()) / sent;
  std::printf("LAN 1 MB send, %s: %.0f bytes/s (%.3f s until every packet was answered)%s\n", what, rate, sent,
              ok ? "" : " FAILED");
  std::printf("  the cutter answered a read behind the job after %.3f s (%.0f bytes/s end to end)\n", answered,
              static_cast<double>(job.size()) / answered);
  if (g_full_packet_ms > 0) {
    const double limit = static_cast<double>(zel::lan::size_classes.back().size) / (g_full_packet_ms / 1000.0);
    std::printf("  stop-and-wait limit %.0f bytes/s (%zu bytes per %.3f ms round trip): ratio %.3f%s\n", limit,
                zel::lan::size_classes.back().size, g_full_packet_ms, rate / limit,
                headline ? " (goal: at least 0.5)" : "");
  }
}

void BM_LanSend1MB(benchmark::State& state) { send_1mb(state, job_1mb(), "an HPGL job the simulator draws", false); }
BENCHMARK(BM_LanSend1MB)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LanSend1MBBlank(benchmark::State& state) {
  send_1mb(state, blank_1mb(), "blank job text the simulator only stores", true);
}
BENCHMARK(BM_LanSend1MBBlank)->Iterations(3)->Unit(benchmark::kMillisecond);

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
