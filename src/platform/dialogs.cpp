/*
 * Supplies the process-wide Dialogs object and a scripted implementation of it. dialogs() returns
 * whatever set_dialogs last installed, or a static ScriptedDialogs when none is installed. Each
 * ScriptedDialogs call first appends what was shown to shown, then takes the next queued answer.
 * Questions are true only when that answer matches the positive word, ignoring case, so an empty
 * queue always gives the negative choice. texts and count then let a test check what was shown.
 */
#include "platform/dialogs.h"

namespace zel {

namespace {
ScriptedDialogs& fallback() {
  static ScriptedDialogs d;
  return d;
}
Dialogs* g_current = nullptr;
}  // namespace

Dialogs& dialogs() { return g_current ? *g_current : fallback(); }

Dialogs* set_dialogs(Dialogs* d) {
  Dialogs* old = g_current;
  g_current = d;
  return old;
}

std::optional<QString> ScriptedDialogs::next() {
  if (answers.empty()) return std::nullopt;
  QString a = answers.front();
  answers.pop_front();
  return a;
}

// Any other text, or no answer at all, gives false.
bool ScriptedDialogs::answer_is(const char* positive) {
  auto a = next();
  return a && a->compare(QLatin1String(positive), Qt::CaseInsensitive) == 0;
}

void ScriptedDialogs::message(const QString& text, const QString& caption, Kind kind) {
  shown.push_back({kind, caption, text});
}

bool ScriptedDialogs::yes_no(const QString& text, const QString& caption) {
  shown.push_back({Kind::YesNo, caption, text});
  return answer_is("yes");
}

bool ScriptedDialogs::ok_cancel(const QString& text, const QString& caption) {
  shown.push_back({Kind::OkCancel, caption, text});
  return answer_is("ok");
}

bool ScriptedDialogs::retry_cancel(const QString& text, const QString& caption) {
  shown.push_back({Kind::RetryCancel, caption, text});
  return answer_is("retry");
}

std::optional<QString> ScriptedDialogs::input(const QString& caption, const QString& prompt,
                                              const QString& initial) {
  Q_UNUSED(initial);
  shown.push_back({Kind::Input, caption, prompt});
  auto a = next();
  // Only a missing answer or "\x18" gives nothing; an empty queued answer comes back as an empty
  // text.
  if (!a || *a == QStringLiteral("\x18")) return std::nullopt;
  return a;
}

QString ScriptedDialogs::open_file(const QString& caption, const QString& folder, const QString& filter) {
  Q_UNUSED(folder);
  Q_UNUSED(filter);
  shown.push_back({Kind::OpenFile, caption, QString()});
  // With no answer queued this is an empty text, which callers read as cancelled.
  return next().value_or(QString());
}

QString ScriptedDialogs::save_file(const QString& caption, const QString& path, const QString& filter) {
  Q_UNUSED(path);
  Q_UNUSED(filter);
  shown.push_back({Kind::SaveFile, caption, QString()});
  return next().value_or(QString());
}

QStringList ScriptedDialogs::texts() const {
  QStringList out;
  for (const auto& s : shown) out << s.text;
  return out;
}

// Counts exact matches on the shown text only; captions are not compared.
int ScriptedDialogs::count(const QString& text) const {
  int n = 0;
  for (const auto& s : shown) n += (s.text == text);
  return n;
}

}  // namespace zel
