// Motor records: the position plot reply (CR LF, 16 escaped bytes, CR) and the position stream
// of a collection (8 escaped bytes, CR, LF). The input is fed in pieces whose sizes the input
// picks, as the link hands bytes over, and must decode exactly as when fed whole.
#include <vector>

#include "fuzz_support.h"
#include "panels/motor_data.h"

namespace {

struct StreamResult {
  std::vector<std::pair<int32_t, int32_t>> points;
  long out_of_sync = 0, no_lf = 0, no_cr = 0, bad = 0;
  bool operator==(const StreamResult&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t piece = in.byte();
  const std::string_view bytes = in.rest();

  const zel::MotorPlotReply whole = zel::decode_motor_plot(bytes);
  FUZZ_CHECK(whole.count >= 0 && static_cast<size_t>(whole.count) * 18 <= bytes.size() + 1);
  FUZZ_CHECK(whole.points.size() <= static_cast<size_t>(whole.count));
  for (const auto& r : whole.points) FUZZ_CHECK(r.plotted());
  (void)zel::found_points_line(whole.count);

  zel::MotorPlotDecoder plot;
  std::vector<zel::MotorRecord> records;
  plot.sink = [&](const zel::MotorRecord& r) {
    if (r.plotted()) records.push_back(r);
  };

  auto run_stream = [&](size_t step) {
    StreamResult out;
    zel::MotorStreamDecoder d;
    d.sink = [&](int32_t x, int32_t y) {
      FUZZ_CHECK(std::labs(x) <= zel::MotorStreamDecoder::kLimit && std::labs(y) <= zel::MotorStreamDecoder::kLimit);
      out.points.emplace_back(x, y);
      (void)zel::motor_position_line(x, y);
    };
    d.still_open = [] { return true; };
    for (size_t at = 0; at < bytes.size(); at += step) d.feed(bytes.substr(at, step));
    FUZZ_CHECK(d.points == static_cast<long>(out.points.size()));
    out.out_of_sync = d.out_of_sync;
    out.no_lf = d.no_lf;
    out.no_cr = d.no_cr;
    out.bad = d.bad;
    (void)d.counters_text();
    return out;
  };

  const size_t step = 1 + piece % 37;
  for (size_t at = 0; at < bytes.size(); at += step) plot.feed(bytes.substr(at, step));
  FUZZ_CHECK(plot.count == whole.count);
  FUZZ_CHECK(records.size() == whole.points.size());
  for (size_t i = 0; i < records.size(); ++i) {
    FUZZ_CHECK(records[i].requested_x == whole.points[i].requested_x);
    FUZZ_CHECK(records[i].actual_y == whole.points[i].actual_y);
  }
  FUZZ_CHECK(run_stream(step) == run_stream(bytes.size() + 1));
  return 0;
}
