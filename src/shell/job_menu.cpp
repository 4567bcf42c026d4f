/*
 * Creates the job sender, which belongs to the main window. Its progress goes to a
 * MainProgressWindow held inside the subclass, so the binding lasts as long as the sender. The
 * four job items call the sender's handlers, and each controls_changed signal copies the sender's
 * four enable states onto the items.
 */
#include "shell/job_menu.h"

#include <QAction>
#include <QPointer>

#include "panels/job_sender.h"
#include "shell/main_form.h"
#include "shell/main_progress.h"
#include "shell/progress.h"

namespace zel {

namespace {

// Owns the progress binding for as long as the sender lives.
class JobMenuSender : public JobSender {
 public:
  // The base class is built before window_, so the progress pointer is set here in the body, once
  // window_ exists.
  explicit JobMenuSender(TMainFrm& main) : JobSender(main.host, &main), window_(main) { progress = &window_; }

 private:
  MainProgressWindow window_;
};

}  // namespace

JobSender* attach_job_menu(TMainFrm& main) {
  auto* sender = new JobMenuSender(main);
  sender->setObjectName("JobSender");
  TMainFrm* m = &main;
  // A raw pointer is captured here because the sender belongs to the main window and does not
  // outlive it.
  sender->terminal_mode_off = [m] { m->set_terminal_mode(false); };
  // The main window's timer lets the request go again after its hold.
  sender->raise_cancel = [m] { m->cancel_requested = true; };

  main.attach("SendFileMenu", [sender] { sender->SendFileMenuClick(); });
  main.attach("PauseMenu", [sender] { sender->PauseMenuClick(); });
  main.attach("ContinueMenu", [sender] { sender->ContinueMenuClick(); });
  main.attach("CancelMenu", [sender] { sender->CancelMenuClick(); });

  auto bind = [m, sender] {
    m->SendFileMenu->setEnabled(sender->send_enabled());
    m->PauseMenu->setEnabled(sender->pause_enabled());
    m->ContinueMenu->setEnabled(sender->continue_enabled());
    m->CancelMenu->setEnabled(sender->cancel_enabled());
  };
  QObject::connect(sender, &JobSender::controls_changed, &main, bind);
  // Called once now so the items are right before the first signal.
  bind();
  return sender;
}

}  // namespace zel
