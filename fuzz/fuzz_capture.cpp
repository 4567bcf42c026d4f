// Capture lines of an engineering test ("begin", samples "a,b", "eof") and the gains and periods
// reply to "S 9", line by line as the tuning window reads them (lines cut at CR, LF dropped).
#include <cmath>
#include <deque>
#include <vector>

#include "fuzz_support.h"
#include "panels/catalogue.h"
#include "panels/motor_data.h"

// Splits at each CR, drops LFs and cuts lines to capture_line_limit; a trailing piece without CR
// is kept too, so "a\r\nb" gives "a" and "b".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::deque<std::string> lines;
  for (std::string_view text = in.rest(); !text.empty();) {
    const size_t cr = text.find('\r');
    std::string line(text.substr(0, cr));
    std::erase(line, '\n');
    lines.push_back(line.substr(0, zel::capture_line_limit));
    text.remove_prefix(cr == std::string_view::npos ? text.size() : cr + 1);
  }

  zel::CaptureReader capture;
  for (const auto& line : lines) {
    const auto took = capture.take(line);
    if (took == zel::CaptureReader::Took::ended) FUZZ_CHECK(capture.ended());
  }
  // Samples must stay under kMaxSamples and inside the recorded minimum and maximum.
  FUZZ_CHECK(capture.samples.size() < static_cast<size_t>(zel::CaptureReader::kMaxSamples));
  for (const auto& [a, b] : capture.samples) {
    FUZZ_CHECK(a >= capture.min1 && a <= capture.max1);
    FUZZ_CHECK(b >= capture.min2 && b <= capture.max2);
  }
  (void)capture.scale_text();
  size_t plotted = 0;
  for (const auto& s : capture.series()) plotted += s.size();
  // Series can hold no more points than there are samples.
  FUZZ_CHECK(plotted <= capture.samples.size());

  // Slots start as "keep"; the first line is the reply, and later lines are handed out one per
  // call, then an empty string once they run out.
  std::vector<std::string> values(zel::tuning_gain_count + zel::tuning_period_count, "keep");
  std::deque<std::string> rest = lines;
  const std::string first = rest.empty() ? std::string() : rest.front();
  if (!rest.empty()) rest.pop_front();
  const int filled = zel::fill_tuning_values(first, [&] {
    if (rest.empty()) return std::string();
    std::string l = rest.front();
    rest.pop_front();
    return l;
  }, values);
  // The fill count and any invalid index must fall within the value slots.
  FUZZ_CHECK(filled >= 0 && static_cast<size_t>(filled) <= values.size());
  if (const auto bad = zel::first_invalid_value(values)) {
    FUZZ_CHECK(*bad >= 0 && static_cast<size_t>(*bad) < values.size());
    (void)zel::invalid_value_message(*bad < zel::tuning_gain_count, *bad, values[static_cast<size_t>(*bad)]);
  }
  return 0;
}
