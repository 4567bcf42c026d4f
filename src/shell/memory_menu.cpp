/*
 * Connects six memory and settings-file menu items to their operations, one at a time. A click
 * goes through attach_item, which refuses re-entry through g_running and disables all six items
 * until the handler returns. The handler may show a WindowProgress or a file dialog, then runs its
 * operation on a fresh TVariableAccess and hands the OperationResult to report. WindowProgress
 * borrows the shared progress window, restores its title afterwards and turns a close of that
 * window into a cancel request.
 */
#include "shell/memory_menu.h"

#include <QAction>
#include <QEvent>
#include <functional>
#include <QPointer>

#include "base/log_output.h"
#include "base/option.h"
#include "panels/catalogue.h"
#include "panels/eerom_file.h"
#include "panels/settings_files.h"
#include "platform/dialogs.h"
#include "shell/main_form.h"
#include "shell/progress.h"

namespace zel {

namespace {

const QString kIniFilter = "Settings files (*.ini);;All files (*)";

// The transmit progress window as these operations drive it. Closing the window while an
// operation runs asks it to stop.
class WindowProgress : public QObject, public OperationProgress {
 public:
  explicit WindowProgress(TMainFrm& main) : main_(&main) {}
  // Hiding here returns the window, with its title restored and filter removed, on every way out
  // of a handler, including the early return after a cancelled file dialog.
  ~WindowProgress() override { hide(); }

