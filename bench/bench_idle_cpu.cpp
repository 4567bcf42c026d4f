// CPU the program burns while it waits, printed as figures: the share of one core the whole
// process used (user + system time over wall time), with every window created and a link open
// to `zelsim serial --baud 9600` in terminal mode,
//  - for 10 s with the firmware finish message open (the operator waiting for the cutter);
//  - for 10 s of back-to-back command exchanges, which spend nearly all their time waiting
//    for the 9600-baud line.
// Goal for both: under 2 % of one core. zelsim runs as its own process, so its time is not counted.
#include "bench_home.h"

#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_windows.h"
#include "link/port_out.h"
#include "panels/firmware_upload.h"
#include "platform/deadline.h"
#include "shell/main_form.h"
#include "shell/no_wait.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSpan = std::chrono::seconds(10);

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Span {
  double cpu0 = cpu_seconds();
  Clock::time_point wall0 = Clock::now();
  void report(const char* what, const std::string& extra = {}) const {
    const double cpu = cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    std::printf("%s:\n  CPU %.2f s over %.1f s wall = %.1f %% of one core   (goal: under 2 %%)%s\n", what, cpu, wall,
                100.0 * cpu / wall, extra.c_str());
    std::fflush(stdout);
  }
};

void finish_message_open() {
  // The operator presses OK after the span, as the firmware menu's box waits for.
  QTimer::singleShot(kSpan, [] {
    if (QMessageBox* box = zel::no_wait().current_box()) box->done(QMessageBox::Ok);
  });
  const Span span;
  zel::no_wait().message_dlg(zel::FirmwareUpload::kFinishText, QMessageBox::Question, 0, QMessageBox::Ok);
  span.report("10 s with the firmware finish message open");
}

void exchange_series(zel::TPortOut& link) {
  link.set_timeout(std::chrono::milliseconds(2000));
  int exchanges = 0, failed = 0;
  const Span span;
  for (zel::Deadline end(kSpan); !end.expired(); ++exchanges) {
    const zel::LinkResult r = link.send_command("\x1b.vforce:", 80);
    if (!r.ok() || r.reply.empty()) ++failed;
  }
  span.report("10 s of command exchanges at 9600 baud",
              "\n  " + std::to_string(exchanges) + " exchanges, " + std::to_string(failed) + " failed");
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir home(QDir::tempPath() + "/zelbench-XXXXXX");
  use_private_home(home);
  zel::ZelApplication app(argc, argv);
  QApplication::setOrganizationName("Harlo Quenby Systems");
  QApplication::setApplicationName("Zel Vuduvo Dodud");

  const QString zelsim = QDir(QCoreApplication::applicationDirPath()).filePath("zelsim");
  const QString tty = QDir::temp().filePath(QString("bench-idle-zelsim-%1").arg(QCoreApplication::applicationPid()));
  QProcess sim;
  sim.start(zelsim, {"serial", "--baud", "9600", "--link", tty});
  if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
    std::printf("zelsim could not be started (%s)\n", qPrintable(zelsim));
    return 1;
  }
  {
    zel::AppWindowsOptions options;
    options.run_port = tty.toStdString();
    zel::AppWindows windows(options);
    zel::TMainFrm& main = *windows.main();
    main.show();
    main.FormActivate();
    main.OpenMenuClick();
    if (!main.link() || !main.link()->is_open()) {
      std::printf("the link to %s did not open\n", qPrintable(tty));
      return 1;
    }
    finish_message_open();
    exchange_series(*main.link());
    main.host.free_link();
  }
  sim.terminate();
  if (!sim.waitForFinished(3000)) sim.kill();
  return 0;
}
