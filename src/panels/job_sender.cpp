#include "panels/job_sender.h"

#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "link/port_out.h"
#include "panels/catalogue.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "platform/deadline.h"
#include "base/exception_reporting.h"
#include "base/log_output.h"
#include "base/option.h"
#include "base/utils.h"

namespace zel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void log_click(const char* text) { log_output().write(text, true, true); }

}  // namespace

JobSender::JobSender(TLinkHost& host, QObject* parent) : QObject(parent), host_(host) {}

JobSender::~JobSender() = default;

// ----- helpers ---------------------------------------------------------------------------------

std::optional<int> JobSender::parse_copy_count(const QString& text) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return n;
}

std::string JobSender::copy_caption(int copy, double bytes_per_second) {
  return "Copy " + std::to_string(copy) + " complete.  Bytes per Second " + format_fixed(1, bytes_per_second);
}

QString JobSender::open_dialog_name(const QString& last_file) {
  if (last_file.isEmpty() || last_file.endsWith('/') || last_file.endsWith('\\')) return last_file + "*.plt";
  return last_file;
}

TPortOut* JobSender::make_sure_of_link() {
  host_.sweep_retired();
  if (!host_.link()) {
    if (host_.open_com_port)
      host_.open_com_port();
    else
      host_.open_link();
  }
  return host_.link();
}

void JobSender::set_controls(bool pause, bool resume, bool cancel) {
  if (pause == pause_enabled_ && resume == continue_enabled_ && cancel == cancel_enabled_) return;
  pause_enabled_ = pause;
  continue_enabled_ = resume;
  cancel_enabled_ = cancel;
  emit controls_changed();
}

void JobSender::set_caption(const std::string& caption) {
  caption_ = caption;
  if (progress) progress->set_caption(caption);
}

void JobSender::settle() {
  // The window keeps repainting while the cutter acts; job clicks meanwhile are ignored
  // (in_cancel_), so the sequence cannot be entered twice.
  for (const Deadline end(settle_time); !end.expired();) pump_events_until(end);
}

// ----- menu items ------------------------------------------------------------------------------

void JobSender::SendFileMenuClick() {
  log_click("Send file Menu Click");
  // A second job started from inside the first one's waits would be cut into the middle of
  // the first one's data on the wire.
  if (running_) return;
  if (!make_sure_of_link()) return;

  Toption& settings = program_settings();
  const QString path = dialogs().open_file("Open", open_dialog_name(settings.hpgl_directory),
                                           "HPGL files (*.plt);;All files (*)");
  if (path.isEmpty()) return;
  log_output().write("open file " + path.toStdString(), true, true);
  settings.hpgl_directory = path;
  settings.save();

  const auto answer = dialogs().input("Enter number of copies", "Copy Count", "1");
  // Cancelling the question sends nothing.
  if (!answer) return;
  const auto copies = parse_copy_count(*answer);
  if (!copies) {
    dialogs().message("Cannot convert " + *answer + " to a number");
    return;
  }
  try {
    send_file(path.toStdString(), *copies);
  } catch (const std::exception& e) {
    // As the application's own guard would report it: the job never started.
    report_exception("ApplicationEventsException", "Global Exception", &e);
  }
}

void JobSender::pause_job(TPortOut* link) {
  if (link) TVariableAccess(link).exchange(pause_command(), 80);
  set_controls(false, true, cancel_enabled_);
}

void JobSender::continue_job(TPortOut* link) {
  if (link) TVariableAccess(link).exchange(continue_command(), 80);
  set_controls(true, false, cancel_enabled_);
}

void JobSender::PauseMenuClick() {
  log_click("Open Pause Click");
  if (in_cancel_ || !pause_enabled_) return;
  if (defer(Request::Pause)) return;
  pause_job(host_.link());
}

void JobSender::ContinueMenuClick() {
  log_click("Continue Menu Click");
  if (in_cancel_ || !continue_enabled_) return;
  if (defer(Request::Continue)) return;
  continue_job(host_.link());
}

void JobSender::CancelMenuClick() {
  log_click("Cancel Menu Click");
  if (in_cancel_ || !cancel_enabled_) return;
  if (!dialogs().yes_no("Are you sure you wish to cancel this job?", "Confirm")) return;
  if (defer(Request::Cancel)) return;
  cancel_job();
}

void JobSender::cancel_job() {
  in_cancel_ = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{in_cancel_};

  TPortOut* link = host_.link();
  if (pause_enabled_) {
    pause_job(link);
    settle();
  }
  link = host_.link();
  if (link) link->send_string(reset_command);
  settle();
  continue_job(host_.link());

  if (raise_cancel) {
    raise_cancel();
    return;
  }
  host_.cancel_requested = true;
  const unsigned generation = ++cancel_generation_;
  QTimer::singleShot(cancel_hold, this, [this, generation] {
    if (generation == cancel_generation_) host_.cancel_requested = false;
  });
}

