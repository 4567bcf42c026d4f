#pragma once
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

namespace zel {

// Every question and message the program puts to the operator goes through this interface,
// so the desktop program shows Qt dialogs, zelctl answers from its flags or the terminal, and
// tests answer from a script and check every text that was shown.
class Dialogs {
 public:
  enum class Kind { Message, Warning, Error, YesNo, OkCancel, RetryCancel, Input, OpenFile, SaveFile };
  virtual ~Dialogs() = default;

  // Information, warning or error box with an OK button.
  virtual void message(const QString& text, const QString& caption = {}, Kind kind = Kind::Message) = 0;
  // true for Yes.
  virtual bool yes_no(const QString& text, const QString& caption = {}) = 0;
  // true for OK.
  virtual bool ok_cancel(const QString& text, const QString& caption = {}) = 0;
  // true for Retry.
  virtual bool retry_cancel(const QString& text, const QString& caption = {}) = 0;
  // The entered text, or nothing when cancelled.
  virtual std::optional<QString> input(const QString& caption, const QString& prompt,
                                       const QString& initial = {}) = 0;
  // A chosen file path, or an empty text when cancelled. `filter` is a Qt name filter
  // such as "HPGL files (*.plt);;All files (*)".
  virtual QString open_file(const QString& caption, const QString& folder, const QString& filter) = 0;
  virtual QString save_file(const QString& caption, const QString& path, const QString& filter) = 0;
};

// The dialogs in use; by default a ScriptedDialogs that answers the safe choice
// (No, Cancel, nothing) until the desktop program or a test installs its own.
Dialogs& dialogs();
// Installs `d` (not owned; nullptr restores the default) and returns the previous one.
Dialogs* set_dialogs(Dialogs* d);

// Records every dialog shown and answers from a queue. An empty queue gives the
// `default_answer` (false, "" or nothing), so an unexpected question never blocks a test.
class ScriptedDialogs : public Dialogs {
 public:
  struct Shown {
    Kind kind;
    QString caption;
    QString text;
  };
  std::vector<Shown> shown;
  // Answers in order: "yes"/"no", "ok"/"cancel", "retry"/"cancel" for the questions;
  // the text itself for input and file dialogs (use an empty text, or "\x18" for cancel on input).
  std::deque<QString> answers;

  void message(const QString& text, const QString& caption = {}, Kind kind = Kind::Message) override;
  bool yes_no(const QString& text, const QString& caption = {}) override;
  bool ok_cancel(const QString& text, const QString& caption = {}) override;
  bool retry_cancel(const QString& text, const QString& caption = {}) override;
  std::optional<QString> input(const QString& caption, const QString& prompt,
                               const QString& initial = {}) override;
  QString open_file(const QString& caption, const QString& folder, const QString& filter) override;
  QString save_file(const QString& caption, const QString& path, const QString& filter) override;

  // All texts shown, in order (convenience for assertions).
  QStringList texts() const;
  int count(const QString& text) const;

 private:
  std::optional<QString> next();
  bool answer_is(const char* positive);
};

}  // namespace zel
