#pragma once
#include <QRect>
#include <QSize>
#include <optional>

namespace zel {

// Keeps a stored window rectangle on a screen of the given size: moved back to the left (top)
// edge when it sticks out, and narrowed (lowered) to the screen when it is still too big.
QRect clamp_rect(const QRect& rect, const QSize& screen);

// The primary screen's available size, or nothing when the program has no screens (zelctl,
// or before the GUI application exists). Usable without linking the widget libraries.
std::optional<QSize> available_screen_size();

}  // namespace zel
