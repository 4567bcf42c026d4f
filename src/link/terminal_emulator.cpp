/*
 * Bytes go one at a time through terminal_char, a small state machine: state 0 is plain text, 1
 * follows ESC, 2 reads p1 and 3 reads p2. Every screen edit runs under lock(), and the _locked
 * helpers expect that lock held. Each edit ORs a bit into screen_changes, which
 * take_screen_changes hands over and clears.
 */
#include "link/terminal_emulator.h"

#include <algorithm>

namespace zel {

namespace {
constexpr uint8_t kEsc = 27, kCr = 13, kLf = 10, kBackspace = 8;

// The cap applies at every digit, so p never exceeds 99999 and p * 10 cannot overflow; 99999
// followed by '5' stays 99999.
int add_digit(int p, uint8_t digit) {
  return std::min(p * 10 + (digit - '0'), TTerminalEmulator::max_parameter);
}
}

// With no screen_lock attached, the lock returned is empty and callers run unguarded.
std::unique_lock<std::recursive_mutex> TTerminalEmulator::lock() {
  return screen_lock ? std::unique_lock<std::recursive_mutex>(*screen_lock) : std::unique_lock<std::recursive_mutex>();
}

void TTerminalEmulator::reset_escape() {
  escape_state_ = 0;
  p1_ = p2_ = 0;
}

void TTerminalEmulator::terminal_char(uint8_t b) {
  switch (escape_state_) {
    case 1:
      // Any byte but '[' after ESC drops the sequence, and that byte is swallowed too.
      escape_state_ = b == '[' ? 2 : 0;
      return;
    case 2:
      if (b >= '0' && b <= '9') {
        p1_ = add_digit(p1_, b);
      } else if (b == ';') {
        escape_state_ = 3;
      } else {
        if (b == 'J') clear_screen();
        escape_state_ = 0;
      }
      return;
    case 3:
      if (b >= '0' && b <= '9') {
        p2_ = add_digit(p2_, b);
      } else {
        if (b == 'H') {
          auto g = lock();
          cursor_column = std::clamp(p2_, 1, std::max(max_columns, 1));
          cursor_line = std::clamp(p1_ - 1, 0, std::max(max_lines - 1, 0));
        }
        escape_state_ = 0;
      }
      return;
    default:
      break;
  }
  if (b == kEsc) {
    p1_ = p2_ = 0;
    escape_state_ = 1;
  } else if (b == kCr) {
    auto g = lock();
    cursor_column = 1;
  } else if (b == kBackspace) {
    auto g = lock();
    cursor_column = std::max(cursor_column - 1, 1);
  } else if (b == kLf) {
    auto g = lock();
    // With no lines attached, LF leaves even the cursor alone.
    if (!screen_lines) return;
    // At the bottom, the top line is dropped and the cursor stays on the last line.
    if (++cursor_line >= max_lines) {
      --cursor_line;
      if (!screen_lines->empty()) screen_lines->erase(screen_lines->begin());
      screen_changes |= ScreenScrolled;
    }
    screen_lines->emplace_back();
    screen_changes |= ScreenLineAdded;
  } else {
    auto g = lock();
    // Other bytes show as '#' and their decimal value, so byte 7 becomes "#7".
    if (b >= 32 && b <= 126) put_text_locked(std::string(1, static_cast<char>(b)));
    else put_text_locked("#" + std::to_string(b));
  }
}

void TTerminalEmulator::put_text_locked(const std::string& text) {
  if (!screen_lines) return;
  if (cursor_line < 0) cursor_line = 0;
  if (cursor_column < 1) cursor_column = 1;
  while (static_cast<int>(screen_lines->size()) <= cursor_line) screen_lines->emplace_back();
  std::string& line = (*screen_lines)[static_cast<size_t>(cursor_line)];
  for (char c : text) {
    if (cursor_column > max_columns) break;  // the line is full: the rest is dropped
    const size_t at = static_cast<size_t>(cursor_column - 1);
    // A cursor past the line's end pads the gap with spaces.
    if (line.size() <= at) line.resize(at + 1, ' ');
    line[at] = c;
    ++cursor_column;
  }
  screen_changes |= ScreenLineChanged;
}

void TTerminalEmulator::clear_screen_locked() {
  if (screen_lines) screen_lines->clear();
  cursor_column = 1;
  cursor_line = 0;
  // Plain assignment: a cleared screen makes the earlier bits meaningless.
  screen_changes = ScreenCleared;
}

void TTerminalEmulator::clear_screen() {
  auto g = lock();
  clear_screen_locked();
}

void TTerminalEmulator::set_cursor(int column, int line) {
  auto g = lock();
  cursor_column = column;
  cursor_line = line;
}

int TTerminalEmulator::take_screen_changes() {
  auto g = lock();
  const int bits = screen_changes;
  screen_changes = 0;
  return bits;
}

}  // namespace zel
