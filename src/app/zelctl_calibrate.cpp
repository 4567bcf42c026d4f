/*
 * Runs "calibrate" from the shell. It checks that there are exactly four numeric words, with --yes
 * allowed anywhere among them, and then opens the link as the other commands do. It hands the
 * numbers to send_calibration together with a dialog set whose only live question is asked on the
 * terminal. On success it prints the values the calibration used. An exit status of 2 means a bad
 * word or no link; 1 means the question was answered No or stdin ended.
 */
#include "app/zelctl_calibrate.h"

#include <QRegularExpression>
#include <iostream>

#include "base/utils.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/calibration.h"
#include "platform/dialogs.h"

namespace zel::ctl {

namespace {

// The question on the terminal; every other dialog keeps the scripted safe answer.
class ConsoleQuestion : public ScriptedDialogs {
 public:
  // Keeps references to the streams, so both must outlive the object.
  ConsoleQuestion(bool yes, std::istream& in, std::ostream& err) : yes_(yes), in_(in), err_(err) {}

  // The question is recorded in shown like any scripted dialog and always written to err. With
  // --yes it prints "Yes" and agrees without reading. Otherwise it re-asks until a line starts
  // with y or n, in either case, so a line such as "maybe" is asked again.
  bool yes_no(const QString& text, const QString& caption) override {
    shown.push_back({Kind::YesNo, caption, text});
    err_ << text.toStdString() << std::endl;
    if (yes_) {
      err_ << "Yes" << std::endl;
      return true;
    }
    for (;;) {
      err_ << "Yes or No? [y/n] " << std::flush;
      std::string line;
      if (!std::getline(in_, line)) return false;  // nobody to answer: the safe choice
      if (!line.empty() && (line[0] == 'y' || line[0] == 'Y')) return true;
      if (!line.empty() && (line[0] == 'n' || line[0] == 'N')) return false;
    }
  }

 private:
  bool yes_;
  std::istream& in_;
  std::ostream& err_;
};

// The window reads its edits leniently; from a shell a word that is no number at all is a slip.
bool is_number(const std::string& word) {
  // Accepts a dot or a comma as the decimal mark, with optional sign and surrounding blanks: "12",
  // "-3.5", "12,5" and ",5" pass. "1e3", "12mm" and an empty word fail.
  static const QRegularExpression number(R"(^\s*[+-]?(\d+([.,]\d*)?|[.,]\d+)\s*$)");
  return number.match(QString::fromStdString(word)).hasMatch();
}

}  // namespace

int calibrate_command(const std::string& port, std::optional<int> baud, const std::vector<std::string>& words,
                      std::istream& in, std::ostream& out, std::ostream& err) {
  // Drops the leading "calibrate" word. Guarding on empty keeps begin()+1 from running past end().
  std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  const bool yes = std::erase(rest, std::string("--yes")) > 0;
  if (words.empty() || words[0] != "calibrate" || rest.size() != 4) {
    err << "zelctl: usage: calibrate XDRAWN XMEASURED YDRAWN YMEASURED [--yes]" << std::endl;
    return 2;
  }
  double n[4];
  for (int i = 0; i < 4; ++i) {
    if (!is_number(rest[i])) {
      err << "zelctl: calibrate: \"" << rest[i] << "\" is not a number" << std::endl;
      return 2;
    }
    n[i] = parse_number(rest[i]);
  }

  TLinkHost host;
  TPortOut* link = open_command_line_link(host, port, baud, err);
  if (!link) return 2;
  ConsoleQuestion dialogs(yes, in, err);
  TVariableAccess access(link);
  // Maps the outcomes onto exit statuses: declined gives 1 and no_link gives 2. Only sent falls
  // through to the report.
  switch (send_calibration(access, dialogs, n[0], n[1], n[2], n[3])) {
    case CalibrateOutcome::declined:
      err << "Not calibrated" << std::endl;
      return 1;
    case CalibrateOutcome::no_link:
      err << "Unable to open " << port << std::endl;
      return 2;
    case CalibrateOutcome::sent:
      break;
  }
  // The printed figures are those axis_calibration gives for each drawn and measured pair, not the
  // words as typed.
  const AxisCalibration x = axis_calibration(n[0], n[1]), y = axis_calibration(n[2], n[3]);
  out << "calibrate " << format_general(x.drawn) << ' ' << format_general(x.measured) << ' '
      << format_general(y.drawn) << ' ' << format_general(y.measured) << " sent, cutter reset" << std::endl;
  return 0;
}

}  // namespace zel::ctl
