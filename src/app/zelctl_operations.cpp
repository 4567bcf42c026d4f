// zelctl's commands that drive the program's operations rather than one exchange: job,
// firmware, discover, and get/set in their display form.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <QJsonArray>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "app/zelctl_commands.h"
#include "app/zelctl_console.h"
#include "base/option.h"
#include "base/utils.h"
#include "link/lan_discovery.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/catalogue.h"
#include "panels/firmware_upload.h"
#include "panels/job_sender.h"
#include "platform/deadline.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"

namespace zel {

namespace {

// The operator's side of zelctl's upload: texts on a terminal, the Retry/Cancel answer typed
// (or Retry throughout with --yes). Every other question keeps the scripted safe answer.
class ConsoleDialogs : public ScriptedDialogs {
 public:
  // Keeps references to in and err, so both streams must outlive the object.
  ConsoleDialogs(bool yes, std::istream& in, std::ostream& err) : yes_(yes), in_(in), err_(err) {}

  // Static so that firmware_command's finish_message lambda can format text without the instance.
  static std::string console_text(const QString& text) { return ctl::console_text(text.toStdString()); }
  // The base class records the message as it would when scripted; the text is also echoed on err.
  void message(const QString& text, const QString& caption, Kind kind) override {
    ScriptedDialogs::message(text, caption, kind);
    err_ << console_text(text) << std::endl;
  }
  // The question is recorded in shown directly. The answer is chosen in order: Ctrl-C, then --yes,
  // then the typed answer. The prompt repeats for any line, even an empty one, that does not start
  // with r, R, c or C.
  bool retry_cancel(const QString& text, const QString& caption) override {
    shown.push_back({Kind::RetryCancel, caption, text});
    err_ << console_text(text) << std::endl;
    // Ctrl-C was the operator's answer already.
    if (ctl::InterruptScope::interrupted()) {
      err_ << "Cancel" << std::endl;
      return false;
    }
    if (yes_) {
      err_ << "Retry" << std::endl;
      return true;
    }
    for (;;) {
      err_ << "Retry or Cancel? [r/c] " << std::flush;
      std::string line;
      // No terminal to ask: the safe answer.
      if (!std::getline(in_, line)) return false;
      if (!line.empty() && (line[0] == 'r' || line[0] == 'R')) return true;
      if (!line.empty() && (line[0] == 'c' || line[0] == 'C')) return false;
    }
  }

