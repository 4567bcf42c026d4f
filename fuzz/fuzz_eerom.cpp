// eerom.dat as the restore reads it: the file from disk, then its 2048 entries. A text that is
// taken must give the same cells when written out and read again; any 2048 cells written out
// must read back as themselves.
#include <vector>

#include "base/utils.h"
#include "fuzz_support.h"
#include "panels/eerom_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = zel::read_whole_file(fuzz::write_temp_file(bytes, zel::eerom_file_name));
  FUZZ_CHECK(text == bytes);
  std::string why;
  const auto cells = zel::parse_eerom_text(text, &why);
  if (cells) {
    FUZZ_CHECK(cells->size() == static_cast<size_t>(zel::eerom_cells));
    FUZZ_CHECK(zel::parse_eerom_text(zel::eerom_text(*cells)) == cells);
  } else {
    FUZZ_CHECK(!why.empty());
  }

  std::vector<uint8_t> any(zel::eerom_cells);
  for (size_t i = 0; i < any.size(); ++i) any[i] = size ? data[i % size] : 0;
  const std::string written = zel::eerom_text(any);
  FUZZ_CHECK(written.size() == 4u * zel::eerom_cells);
  FUZZ_CHECK(zel::parse_eerom_text(written) == any);
  return 0;
}
