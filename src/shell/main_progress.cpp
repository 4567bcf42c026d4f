/*
 * Adapts the shared transmit progress window to the BlockProgress calls a long send makes. Each
 * call looks the window up again through the main form and does nothing when either is gone, while
 * pace_ times the run from show() to estimate the time left.
 */
#include "shell/main_progress.h"

#include "shell/main_form.h"
#include "shell/progress.h"

namespace zel {

MainProgressWindow::MainProgressWindow(TMainFrm& main) : main_(&main) {}

void MainProgressWindow::set_caption(const std::string& caption) {
  if (auto* w = window()) w->setWindowTitle(QString::fromStdString(caption));
}

void MainProgressWindow::set_progress(double fraction) {
  if (auto* w = window()) w->set_progress(fraction, pace_.time_left(fraction));
}

void MainProgressWindow::show() {
  // Restarting first makes the estimates measure only this run.
  pace_.restart();
  if (auto* w = window()) {
    w->set_time_left({});
    w->show();
    w->raise();
  }
}

void MainProgressWindow::hide() {
  if (auto* w = window()) {
    w->set_time_left({});
    w->hide();
  }
}

TProgressFrm* MainProgressWindow::window() const {
  return main_ ? qobject_cast<TProgressFrm*>(main_->window("TProgressFrm")) : nullptr;
}

}  // namespace zel