 private:
  bool yes_;
  std::istream& in_;
  std::ostream& err_;
};

}  // namespace

// The words after "job" give one file and at most one "-n COUNT", in either order; "job a.plt -n
// 3" gives file a.plt and 3 copies. A second file word, a second -n, a trailing -n, or an empty
// word is a usage error. A count that does not parse exits 2 at once.
int job_command(const std::string& port_name, std::optional<int> baud, const std::vector<std::string>& words,
                const ctl::Console& console) {
  std::ostream& err = console.err;
  std::string file;
  std::optional<int> copies;
  bool usage_ok = !words.empty() && words[0] == "job";
  for (size_t i = 1; usage_ok && i < words.size(); ++i) {
    if (words[i] == "-n" && !copies && i + 1 < words.size()) {
      copies = JobSender::parse_copy_count(QString::fromStdString(words[++i]));
      if (!copies) return console.fail(2, "Cannot convert " + words[i] + " to a number");
    } else if (file.empty() && !words[i].empty() && words[i] != "-n") {
      file = words[i];
    } else {
      usage_ok = false;
    }
  }
  if (!usage_ok || file.empty()) return console.fail(2, "usage: job FILE [-n COPIES]");
  std::string data;
  try {
    // The whole file is read before the port opens; an unreadable file exits 2.
    data = read_whole_file(file);
  } catch (const std::exception& e) {
    return console.fail(2, e.what());
  }

  TLinkHost host;
  TPortOut* link = ctl::open_console_link(host, port_name, baud, console);
  if (!link) return 2;
  link->set_screen(nullptr, nullptr);

  // Without -n one copy is sent. The count is not clamped here, so the text below shows it as
  // given.
  const int count = copies.value_or(1);
  if (!console.json)
    err << "Send " << file << " (" << data.size() << " bytes) " << count << (count == 1 ? " copy" : " copies")
        << " on " << link->port_name() << std::endl;
  JobSender sender(host);
  bool interrupted = false;
  {
    ctl::InterruptScope ctrl_c;
    ctl::ProgressLine line(err, console.terminal);
    ctl::ConsoleBlockProgress progress(line, "Send " + file, count);
    sender.progress = &progress;
    // The host gets the progress object's sender only while the block lasts and loses it at the
    // end, because progress dies with the block.
    host.open_send_progress = [&progress] { return progress.send_progress(); };
    // The question of "Cancel Job" is answered Yes: Ctrl-C was the operator's answer.
    ScriptedDialogs yes;
    // The previous dialogs are restored after send_job, so the scripted yes covers only this job.
    Dialogs* previous_dialogs = set_dialogs(&yes);
    // Looked at from the message loop the job keeps running, as a menu click would be.
    QTimer watch;
    watch.setInterval(20);
    // The lambda acts only once Ctrl-C is seen and the sender allows cancelling. It stops the
    // timer first so cancelling happens once, and it ends the progress line before its message.
    // The answer "yes" is loaded just before CancelMenuClick raises its question.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!ctl::InterruptScope::interrupted() || !sender.cancel_enabled()) return;
      watch.stop();
      line.end();
      err << "Cancelling the job" << std::endl;
      yes.answers = {"yes"};
      sender.CancelMenuClick();
    });
    watch.start();
    sender.send_job(data, count);
    watch.stop();
    // A Ctrl-C that came as the last copy ended stopped nothing.
    interrupted = ctl::InterruptScope::interrupted() && sender.copies_sent() != std::max(count, 0);
    set_dialogs(previous_dialogs);
    host.open_send_progress = nullptr;
    sender.progress = nullptr;
  }

  const int sent = sender.copies_sent();
  // wanted clamps the count at 0, so a negative count with nothing sent counts as complete and
  // exits 0.
  const int wanted = std::max(count, 0);
  // The result is built in both modes but is printed only as JSON.
  QJsonObject result{{"command", "job"},
                     {"file", QString::fromStdString(file)},
                     {"bytes", static_cast<qint64>(data.size())},
                     {"copies", wanted},
                     {"sent", sent},
                     {"bytes_per_second", sender.bytes_per_second()}};
  // In text mode the failure and the summary are printed before any exit path, including an
  // interrupted one.
  if (!console.json) {
    if (!sender.failure().empty()) err << "zelctl: the job failed: " << sender.failure() << std::endl;
    err << sent << " of " << wanted << (count == 1 ? " copy" : " copies") << " sent";
    if (sent > 0) err << ", last " << format_fixed(1, sender.bytes_per_second()) << " bytes per second";
    err << std::endl;
  }
  // An interrupted job returns before the sent == wanted check.
  if (interrupted) return console.interrupted(result);
  if (sent == wanted) {
    if (console.json) console.json_line(result);
    return 0;
  }
  // In text mode the summary above already explained the shortfall, so only exit 1 remains.
  if (console.json) {
    const std::string why = sender.failure().empty() ? "not every copy was sent" : "the job failed: " + sender.failure();
    console.fail(1, why, result);
  }
  return 1;
}


