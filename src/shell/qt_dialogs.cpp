/*
 * Implements the Dialogs interface with Qt's static modal dialogs. Each one is parented to parent_
 * and titled with the caption, or with the application's display name when the caption is empty.
 * Each confirmation returns true only for its affirmative button, so dismissing the box any other
 * way counts as a refusal.
 */
#include "shell/qt_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace zel {

namespace {
QString title_or_app(const QString& caption) {
  return caption.isEmpty() ? QApplication::applicationDisplayName() : caption;
}
}  // namespace

void QtDialogs::message(const QString& text, const QString& caption, Kind kind) {
  const QString t = title_or_app(caption);
  switch (kind) {
    // Kind picks the icon, and any kind other than Warning or Error is shown as information.
    case Kind::Warning: QMessageBox::warning(parent_, t, text); break;
    case Kind::Error: QMessageBox::critical(parent_, t, text); break;
    default: QMessageBox::information(parent_, t, text); break;
  }
}

bool QtDialogs::yes_no(const QString& text, const QString& caption) {
  return QMessageBox::question(parent_, title_or_app(caption), text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

bool QtDialogs::ok_cancel(const QString& text, const QString& caption) {
  return QMessageBox::question(parent_, title_or_app(caption), text, QMessageBox::Ok | QMessageBox::Cancel) ==
         QMessageBox::Ok;
}

bool QtDialogs::retry_cancel(const QString& text, const QString& caption) {
  // Retry is asked with a warning icon, unlike the two question boxes above.
  return QMessageBox::warning(parent_, title_or_app(caption), text, QMessageBox::Retry | QMessageBox::Cancel) ==
         QMessageBox::Retry;
}

std::optional<QString> QtDialogs::input(const QString& caption, const QString& prompt, const QString& initial) {
  bool ok = false;
  QString v = QInputDialog::getText(parent_, title_or_app(caption), prompt, QLineEdit::Normal, initial, &ok);
  // nullopt separates a cancelled box from accepted empty text.
  if (!ok) return std::nullopt;
  return v;
}

QString QtDialogs::open_file(const QString& caption, const QString& folder, const QString& filter) {
  // Both file dialogs return an empty string when cancelled, and callers test for that.
  return QFileDialog::getOpenFileName(parent_, caption, folder, filter);
}

QString QtDialogs::save_file(const QString& caption, const QString& path, const QString& filter) {
  return QFileDialog::getSaveFileName(parent_, caption, path, filter);
}

}  // namespace zel
