#pragma once
#include <QPlainTextEdit>
#include <cstdint>
#include <functional>
#include <string>

namespace zel {

// The terminal memo: read-only, so typing never changes it; every typed character goes to
// `key_typed` instead (Enter as CR, Backspace as BS, Esc as ESC, control keys as their codes).
class TTerminalMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TTerminalMemo(QWidget* parent = nullptr);

  std::function<void(uint16_t key)> key_typed;

  // The byte codes a key press stands for (empty for keys that type nothing: arrows, shifts).
  static std::string key_bytes(const QKeyEvent& event);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// show_line's cleaning: blanks and control characters trimmed from both ends, NULs removed,
// every other byte outside blank .. "~" written as "#" + its code.
std::string clean_display_text(const std::string& text);

// The display form of a line: at most `width` characters, a longer one cut and marked.
std::string display_cut(const std::string& line, int width);

// "dd.hh:mm:ss.zzz " of the current local time.
std::string terminal_stamp();

}  // namespace zel
