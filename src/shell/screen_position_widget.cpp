#include <QWidget>

#include "shell/screen_position_widget.h"

#include "base/screen_position.h"

namespace zel {

void apply_rect(QWidget* window, const QRect& rect) {
  if (!window) return;
  const std::optional<QSize> screen = available_screen_size();
  const QRect r = screen ? clamp_rect(rect, *screen) : rect;
  // move() places the frame and resize() sizes the client area: the pair window_rect reads.
  window->move(r.left(), r.top());
  window->resize(r.width(), r.height());
}

QRect window_rect(const QWidget* window) {
  if (!window) return {};
  return QRect(window->x(), window->y(), window->width(), window->height());
}

}  // namespace zel
