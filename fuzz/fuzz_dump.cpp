// Memory dump records: 18-byte records (four 32-bit words, two end bytes, the last a line feed)
// cut from the stream the cutter sends, and the file's two lines per record. Every record that
// is written must give back its four words from those lines.
#include <cstdlib>
#include <sstream>

#include "fuzz_support.h"
#include "panels/memory_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  // The window's two boxes come first, each up to a line feed.
  const std::string_view address_text = in.until('\n');
  const std::string_view words_text = in.until('\n');
  const uint32_t address = zel::parse_dump_address(address_text);
  FUZZ_CHECK(zel::parse_dump_address(zel::dump_address_text(address)) == address);
  if (const auto words = zel::dump_word_count(words_text)) {
    FUZZ_CHECK(*words >= 4 && *words % 4 == 0 && *words <= zel::max_dump_words);
    (void)zel::dump_command(address, *words);
  }

  const std::string_view stream = in.rest();
  zel::DumpRecordCutter cutter;
  size_t records = 0;
  for (const char c : stream) {
    if (!cutter.take(static_cast<unsigned char>(c))) continue;
    ++records;
    const unsigned char* r = cutter.record();
    std::istringstream lines(zel::dump_record_lines(r));
    for (int k = 0; k < 4; ++k) {
      long long v = 0;
      FUZZ_CHECK(lines >> v);
      const auto u = static_cast<uint32_t>(static_cast<int32_t>(v));
      for (int b = 0; b < 4; ++b) FUZZ_CHECK(static_cast<unsigned char>(u >> (8 * b)) == r[4 * k + b]);
    }
  }
  FUZZ_CHECK(records * zel::dump_record_size <= stream.size());
  FUZZ_CHECK(static_cast<size_t>(cutter.resynchronised()) <= stream.size() / zel::dump_record_size);
  return 0;
}
