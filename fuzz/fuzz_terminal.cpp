// The terminal's decoding of what the cutter sends: text, CR, LF, backspace and the ESC "["
// sequences, on a small screen so that the limits are reached often.
#include <mutex>
#include <vector>

#include "fuzz_support.h"
#include "link/terminal_emulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::vector<std::string> lines;
  std::recursive_mutex lock;
  zel::TTerminalEmulator t;
  t.screen_lines = &lines;
  t.screen_lock = &lock;
  t.max_lines = 1 + in.byte() % 40;
  t.max_columns = 1 + in.byte() % 120;
  // The view takes the changes on its timer and keeps at most max_lines; between two of its
  // ticks (here every `tick` bytes) the lines may run past that by the line feeds received.
  const size_t tick = 1 + in.byte() % 64;
  size_t n = 0;
  for (const char c : in.rest()) {
    t.terminal_char(static_cast<uint8_t>(c));
    FUZZ_CHECK(t.cursor_column >= 1 && t.cursor_column <= t.max_columns + 1);
    FUZZ_CHECK(t.cursor_line >= 0 && t.cursor_line < t.max_lines);
    FUZZ_CHECK(lines.size() <= static_cast<size_t>(t.max_lines) + tick);
    if (++n % tick == 0) {
      std::lock_guard g(lock);
      if (t.take_screen_changes() != 0)
        while (lines.size() > static_cast<size_t>(t.max_lines)) lines.pop_back();
    }
  }
  for (const auto& l : lines) FUZZ_CHECK(static_cast<int>(l.size()) <= t.max_columns);
  t.take_screen_changes();
  return 0;
}
