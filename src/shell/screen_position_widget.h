#pragma once
#include <QRect>

class QWidget;

namespace zel {

// Clamps to the primary screen, then places and sizes the window.
void apply_rect(QWidget* window, const QRect& rect);
// The window's position and client size, in the form apply_rect takes back.
QRect window_rect(const QWidget* window);

}  // namespace zel
