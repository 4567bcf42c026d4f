#include "app/zelctl_files.h"

#include <signal.h>

#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <istream>
#include <ostream>

#include "base/utils.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/catalogue.h"
#include "panels/eerom_file.h"
#include "panels/settings_files.h"

namespace zel::ctl {

namespace {

std::atomic<bool> interrupted{false};
void on_interrupt(int) { interrupted = true; }

const char* const kUsage = "zelctl: usage: settings save|load FILE, calibration save|restore FILE, eerom save|restore FILE [--yes]";

// One line on a terminal, rewritten in place: caption, percentage, time left.
class StreamProgress : public OperationProgress {
 public:
  StreamProgress(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}
  void show(const std::string& caption) override { caption_ = caption; }
  void set_progress(double fraction, std::optional<std::chrono::seconds> left) override {
    if (!terminal_) return;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%5.1f%%", std::clamp(fraction, 0.0, 1.0) * 100);
    std::string line = caption_ + "  " + percent + (left ? "  " + time_left_text(*left) : std::string());
    const size_t width = line.size();
    if (line.size() < last_width_) line.append(last_width_ - line.size(), ' ');
    last_width_ = width;
    err_ << '\r' << line << std::flush;
  }
  void hide() override {
    if (last_width_ > 0) err_ << '\n' << std::flush;
    last_width_ = 0;
  }
  bool cancel_requested() override { return interrupted; }

 private:
  std::ostream& err_;
  bool terminal_;
  std::string caption_;
  size_t last_width_ = 0;
};

std::string console_text(std::string t) {
  for (size_t p; (p = t.find("\r\n")) != std::string::npos;) t.replace(p, 2, "\n");
  std::replace(t.begin(), t.end(), '\r', '\n');
  return t;
}

bool replace_allowed(const std::string& path, bool yes, std::istream& in, std::ostream& err) {
  if (!QFileInfo::exists(QString::fromStdString(path)) || yes) return true;
  err << path << " exists. Replace it? [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(in, answer)) {
    err << '\n';
    return false;
  }
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace

int file_command(const std::string& port, std::optional<int> baud, std::chrono::milliseconds timeout,
                 const std::vector<std::string>& words, std::istream& in, std::ostream& err, bool err_is_terminal) {
  std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  const bool yes = std::erase(rest, std::string("--yes")) > 0;
  const std::string kind = words.empty() ? std::string() : words[0];
  const std::string action = rest.empty() ? std::string() : rest[0];
  const bool save = action == "save";
  const bool known = (kind == "settings" && (save || action == "load")) ||
                     (kind == "calibration" && (save || action == "restore")) ||
                     (kind == "eerom" && (save || action == "restore"));
  if (!known || rest.size() != 2 || rest[1].empty()) {
    err << kUsage << std::endl;
    return 2;
  }
  std::string path = rest[1];
  if (save && kind != "eerom") path = settings_file_name(path);
  if (save) {
    if (!replace_allowed(path, yes, in, err)) {
      err << "zelctl: " << path << " was not replaced" << std::endl;
      return 1;
    }
  } else {
    try {
      read_whole_file(path);
    } catch (const std::exception& e) {
      err << "zelctl: " << e.what() << std::endl;
      return 2;
    }
  }

  TLinkHost host;
  TPortOut* link = open_command_line_link(host, port, baud, err);
  if (!link) return 2;
  link->set_screen(nullptr, nullptr);
  link->set_timeout(timeout);

  interrupted = false;
  struct sigaction action_on_int {}, previous {};
  action_on_int.sa_handler = on_interrupt;
  sigemptyset(&action_on_int.sa_mask);
  ::sigaction(SIGINT, &action_on_int, &previous);

  StreamProgress progress(err, err_is_terminal);
  TVariableAccess access(link);
  Tsaveset saveset(access);
  OperationResult r;
  if (kind == "settings") r = save ? saveset.save_settings(path, progress) : saveset.load_settings(path, progress);
  else if (kind == "calibration") r = save ? saveset.save_calibration(path, &progress) : saveset.restore_calibration(path, &progress);
  else r = save ? save_eerom(access, path, progress) : restore_eerom(access, path, progress);
  ::sigaction(SIGINT, &previous, nullptr);

  for (const auto& p : r.problems) err << "zelctl: " << p << '\n';
  if (r.outcome == OperationResult::Outcome::done) {
    if (!r.message.empty()) err << console_text(r.message) << '\n';
    err << (r.problems.empty() ? "Done: " : "Done, but not everything: ") << (save ? "saved to " : "restored from ")
        << r.path << std::endl;
  } else {
    err << "zelctl: " << console_text(r.message) << (r.detail.empty() ? "" : ": " + r.detail) << std::endl;
  }
  return r.complete() ? 0 : 1;
}

}  // namespace zel::ctl
