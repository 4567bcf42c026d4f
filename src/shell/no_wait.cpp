/*
 * Runs a non-modal message box inside a local wait loop, so the rest of the program keeps
 * receiving events while the caller blocks for an answer. message_dlg_pos records the button from
 * the box's finished signal. It then pumps events in 100 ms slices until an answer arrives,
 * closing is set, or the box is destroyed or hidden. Throughout the wait, current_ points at the
 * innermost box.
 */
#include "shell/no_wait.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <chrono>
#include <optional>

#include "platform/event_pump.h"

namespace zel {

int TNoWait::message_dlg(const QString& text, QMessageBox::Icon kind, int help_context,
                         QMessageBox::StandardButtons buttons) {
  return message_dlg_pos(text, kind, help_context, buttons, QString(), -1, -1);
}

int TNoWait::message_dlg_pos(const QString& text, QMessageBox::Icon kind, int help_context,
                             QMessageBox::StandardButtons buttons, const QString& help_file, int left, int top) {
  auto box = std::make_unique<QMessageBox>(kind, QGuiApplication::applicationDisplayName(), text, buttons);
  box->setObjectName("NoWaitBox");
  box->setModal(false);
  box->setProperty("helpContext", help_context);
  box->setProperty("helpFile", help_file);

  std::optional<int> result;
  // The connection belongs to the box, which this frame owns, so it is gone before the captured
  // result goes out of scope.
  QObject::connect(box.get(), &QDialog::finished, box.get(), [&result](int r) { result = r; });

  box->adjustSize();
  if (left < 0 || top < 0) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = box->frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      box->move(frame.topLeft());
    }
  } else {
    box->move(left, top);
  }

  // Saving the outer box and putting it back lets boxes nest: a box opened from another's loop
  // becomes current, and the outer one is current again when it returns.
  QMessageBox* outer = current_;
  current_ = box.get();
  box->show();
  QPointer<QMessageBox> alive(box.get());
  while (!result && !closing.load() && alive && alive->isVisible())
    pump_events_for(std::chrono::milliseconds(100));
  current_ = outer;
  // Hidden without an answer (closed by the window manager): nothing was chosen.
  return result.value_or(QMessageBox::NoButton);
}

TNoWait& no_wait() {
  static TNoWait instance;
  return instance;
}

}  // namespace zel
