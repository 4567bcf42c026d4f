/*
 * Binds the firmware upload item. Each click builds a FirmwareUpload on the stack, sends its
 * transfer progress to the main progress window, and wires the status bar, terminal, finish
 * message and log switches through callbacks. Every callback checks the QPointer first, so it does
 * nothing once the main window is gone.
 */
#include "shell/firmware_menu.h"

#include <QAction>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>

#include "shell/no_wait.h"
#include "platform/dialogs.h"
#include "panels/firmware_upload.h"
#include "shell/main_form.h"
#include "shell/main_progress.h"
#include "shell/progress.h"

namespace zel {

namespace {

// A missing menu item counts as unchecked.
bool checked(QAction* item) { return item && item->isChecked(); }

}  // namespace

void attach_firmware_menu(TMainFrm& main) {
  QPointer<TMainFrm> m(&main);
  main.attach("UploadFirmwareMenu", [m] {
    if (!m) return;
    // The upload and its progress window live only for this click and go when
    // UploadFirmwareMenuClick returns.
    FirmwareUpload fw(m->host, dialogs());
    MainProgressWindow progress(*m);
    fw.transfer.progress = &progress;
    fw.status_text = [m](const QString& text) {
      if (m && m->StatusBar) m->StatusBar->showMessage(text);
    };
    fw.show_terminal = [m] {
      if (m) m->TerminalMenuClick();
    };
    fw.finish_message = [](const QString& text) {
      no_wait().message_dlg(text, QMessageBox::Question, 0, QMessageBox::Ok);
    };
    fw.char_log_item = [m] { return m && checked(m->EnableCharacterLogMenu); };
    fw.debug_log_item = [m] { return m && checked(m->EnableDebugLogMenu); };
    fw.UploadFirmwareMenuClick();
  });
}

}  // namespace zel
