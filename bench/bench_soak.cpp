// Soak: the desktop program's main window on the sim port, running a mix of operations over and
// over for a long time, as an operator's day would: command exchanges, the Main Menu panel read
// (and a value written through it), a job, EEROM and settings saved, typed terminal traffic, and
// the port closed and opened again. Prints the resident memory (VmRSS, VmHWM), the thread count
// and the open file descriptors at the start, every few minutes and at the end, and the growth.
// Goal: no growth once the first round has warmed everything up.
//
//   bench_soak [MINUTES [REPORT_EVERY_MINUTES]]     defaults: 30 and 5
#include "bench_home.h"

#include <dirent.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/app_windows.h"
#include "link/port_out.h"
#include "panels/catalogue.h"
#include "panels/job_sender.h"
#include "panels/main_menu.h"
#include "platform/deadline.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "shell/main_form.h"
#include "shell/terminal_display.h"
#include "sim/builtin.h"
#include "sim/cutter_model.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  long rss_kb = 0, hwm_kb = 0;
  int threads = 0, fds = 0;
};

Figures measure() {
  Figures f;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) f.rss_kb = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) f.hwm_kb = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) f.threads = std::atoi(line.c_str() + 8);
  }
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++f.fds;
    ::closedir(d);
    --f.fds;  // the one opendir itself holds
  }
  return f;
}

void print(const char* when, double minutes, const Figures& f, long rounds) {
  std::printf("%-6s %6.1f min  rounds %5ld  VmRSS %7ld kB  VmHWM %7ld kB  threads %3d  fds %3d\n", when, minutes, rounds,
              f.rss_kb, f.hwm_kb, f.threads, f.fds);
  std::fflush(stdout);
}

// Runs the event loop until `done` or `limit`; false when the limit passed first.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const zel::Deadline deadline(limit);
  while (!done()) {
    if (deadline.expired()) return false;
    zel::pump_events_for(deadline.slice(std::chrono::milliseconds(10)));
  }
  return true;
}

struct Counts {
  long exchanges = 0, failed_exchanges = 0, panels = 0, jobs = 0, failed_jobs = 0, saves = 0, keys = 0, reopens = 0;
};

class Soak {
 public:
  Soak(zel::TMainFrm& main, zel::ScriptedDialogs& dialogs, const QString& folder)
      : main_(main), dialogs_(dialogs), folder_(folder) {
    job_ = main.findChild<zel::JobSender*>("JobSender");
    for (int i = 0; i < 40; ++i) job_data_ += "PU0,0;PD" + std::to_string(i * 25) + "," + std::to_string(400 - i * 9) + ";";
    job_data_ += "PU0,0;\n";
  }

  void round(zel::AppWindows& windows, long n) {
    exchanges(40);
    main_menu(windows, n);
    job();
    saves();
    terminal_keys();
    if (n % 5 == 0) reopen();
    // The scripted dialogs keep every text shown, and the built-in cutter every command it took
    // (up to its bound of 100000): the soak must not count those records as the program's growth.
    dialogs_.shown.clear();
    dialogs_.answers.clear();
    if (zel::sim::CutterModel* cutter = zel::sim::builtin_model()) cutter->clear_received();
  }

  const Counts& counts() const { return counts_; }

 private:
  void exchanges(int n) {
    zel::TPortOut* link = main_.link();
    if (!link) return;
    for (int i = 0; i < n; ++i) {
      ++counts_.exchanges;
      const zel::LinkResult r = link->send_command(i % 2 ? "\x1b.vforce:" : "\x1b.vspeed:", 80);
      if (!r.ok()) {
        ++counts_.failed_exchanges;
        if (counts_.failed_exchanges <= 5) std::printf("  exchange %ld: %s\n", counts_.exchanges, zel::outcome_name(r.outcome));
      }
    }
  }