  void show(const std::string& caption) override {
    TProgressFrm* w = window();
    if (!w) return;
    // Only the first show of a run saves the title and installs the filter, so a later caption
    // change is never saved as the title to restore.
    if (!shown_) {
      title_before_ = w->windowTitle();
      w->installEventFilter(this);
      shown_ = true;
    }
    w->setWindowTitle(QString::fromStdString(caption));
    w->set_time_left({});
    w->show();
    w->raise();
  }
  void set_progress(double fraction, std::optional<std::chrono::seconds> left) override {
    if (TProgressFrm* w = window()) w->set_progress(fraction, left);
  }
  void hide() override {
    TProgressFrm* w = window();
    // A second hide, such as the destructor's after an explicit one, returns here and leaves the
    // window alone.
    if (!w || !shown_) return;
    shown_ = false;
    w->removeEventFilter(this);
    w->set_time_left({});
    w->hide();
    w->setWindowTitle(title_before_);
  }
  // Cancel is requested when the window was closed during this run, the main form no longer
  // exists, or the form is closing.
  bool cancel_requested() override { return closed_ || !main_ || main_->closing(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only closes that happen while this run holds the window count. The event is passed on, so
    // the window still closes, and closed_ is never reset, so the rest of the run stays cancelled.
    if (event->type() == QEvent::Close && shown_) closed_ = true;
    return QObject::eventFilter(watched, event);
  }

 private:
  TProgressFrm* window() const {
    return main_ ? qobject_cast<TProgressFrm*>(main_->window("TProgressFrm")) : nullptr;
  }

  QPointer<TMainFrm> main_;
  QString title_before_;
  bool shown_ = false;
  bool closed_ = false;
};

// What the operator is told when an operation ends: its message (a failure, or the closing
// message of a restore), and what was not done although it went on.
void report(const OperationResult& r) {
  // The detail is logged even for a cancelled operation, which gets no dialog.
  if (!r.detail.empty()) log_output().write(r.message + ": " + r.detail, true, true);
  if (r.outcome == OperationResult::Outcome::cancelled) return;
  if (!r.message.empty()) dialogs().message(QString::fromStdString(r.message));
  // Problems are listed only for a finished operation, one per line: two problems A and B give
  // "Not everything was done:\nA\nB".
  if (r.outcome == OperationResult::Outcome::done && !r.problems.empty()) {
    std::string text = "Not everything was done:";
    for (const auto& p : r.problems) text += "\n" + p;
    dialogs().message(QString::fromStdString(text));
  }
}

// The settings directory with the ini pattern appended, used as the file dialogs' starting point.
QString ini_folder() { return program_settings().directory + "*.ini"; }

// The object names of all six items, which are disabled together while any one of them runs.
const char* const kItems[] = {"SaveEEROM1",       "RestoreEEROM1", "SaveSettingsfromCuttertoFile1",
                              "LoadSettingsfromFiletoCutter1", "SaveCalibration1", "RestoreCalibration1"};

// One of these operations at a time: the progress window lets clicks through, and a second
// operation must not interleave its exchanges with the first. The items are disabled meanwhile,
// and a click that reaches one anyway does nothing.
bool g_running = false;

void attach_item(TMainFrm& main, const char* member, std::function<void(QPointer<TMainFrm>)> run) {
  QPointer<TMainFrm> m(&main);
  // The QPointer makes a click that arrives after the main form is gone return at once.
  main.attach(member, [m, run] {
    if (!m || g_running) return;
    g_running = true;
    for (const char* item : kItems)
      if (QAction* a = m->item(item)) a->setEnabled(false);
    // The guard clears g_running and re-enables the items when run returns or throws, and skips
    // the items if the form disappeared meanwhile.
    struct Enable {
      QPointer<TMainFrm> m;
      ~Enable() {
        g_running = false;
        if (m)
          for (const char* item : kItems)
            if (QAction* a = m->item(item)) a->setEnabled(true);
      }
    } enable{m};
    // run gets the pointer checked non-null above, and the handlers dereference it at once.
    run(m);
  });
}

}  // namespace

void attach_memory_menu(TMainFrm& main) {
  using P = QPointer<TMainFrm>;
  attach_item(main, "SaveEEROM1", [](P m) {
    log_output().write("Save EEROM Click", true, true);
    WindowProgress progress(*m);
    TVariableAccess access;
    report(save_eerom(access, eerom_file_name, progress));
  });
  attach_item(main, "RestoreEEROM1", [](P m) {
    log_output().write("Restore EEROM Click", true, true);
    WindowProgress progress(*m);
    TVariableAccess access;
    report(restore_eerom(access, eerom_file_name, progress));
  });
  attach_item(main, "SaveSettingsfromCuttertoFile1", [](P m) {
    WindowProgress progress(*m);
    // The window is shown at zero before the file dialog, so it stays up while the operator picks
    // a file. A cancelled dialog returns early, and the destructor hides the window again.
    progress.show(Tsaveset::kSaveCaption);
    progress.set_progress(0, std::nullopt);
    const QString path = dialogs().save_file("Save Settings from Cutter to File", ini_folder(), kIniFilter);
    // An empty path means the dialog was cancelled, so nothing runs and nothing is reported.
    if (path.isEmpty()) return;
    TVariableAccess access;
    report(Tsaveset(access).save_settings(path.toStdString(), progress));
  });
  attach_item(main, "LoadSettingsfromFiletoCutter1", [](P m) {
    WindowProgress progress(*m);
    progress.show(Tsaveset::kLoadCaption);
    progress.set_progress(0, std::nullopt);
    const QString path = dialogs().open_file("Load Settings from File to Cutter", ini_folder(), kIniFilter);
    if (path.isEmpty()) return;
    TVariableAccess access;
    report(Tsaveset(access).load_settings(path.toStdString(), progress));
  });
  // Calibration files are written and read without a progress window.
  attach_item(main, "SaveCalibration1", [](P) {
    const QString path = dialogs().save_file("Save Calibration", ini_folder(), kIniFilter);
    if (path.isEmpty()) return;
    TVariableAccess access;
    report(Tsaveset(access).save_calibration(path.toStdString()));
  });
  attach_item(main, "RestoreCalibration1", [](P) {
    const QString path = dialogs().open_file("Restore Calibration", ini_folder(), kIniFilter);
    if (path.isEmpty()) return;
    TVariableAccess access;
    report(Tsaveset(access).restore_calibration(path.toStdString()));
  });
}

}  // namespace zel
