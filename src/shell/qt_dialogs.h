/*
 * Declares the Qt-backed Dialogs, whose boxes all open over one parent widget that can be replaced
 * after construction.
 */
#pragma once
#include "platform/dialogs.h"

class QWidget;

namespace zel {

// The desktop program's dialogs: modal Qt message boxes, input box and file dialogs.
class QtDialogs : public Dialogs {
 public:
  // The default null parent leaves the dialogs without an owner window.
  explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  // Lets the parent be supplied once the main window exists. The widget is not owned here, so it
  // has to stay alive while it is set.
  void set_parent(QWidget* parent) { parent_ = parent; }

  void message(const QString& text, const QString& caption = {}, Kind kind = Kind::Message) override;
  bool yes_no(const QString& text, const QString& caption = {}) override;
  bool ok_cancel(const QString& text, const QString& caption = {}) override;
  bool retry_cancel(const QString& text, const QString& caption = {}) override;
  std::optional<QString> input(const QString& caption, const QString& prompt,
                               const QString& initial = {}) override;
  QString open_file(const QString& caption, const QString& folder, const QString& filter) override;
  QString save_file(const QString& caption, const QString& path, const QString& filter) override;

 private:
  QWidget* parent_;
};

}  // namespace zel