  // Opens the Main Menu as the operator does: everything read, then OK. Every other round a
  // value is changed first, so OK writes it.
  void main_menu(zel::AppWindows& windows, long n) {
    auto* panel = qobject_cast<zel::TMainMenuFrm*>(windows.window("TMainMenuFrm"));
    if (!panel) return;
    panel->modal_step = [n](zel::TMainMenuFrm& f) {
      QTimer::singleShot(0, &f, [&f, n] {
        if (n % 2 == 0) {
          f.Force->setFocus();
          f.Force->selectAll();
          const QString text = n % 4 == 0 ? "30" : "25";
          for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, c.toLatin1(), Qt::NoModifier, QString(c));
            QApplication::sendEvent(f.Force, &press);
          }
        }
        f.OKButton->click();
      });
      return f.exec();
    };
    panel->open_panel();
    ++counts_.panels;
  }

  void job() {
    if (!job_) return;
    job_->send_job(job_data_, 2);
    ++counts_.jobs;
    if (job_->copies_sent() != 2) ++counts_.failed_jobs;
  }

  void saves() {
    main_.item("SaveEEROM1")->trigger();
    dialogs_.answers.push_back(folder_ + "/soak.ini");
    main_.item("SaveSettingsfromCuttertoFile1")->trigger();
    counts_.saves += 2;
  }

  // "wa;" and Enter typed into the terminal; the cutter's answer comes back onto the screen.
  void terminal_keys() {
    for (QChar c : QString("wa;\r")) {
      const int key = c == '\r' ? int(Qt::Key_Return) : c.toUpper().unicode();
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(main_.Memo, &press);
      ++counts_.keys;
    }
    pump_until([] { return false; }, std::chrono::milliseconds(50));
    main_.TimerTimer();
    main_.set_terminal_mode(false);
  }

  void reopen() {
    main_.CloseMenuClick();
    pump_until([] { return false; }, std::chrono::milliseconds(20));
    main_.OpenMenuClick();
    ++counts_.reopens;
  }

  zel::TMainFrm& main_;
  zel::ScriptedDialogs& dialogs_;
  QString folder_;
  zel::JobSender* job_ = nullptr;
  std::string job_data_;
  Counts counts_;
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The offscreen platform says so each time a window is shown or raised.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && !text.startsWith("This plugin does not support"))
      std::fprintf(stderr, "%s\n", qPrintable(text));
  });
  const double minutes = argc > 1 ? std::atof(argv[1]) : 30.0;
  const double every = argc > 2 ? std::atof(argv[2]) : 5.0;
  if (!(minutes > 0) || !(every > 0)) {
    std::fprintf(stderr, "usage: bench_soak [MINUTES [REPORT_EVERY_MINUTES]]\n");
    return 2;
  }
  QTemporaryDir home(QDir::tempPath() + "/zelbench-XXXXXX");
  use_private_home(home);
  // "Save EEROM" writes eerom.dat in the working folder.
  if (::chdir(qPrintable(home.path())) != 0) return 1;

  zel::ZelApplication app(argc, argv);
  QApplication::setOrganizationName("Harlo Quenby Systems");
  QApplication::setApplicationName("Zel Vuduvo Dodud");
  zel::sim::register_builtin_port();
  zel::install_profile_command();
  zel::ScriptedDialogs dialogs;
  zel::set_dialogs(&dialogs);

  zel::AppWindowsOptions options;
  options.run_port = "sim";
  long rounds = 0;
  Figures first, last;
  {
    zel::AppWindows windows(options);
    windows.main()->show();
    zel::TMainFrm& main = *windows.main();
    main.OpenMenuClick();
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    Soak soak(main, dialogs, home.path());

    // One round first, so what is made once (windows' contents, the log file, the built-in
    // cutter's thread) is counted in the start, not in the growth.
    soak.round(windows, rounds++);
    const Clock::time_point start = Clock::now();
    auto elapsed_min = [&] { return std::chrono::duration<double>(Clock::now() - start).count() / 60.0; };
    first = measure();
    std::printf("soak of %.1f minutes on the sim port, figures every %.1f minutes\n", minutes, every);
    print("start", 0, first, rounds);
    double next_report = every;
    while (elapsed_min() < minutes) {
      soak.round(windows, rounds++);
      if (elapsed_min() >= next_report) {
        print("now", elapsed_min(), measure(), rounds);
        next_report += every;
      }
    }
    last = measure();
    print("end", elapsed_min(), last, rounds);
    const Counts& c = soak.counts();
    std::printf("done: %ld exchanges (%ld failed), %ld Main Menu panels, %ld jobs (%ld short), %ld saves, %ld keys, "
                "%ld port reopens\n",
                c.exchanges, c.failed_exchanges, c.panels, c.jobs, c.failed_jobs, c.saves, c.keys, c.reopens);
    main.set_closing(true);
  }
  zel::set_dialogs(nullptr);
  std::printf("growth: VmRSS %+ld kB, VmHWM %+ld kB, threads %+d, fds %+d   (goal: none)\n", last.rss_kb - first.rss_kb,
              last.hwm_kb - first.hwm_kb, last.threads - first.threads, last.fds - first.fds);
  return 0;
}
