#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zel {

// Bits of `screen_changes`, read and cleared by the terminal view under the screen lock.
enum ScreenChange : int {
  ScreenLineAdded = 1,
  ScreenLineChanged = 2,
  ScreenScrolled = 4,  // the top line was dropped
  ScreenCleared = 8,
};

// Turns the bytes the cutter sends into screen lines: plain text at a cursor, CR, LF,
// backspace, and the two ESC "[" sequences the cutter uses (p1 ";" p2 "H" places the cursor,
// "J" clears the screen). The bytes come from outside the program, so the numbers of a sequence
// and the length of a line are bounded: a line holds at most `max_columns` characters and
// what falls beyond is dropped until CR, LF or a sequence moves the cursor back.
class TTerminalEmulator {
 public:
  using Lines = std::vector<std::string>;

  // Not owned: the view's lines and the lock that guards them, the cursor and the bits
  // (recursive, because the view moves the cursor while it holds the lock).
  Lines* screen_lines = nullptr;
  std::recursive_mutex* screen_lock = nullptr;

  int max_lines = 100;
  int max_columns = 1024;
  // Sequence numbers stop growing here: far beyond any screen, far below an int's limit.
  static constexpr int max_parameter = 99999;
  int screen_changes = 0;
  int cursor_column = 1;  // from 1
  int cursor_line = 0;    // from 0, an index into screen_lines

  void terminal_char(uint8_t b);
  void clear_screen();
  void set_cursor(int column, int line);
  // The bits set since the last call, cleared (takes the screen lock).
  int take_screen_changes();
  // Back to plain text, as when a new link starts reading.
  void reset_escape();

 private:
  void clear_screen_locked();
  void put_text_locked(const std::string& text);
  std::unique_lock<std::recursive_mutex> lock();

  int escape_state_ = 0;
  int p1_ = 0, p2_ = 0;
};

}  // namespace zel
