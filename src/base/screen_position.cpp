#include "base/screen_position.h"

#include <QCoreApplication>
#include <QVariant>

namespace zel {

namespace {

void clamp_span(int& start, int& length, int screen) {
  if (start + length > screen) start = screen - length;
  if (start < 0) start = 0;
  if (start + length > screen) length = screen;
}

}  // namespace

QRect clamp_rect(const QRect& rect, const QSize& screen) {
  int left = rect.left(), top = rect.top(), width = rect.width(), height = rect.height();
  clamp_span(left, width, screen.width());
  clamp_span(top, height, screen.height());
  return QRect(left, top, width, height);
}

std::optional<QSize> available_screen_size() {
  // Reached through the meta-object so the core library needs no GUI module; under a plain
  // QCoreApplication the property does not exist and there is nothing to clamp against.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return std::nullopt;
  const QVariant screen_value = app->property("primaryScreen");
  if (!screen_value.isValid()) return std::nullopt;
  const QObject* screen = screen_value.value<QObject*>();
  if (!screen) return std::nullopt;
  const QSize size = screen->property("availableSize").toSize();
  if (size.width() <= 0 || size.height() <= 0) return std::nullopt;
  return size;
}

}  // namespace zel
