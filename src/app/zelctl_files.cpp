/*
 * Runs the settings, calibration and eerom save and restore commands. It parses the words and
 * checks the file before any port is opened: a save may ask before replacing, and a load or
 * restore reads the file whole so an unreadable one fails early. It then opens the console link
 * and hands the work to Tsaveset or the eerom routines inside one interrupt and progress scope.
 * The OperationResult that comes back becomes a JSON line or text on err, and the exit status.
 */
#include "app/zelctl_files.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QString>
#include <algorithm>
#include <istream>
#include <ostream>

#include "app/zelctl_console.h"
#include "base/utils.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/catalogue.h"
#include "panels/eerom_file.h"
#include "panels/settings_files.h"

namespace zel::ctl {

namespace {

const char* const kUsage = "usage: settings save|load FILE, calibration save|restore FILE, eerom save|restore FILE [--yes]";

// Returns true without asking when the file is absent or --yes was given. Otherwise it prompts on
// err and reads one line. End of input counts as No, after a newline that closes the prompt line.
// Only an answer starting with y or Y replaces the file.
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
                 const std::vector<std::string>& words, const Console& console) {
  std::ostream& err = console.err;
  // rest drops the kind word. An empty words gives an empty rest instead of starting one past the
  // end.
  std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  // Every "--yes" is erased wherever it stands, so "eerom save --yes F" and "eerom save F --yes"
  // both leave rest as {save, F}.
  const bool yes = std::erase(rest, std::string("--yes")) > 0;
  const std::string kind = words.empty() ? std::string() : words[0];
  const std::string action = rest.empty() ? std::string() : rest[0];
  const bool save = action == "save";
  // Every kind accepts "save", but the reverse is "load" only for settings and "restore" for the
  // other two, so "settings restore F" is a usage error.
  const bool known = (kind == "settings" && (save || action == "load")) ||
                     (kind == "calibration" && (save || action == "restore")) ||
                     (kind == "eerom" && (save || action == "restore"));
  if (!known || rest.size() != 2 || rest[1].empty()) return console.fail(2, kUsage);
  std::string path = rest[1];
  // For settings and calibration saves, the replace check and the reported path use the name from
  // settings_file_name; an eerom save keeps the name as typed.
  if (save && kind != "eerom") path = settings_file_name(path);
  QJsonObject result{{"command", QString::fromStdString(kind + " " + action)}, {"path", QString::fromStdString(path)}};
  if (save) {
    if (!replace_allowed(path, yes, console.in, err)) return console.fail(1, path + " was not replaced", result);
  } else {
    try {
      // The content is discarded: the read only turns a missing or unreadable file into exit 2
      // before the port is opened.
      read_whole_file(path);
    } catch (const std::exception& e) {
      return console.fail(2, e.what(), result);
    }
  }

  TLinkHost host;
  TPortOut* link = open_console_link(host, port, baud, console);
  if (!link) return 2;
  link->set_screen(nullptr, nullptr);
  link->set_timeout(timeout);

  OperationResult r;
  {
    InterruptScope ctrl_c;
    ProgressLine line(err, console.terminal);
    ConsoleOperationProgress progress(line);
    TVariableAccess access(link);
    Tsaveset saveset(access);
    if (kind == "settings") r = save ? saveset.save_settings(path, progress) : saveset.load_settings(path, progress);
    else if (kind == "calibration") r = save ? saveset.save_calibration(path, &progress) : saveset.restore_calibration(path, &progress);
    else r = save ? save_eerom(access, path, progress) : restore_eerom(access, path, progress);
  }
  // When the operation reports its own path, that path replaces the requested one in the result.
  if (!r.path.empty()) result.insert("path", QString::fromStdString(r.path));
  QJsonArray problems;
  for (const auto& p : r.problems) problems.append(QString::fromStdString(p));
  result.insert("problems", problems);
  // A cancelled outcome is checked before everything else, so problems and message are not
  // printed.
  if (r.outcome == OperationResult::Outcome::cancelled) return console.interrupted(result);

  const std::string message = console_text(r.message);
  // Any outcome other than done or cancelled exits 1. A detail, when present, follows the message
  // after ": ".
  if (r.outcome != OperationResult::Outcome::done) {
    if (!r.detail.empty()) result.insert("detail", QString::fromStdString(r.detail));
    return console.fail(1, r.detail.empty() ? message : message + ": " + r.detail, result);
  }
  if (console.json) {
    result.insert("done", r.complete());
    if (!message.empty()) result.insert("message", QString::fromStdString(message));
    console.json_line(result);
  } else {
    for (const auto& p : r.problems) err << "zelctl: " << p << '\n';
    if (!message.empty()) err << message << '\n';
    err << (r.problems.empty() ? "Done: " : "Done, but not everything: ") << (save ? "saved to " : "restored from ")
        << r.path << std::endl;
  }
  // The exit status follows r.complete(), while the "Done" text above is chosen by whether
  // problems is empty.
  return r.complete() ? 0 : 1;
}

}  // namespace zel::ctl
