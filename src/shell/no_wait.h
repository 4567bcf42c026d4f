#pragma once
#include <QMessageBox>
#include <QString>
#include <atomic>
#include <memory>

namespace zel {

// A message box that keeps the message loop running while it is up, so the link, timers and
// menus keep working behind it (the cutter reprogramming itself after a firmware upload).
class TNoWait {
 public:
  // Set by the main window when it closes: every box still waiting gives up at once.
  std::atomic<bool> closing{false};

  // Shows the box and waits until the operator answers it or `closing` is set. Returns the
  // button pressed (a QMessageBox::StandardButton), or QMessageBox::NoButton when closing ended
  // the wait. `help_context` is kept on the box for a help viewer; there is none here.
  int message_dlg(const QString& text, QMessageBox::Icon kind, int help_context,
                  QMessageBox::StandardButtons buttons);
  // The same at a screen position; a negative left or top centres the box on the screen.
  int message_dlg_pos(const QString& text, QMessageBox::Icon kind, int help_context,
                      QMessageBox::StandardButtons buttons, const QString& help_file, int left, int top);

  // The box being waited on (the innermost when boxes nest), or nullptr.
  QMessageBox* current_box() const { return current_; }

 private:
  QMessageBox* current_ = nullptr;
};

// The one instance, created on first use.
TNoWait& no_wait();

}  // namespace zel