// A click handled while the job's data is going out may have been taken from the message
// loop deep inside the link's write, where the link cannot write anything else until that
// write returns; an exchange started there would stall for the whole time-out. Such clicks
// are carried out at the next point where the link is free: the link's progress report
// between two pieces of the file, or the end of the copy.
bool JobSender::defer(Request r) {
  if (!in_send_) return false;
  pending_.push_back(r);
  return true;
}

void JobSender::run_pending() {
  if (running_pending_ || pending_.empty()) return;
  running_pending_ = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{running_pending_};
  const bool was_in_send = in_send_;
  in_send_ = false;
  while (!pending_.empty() && running_) {
    const Request r = pending_.front();
    pending_.erase(pending_.begin());
    // The items may have changed since the click; each request is checked again.
    if (r == Request::Pause && pause_enabled_ && !in_cancel_)
      pause_job(host_.link());
    else if (r == Request::Continue && continue_enabled_ && !in_cancel_)
      continue_job(host_.link());
    else if (r == Request::Cancel && cancel_enabled_ && !in_cancel_)
      cancel_job();
  }
  in_send_ = was_in_send;
}

// ----- the job ---------------------------------------------------------------------------------

void JobSender::send_file(const std::string& path, int copies) { send_job(read_whole_file(path), copies); }

void JobSender::send_job(const std::string& data, int copies) {
  if (running_) return;
  TPortOut* link = make_sure_of_link();
  if (!link) return;

  if (terminal_mode_off)
    terminal_mode_off();
  else
    link->set_terminal_mode(false);
  if (progress) {
    progress->set_progress(0);
    progress->show();
  }

  const milliseconds saved_timeout = link->timeout();
  running_ = true;
  copies_sent_ = 0;
  failure_.clear();
  bytes_per_second_ = 0;
  set_controls(true, false, true);
  emit controls_changed();  // running changed even when the items did not

  // Whatever ends the job, the link gets its time-out back and the items and the window
  // return to idle.
  struct Finish {
    JobSender& s;
    TPortOut* link;
    milliseconds timeout;
    ~Finish() {
      if (link && s.host_.link() == link) link->set_timeout(timeout);
      s.running_ = false;
      s.set_controls(false, false, false);
      emit s.controls_changed();
      if (s.progress) s.progress->hide();
      s.set_caption(kIdleCaption);
    }
  } finish{*this, link, saved_timeout};

  // The link reports its progress through a long send between two pieces of the file, with
  // its write done: the place to carry out the clicks that came meanwhile.
  struct PendingRunner : SendProgress {
    JobSender& s;
    std::unique_ptr<SendProgress> inner;
    PendingRunner(JobSender& sender, std::unique_ptr<SendProgress> window) : s(sender), inner(std::move(window)) {}
    void set_progress(double fraction) override {
      if (inner) inner->set_progress(fraction);
      s.run_pending();
    }
  };
  auto saved_open_progress = host_.open_send_progress;
  host_.open_send_progress = [this, saved_open_progress]() -> std::unique_ptr<SendProgress> {
    return std::make_unique<PendingRunner>(*this, saved_open_progress ? saved_open_progress() : nullptr);
  };
  struct RestoreHooks {
    JobSender& s;
    std::function<std::unique_ptr<SendProgress>()> open_progress;
    ~RestoreHooks() {
      s.host_.open_send_progress = std::move(open_progress);
      s.in_send_ = false;
      s.pending_.clear();
    }
  } restore_hooks{*this, std::move(saved_open_progress)};

  link->set_timeout(kJobTimeout);
  const double length = static_cast<double>(data.size());
  for (int copy = 1; copy <= copies; ++copy) {
    // The operator may have picked another port from inside the waits; the job belonged to
    // the old link.
    if (host_.link() != link) break;
    const auto start = Clock::now();
    in_send_ = true;
    LinkResult sent = link->send_string(data);
    if (sent.ok() && host_.link() == link) sent = link->drain_output();
    in_send_ = false;
    run_pending();
    if (host_.link() != link) break;
    if (host_.cancelling()) break;
    if (!sent.ok()) {
      // A copy whose bytes did not all reach the cutter (the device went, a LAN packet was
      // given up, the line stopped taking them) is not counted, and the job ends here.
      failure_ = std::string("Copy ") + std::to_string(copy) + " of " + std::to_string(copies) +
                 " was not sent: " + outcome_name(sent.outcome) + (sent.os_error.empty() ? "" : " (" + sent.os_error + ")");
      log_output().write("Job failed: " + failure_, true, true);
      dialogs().message(QString::fromStdString("The job failed. " + failure_ + ". " + std::to_string(copies_sent_) +
                                               " of " + std::to_string(copies) + " copies were sent."),
                        {}, Dialogs::Kind::Error);
      break;
    }
    // Timed finer than whole milliseconds: a copy that a fast line takes in less than one
    // would otherwise show a rate of 0.
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double per_ms = elapsed <= 0 ? 0.0 : length / elapsed;
    bytes_per_second_ = per_ms * 1000.0;
    copies_sent_ = copy;
    if (progress) progress->set_progress(static_cast<double>(copy) / copies);
    set_caption(copy_caption(copy, bytes_per_second_));
    emit copy_done(copy, copies);
  }
}

}  // namespace zel