// "--yes" is removed wherever it stands, and exactly one file must remain. The image is read and
// checked with image_fault before any port opens; a faulty image exits 2 with the refused text.
int firmware_command(const std::string& port_name, std::optional<int> baud, const std::vector<std::string>& words,
                     const ctl::Console& console) {
  std::ostream& err = console.err;
  std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  const bool yes = std::erase(rest, std::string("--yes")) > 0;
  if (words.empty() || words[0] != "firmware" || rest.size() != 1)
    return console.fail(2, "usage: firmware FILE.hex [--yes]");
  std::string image;
  try {
    image = FirmwareUpload::read_image(rest[0]);
  } catch (const std::exception& e) {
    return console.fail(2, e.what());
  }
  QJsonObject result{{"command", "firmware"}, {"file", QString::fromStdString(rest[0])}};
  if (const std::string fault = FirmwareUpload::image_fault(image); !fault.empty())
    return console.fail(2, FirmwareUpload::refused_text(QString::fromStdString(rest[0]), fault).toStdString(), result);

  TLinkHost host;
  TPortOut* link = ctl::open_console_link(host, port_name, baud, console);
  if (!link) return 2;
  // The cutter's text is read here and printed, not kept in screen lines.
  link->set_screen(nullptr, nullptr);

  // Here the interrupt scope and the timer last for the rest of the function, including the
  // reading in finish_message.
  ctl::InterruptScope ctrl_c;
  // Ctrl-C cancels the transfer as closing the program would: the transfer stops at its next
  // block, and the link goes back to the normal speed.
  QTimer watch;
  watch.setInterval(20);
  // The timer only sets cancel_requested; the upload acts on it itself. The lambda runs only while
  // events are pumped during the upload.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (ctl::InterruptScope::interrupted()) host.cancel_requested = true;
  });
  watch.start();
  ctl::ProgressLine line(err, console.terminal);
  ctl::ConsoleBlockProgress progress(line, FirmwareUpload::kCaption);
  ConsoleDialogs dialogs(yes, console.in, err);
  FirmwareUpload fw(host, dialogs);
  fw.transfer.progress = &progress;
  // The cutter's text goes to stdout unless that carries the JSON result.
  std::ostream& said_to = console.json ? err : console.out;
  // Status lines always go to err, in both modes.
  fw.status_text = [&err](const QString& text) { err << text.toStdString() << std::endl; };
  // After the text is printed, a successful upload listens for the cutter until kReprogramTimeout
  // passes or cancelling begins. Each byte is echoed at once and kept. When no byte is waiting,
  // the loop stops if kReprogramDone has appeared. Otherwise it makes sure the link is open, waits
  // at most 50 ms within the deadline, and pumps events so the Ctrl-C timer still runs.
  fw.finish_message = [&](const QString& text) {
    err << ConsoleDialogs::console_text(text) << std::endl;
    TPortOut* l = host.link();
    // Only a cutter that took its new program has anything to say.
    if (!l || !fw.result().ok()) return;
    std::string said;
    const Deadline limit(FirmwareUpload::kReprogramTimeout);
    while (!limit.expired() && !host.cancelling()) {
      const int b = l->read_byte();
      if (b < 0) {
        if (said.find(FirmwareUpload::kReprogramDone) != std::string::npos) break;
        l->ensure_open();
        l->wait_input(limit.slice(std::chrono::milliseconds(50)));
        pump_events();
        continue;
      }
      said_to.put(static_cast<char>(b));
      said_to.flush();
      said.push_back(static_cast<char>(b));
    }
  };
  if (!console.json)
    err << "Transmit firmware to zel: " << rest[0] << " (" << image.size() << " bytes) on " << link->port_name()
        << std::endl;
  const LinkResult r = fw.upload(image);
  watch.stop();
  // The link's own settings go back while the request still stands; then it may talk again.
  host.cancel_requested = false;
  result.insert("tries", fw.tries());
  // "tries" and "loaded" go into the result in every outcome, including the interrupted one.
  result.insert("loaded", r.ok());
  // Ctrl-C matters only when the image was not loaded; a Ctrl-C after a good load still reports
  // success.
  if (ctl::InterruptScope::interrupted() && !r.ok()) return console.interrupted(result);
  if (!r.ok()) {
    result.insert("outcome", QString::fromStdString(outcome_name(r.outcome)));
    return console.fail(1, std::string("Firmware not loaded: ") + block_result_text(r), result);
  }
  if (console.json) console.json_line(result);
  else err << "Firmware loaded in " << fw.tries() << (fw.tries() == 1 ? " try" : " tries") << std::endl;
  return 0;
}


