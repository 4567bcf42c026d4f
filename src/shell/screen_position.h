#pragma once
#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

namespace zel {

// Keeps a stored window rectangle on a screen of the given size: moved back to the left (top)
// edge when it sticks out, and narrowed (lowered) to the screen when it is still too big.
QRect clamp_rect(const QRect& rect, const QSize& screen);

// The primary screen's available size, or nothing when the program has no screens (zelctl,
// or before the GUI application exists). Usable without linking the widget libraries.
std::optional<QSize> available_screen_size();

// Clamps to the primary screen, then places and sizes the window.
void apply_rect(QWidget* window, const QRect& rect);
// The window's position and client size, in the form apply_rect takes back.
QRect window_rect(const QWidget* window);

}  // namespace zel
