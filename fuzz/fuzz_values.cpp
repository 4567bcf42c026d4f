// Reply lines and the value forms: each line the cutter answers, cut as the link cuts it, read
// as the catalogue's variables read their replies, in both units, and typed back as the operator
// would type it; and the other replies the tools decode (the position, comma pairs, the mark
// scan's six numbers, the spare input word, the model).
#include "base/utils.h"
#include "fuzz_support.h"
#include "link/serial.h"
#include "panels/calibration.h"
#include "panels/catalogue.h"
#include "panels/diagnostics_commands.h"
#include "panels/mark_scan.h"

namespace {

// Every variable when `pick` is 0 (the seeds), else the one it names: reading each line as all
// of them makes every run a hundred times slower.
void read_as_variables(const std::string& line, uint8_t pick) {
  const auto& all = zel::variable_catalogue();
  for (size_t i = 0; i < all.size(); ++i) {
    if (pick != 0 && i != (pick - 1u) % all.size()) continue;
    const zel::VariableSpec& v = all[i];
    for (const bool metric : {false, true}) {
      const std::string shown = zel::shown_text(v, line, metric);
      if (v.form == zel::ValueForm::choice || (v.form == zel::ValueForm::integer && !v.items.empty())) {
        const int i = zel::choice_index(v, line);
        FUZZ_CHECK(i >= 0 && static_cast<size_t>(i) < v.items.size());
      }
      // What the box shows, written back, must be a value the cutter can take.
      if (const auto wire = zel::wire_text(v, shown, metric)) (void)zel::write_command(v.name, *wire);
      if (const auto wire = zel::wire_text(v, line, metric)) (void)zel::write_command(v.name, *wire);
      if (v.form == zel::ValueForm::length && !v.comma_pair) (void)zel::normalised_length(v, line, metric);
      (void)zel::range_text(v, metric);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const size_t limit = 1 + in.byte() % zel::status_limit;
  const uint8_t pick = in.byte();
  for (std::string_view text = in.rest(); !text.empty();) {
    // The reply line as the link cuts it from what arrives.
    std::string line;
    zel::ReplyByte took = zel::ReplyByte::more;
    while (!text.empty() && took == zel::ReplyByte::more) {
      took = zel::take_reply_byte(static_cast<uint8_t>(text.front()), line, static_cast<int>(limit), false);
      text.remove_prefix(1);
    }
    FUZZ_CHECK(line.size() <= limit && line.find_first_of("\r\n") == std::string::npos);

    read_as_variables(line, pick);
    for (const bool metric : {false, true}) {
      const zel::PositionReading p = zel::parse_position(line, metric);
      FUZZ_CHECK(p.has_comma == (line.find(',') != std::string::npos));
      (void)zel::mark_length_units(line, metric);
    }
    (void)zel::parse_comma_pair(line);
    (void)zel::whole_number(line);
    (void)zel::leading_number(line);
    if (const auto t = zel::parse_mark_reply(line)) {
      (void)zel::sensor_size_from(*t, 1016, 1016);
    } else {
      (void)zel::mark_reply_error(line);
    }
    (void)zel::corner_prompt(line);
    (void)zel::spare_input_word(line);
    (void)zel::current_calibration_text(line, static_cast<uint32_t>(zel::leading_number(line)), 34u * 1000u);
    (void)zel::parse_number(line);
    (void)zel::time_text(line);
    (void)zel::printable(line);
  }
  return 0;
}