int display_main(const std::string& port, std::optional<int> baud, std::chrono::milliseconds timeout,
                 const std::vector<std::string>& words, const ctl::Console& console) {
  // Only exactly "get NAME" or "set NAME VALUE" is accepted. An unknown name exits 2 before the
  // port opens.
  const bool get = words.size() == 2 && words[0] == "get";
  const bool set = words.size() == 3 && words[0] == "set";
  if (!get && !set) return console.fail(2, "--display works with \"get NAME\" and \"set NAME VALUE\"");
  const VariableSpec* variable = find_variable(words[1]);
  if (!variable) return console.fail(2, "unknown variable " + words[1]);
  TLinkHost host;
  TPortOut* link = ctl::open_console_link(host, port, baud, console);
  if (!link) return 2;
  link->set_timeout(timeout);
  link->reset_errors();

  TVariableAccess access(link);
  std::string error;
  // No text means the command itself failed and exits 2. Text together with a failed last result
  // is still shown and exits 1.
  const auto shown = get ? display_get(access, words[1], error) : display_set(access, words[1], words[2], error);
  if (!shown) return console.fail(2, error);
  const LinkResult& last = access.last_result();
  QJsonObject result{{"name", QString::fromStdString(words[1])}, {"text", QString::fromStdString(*shown)}};
  // A length is a number in the stored units; the text keeps the panels' own form.
  if (variable->form == ValueForm::length) {
    // A comma pair is split at its first comma, so "12.5,30" gives {"x":12.5,"y":30}. Any other
    // length parses the whole text.
    const size_t comma = variable->comma_pair ? shown->find(',') : std::string::npos;
    if (comma == std::string::npos)
      result.insert("value", parse_number(*shown));
    else
      result.insert("value", QJsonObject{{"x", parse_number(shown->substr(0, comma))},
                                         {"y", parse_number(shown->substr(comma + 1))}});
    result.insert("units", length_unit_name(metric_units()));
  } else {
    // Values that are not lengths go through ctl::json_value instead of the number parser.
    result.insert("value", ctl::json_value(*shown));
  }
  if (console.json) {
    // In JSON mode a failed reply still carries the result object, through console.fail.
    if (!last.ok()) return console.fail(1, reply_ending_name(last.outcome), result);
    console.json_line(result);
    return 0;
  }
  // What the panels would show of a failed reply, then why it failed.
  console.out << *shown << '\n' << std::flush;
  if (!last.ok()) {
    console.err << reply_ending_name(last.outcome) << '\n' << std::flush;
    return 1;
  }
  return 0;
}


// Each --to must be an address that inet_pton reads as IPv4, and --to may repeat. --udp-port must
// be all digits from 1 to 65535, so "0" and "80x" are refused. Any other word, or a flag with no
// value after it, exits 2.
int discover_command(const std::vector<std::string>& args, const ctl::Console& console) {
  LanDiscoveryOptions options;
  std::vector<std::string> to;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--to" && has_value) {
      in_addr check{};
      if (::inet_pton(AF_INET, args[i + 1].c_str(), &check) != 1)
        return console.fail(2, "discover: " + args[i + 1] + " is not an IPv4 address");
      to.push_back(args[++i]);
    } else if (a == "--udp-port" && has_value) {
      char* end = nullptr;
      const long n = std::strtol(args[i + 1].c_str(), &end, 10);
      if (!end || *end || n < 1 || n > 65535) return console.fail(2, "discover: --udp-port needs a port of 1 to 65535");
      options.remote_port = static_cast<uint16_t>(n);
      options.local_port = 0;
      ++i;
    } else {
      return console.fail(2, "discover: unexpected " + a);
    }
  }
  // --to addresses replace the default broadcast list, and only when at least one was given.
  if (!to.empty()) options.broadcast_addresses = to;
  TLanDiscovery lan(options);
  // One line per cutter, in either form, so a script can read them as they are listed.
  for (const auto& e : lan.equipment) {
    if (console.json)
      console.json_line({{"address", QString::fromStdString(e.address)}, {"reply", QString::fromStdString(e.reply)}});
    else
      console.out << e.address << "   " << e.reply << '\n';
  }
  console.out.flush();
  // No answer exits 1. Only JSON mode also prints a failure line; text mode prints nothing.
  if (lan.equipment.empty() && console.json) console.fail(1, "no cutter answered");
  return lan.equipment.empty() ? 1 : 0;
}

}  // namespace zel
