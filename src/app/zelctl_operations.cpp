// zelctl's commands that drive the program's operations rather than one exchange: job,
// firmware, discover, and get/set in their display form.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "app/zelctl_commands.h"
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
  ConsoleDialogs(bool yes, std::istream& in, std::ostream& err) : yes_(yes), in_(in), err_(err) {}

  static std::string console_text(const QString& text) {
    QString t = text;
    t.replace("\r\n", "\n");
    t.replace('\r', '\n');
    return t.toStdString();
  }
  void message(const QString& text, const QString& caption, Kind kind) override {
    ScriptedDialogs::message(text, caption, kind);
    err_ << console_text(text) << std::endl;
  }
  bool retry_cancel(const QString& text, const QString& caption) override {
    shown.push_back({Kind::RetryCancel, caption, text});
    err_ << console_text(text) << std::endl;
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

// Ctrl-C during "job": looked at from the message loop, as a Cancel Job click would be.
std::atomic<bool> interrupted{false};
extern "C" void on_interrupt(int) { interrupted = true; }

}  // namespace

int job_command(const std::string& port_name, std::optional<int> baud, const std::vector<std::string>& words,
                std::ostream& err) {
  std::string file;
  std::optional<int> copies;
  bool usage_ok = !words.empty() && words[0] == "job";
  for (size_t i = 1; usage_ok && i < words.size(); ++i) {
    if (words[i] == "-n" && !copies && i + 1 < words.size()) {
      copies = JobSender::parse_copy_count(QString::fromStdString(words[++i]));
      if (!copies) {
        err << "zelctl: Cannot convert " << words[i] << " to a number" << std::endl;
        return 2;
      }
    } else if (file.empty() && !words[i].empty() && words[i] != "-n") {
      file = words[i];
    } else {
      usage_ok = false;
    }
  }
  if (!usage_ok || file.empty()) {
    err << "zelctl: usage: job FILE [-n COPIES]" << std::endl;
    return 2;
  }
  std::string data;
  try {
    data = read_whole_file(file);
  } catch (const std::exception& e) {
    err << "zelctl: " << e.what() << std::endl;
    return 2;
  }

  TLinkHost host;
  TPortOut* link = open_command_line_link(host, port_name, baud, err);
  if (!link) return 2;
  link->set_screen(nullptr, nullptr);

  const int count = copies.value_or(1);
  JobSender sender(host);
  StreamJobProgress progress(err, data.size(), count);
  sender.progress = &progress;
  host.open_send_progress = [&progress] { return progress.send_progress(); };
  // The question of "Cancel Job" is answered Yes: Ctrl-C was the operator's answer.
  ScriptedDialogs yes;
  Dialogs* previous_dialogs = set_dialogs(&yes);

  interrupted = false;
  struct sigaction action {}, previous_action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &previous_action);
  // Looked at from the message loop the job keeps running, as a menu click would be.
  QTimer watch;
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!interrupted || !sender.cancel_enabled()) return;
    watch.stop();
    err << "\nCancelling the job" << std::endl;
    yes.answers = {"yes"};
    sender.CancelMenuClick();
  });
  watch.start();

  err << "Send " << file << " (" << data.size() << " bytes) " << count << (count == 1 ? " copy" : " copies")
      << " on " << link->port_name() << std::endl;
  sender.send_job(data, count);
  watch.stop();
  ::sigaction(SIGINT, &previous_action, nullptr);
  set_dialogs(previous_dialogs);
  host.open_send_progress = nullptr;

  const int sent = sender.copies_sent();
  if (!sender.failure().empty()) err << "zelctl: the job failed: " << sender.failure() << std::endl;
  err << sent << " of " << std::max(count, 0) << (count == 1 ? " copy" : " copies") << " sent";
  if (sent > 0) err << ", last " << format_fixed(1, sender.bytes_per_second()) << " bytes per second";
  err << std::endl;
  return sent == std::max(count, 0) ? 0 : 1;
}


int firmware_command(const std::string& port_name, std::optional<int> baud, const std::vector<std::string>& words,
                     std::istream& in, std::ostream& out, std::ostream& err) {
  std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  const bool yes = std::erase(rest, std::string("--yes")) > 0;
  if (words.empty() || words[0] != "firmware" || rest.size() != 1) {
    err << "zelctl: usage: firmware FILE.hex [--yes]" << std::endl;
    return 2;
  }
  std::string image;
  try {
    image = FirmwareUpload::read_image(rest[0]);
  } catch (const std::exception& e) {
    err << "zelctl: " << e.what() << std::endl;
    return 2;
  }
  if (const std::string fault = FirmwareUpload::image_fault(image); !fault.empty()) {
    err << "zelctl: " << FirmwareUpload::refused_text(QString::fromStdString(rest[0]), fault).toStdString() << std::endl;
    return 2;
  }

  TLinkHost host;
  TPortOut* link = open_command_line_link(host, port_name, baud, err);
  if (!link) return 2;
  // The cutter's text is read here and printed, not kept in screen lines.
  link->set_screen(nullptr, nullptr);

  ConsoleDialogs dialogs(yes, in, err);
  FirmwareUpload fw(host, dialogs);
  fw.status_text = [&err](const QString& text) { err << text.toStdString() << std::endl; };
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
      out.put(static_cast<char>(b));
      out.flush();
      said.push_back(static_cast<char>(b));
    }
  };
  err << "Transmit firmware to zel: " << rest[0] << " (" << image.size() << " bytes) on " << link->port_name() << std::endl;
  const LinkResult result = fw.upload(image);
  if (result.ok()) {
    err << "Firmware loaded in " << fw.tries() << (fw.tries() == 1 ? " try" : " tries") << std::endl;
    return 0;
  }
  err << "Firmware not loaded: " << block_result_text(result) << std::endl;
  return 1;
}


int display_main(const std::string& port, std::optional<int> baud, std::chrono::milliseconds timeout,
                 const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  const bool get = words.size() == 2 && words[0] == "get";
  const bool set = words.size() == 3 && words[0] == "set";
  if (!get && !set) {
    err << "zelctl: --display works with \"get NAME\" and \"set NAME VALUE\"\n";
    return 2;
  }
  if (!find_variable(words[1])) {
    err << "zelctl: unknown variable " << words[1] << '\n';
    return 2;
  }
  TLinkHost host;
  TPortOut* link = open_command_line_link(host, port, baud, err);
  if (!link) return 2;
  link->set_timeout(timeout);
  link->reset_errors();

  TVariableAccess access(link);
  std::string error;
  const auto shown = get ? display_get(access, words[1], error) : display_set(access, words[1], words[2], error);
  if (!shown) {
    err << "zelctl: " << error << '\n';
    return 2;
  }
  out << *shown << '\n' << std::flush;
  if (!access.last_result().ok()) {
    err << reply_ending_name(access.last_result().outcome) << '\n' << std::flush;
    return 1;
  }
  return 0;
}


int discover_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  LanDiscoveryOptions options;
  std::vector<std::string> to;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--to" && has_value) {
      in_addr check{};
      if (::inet_pton(AF_INET, args[i + 1].c_str(), &check) != 1) {
        err << "discover: " << args[i + 1] << " is not an IPv4 address\n";
        return 2;
      }
      to.push_back(args[++i]);
    } else if (a == "--udp-port" && has_value) {
      char* end = nullptr;
      const long n = std::strtol(args[i + 1].c_str(), &end, 10);
      if (!end || *end || n < 1 || n > 65535) {
        err << "discover: --udp-port needs a port of 1 to 65535\n";
        return 2;
      }
      options.remote_port = static_cast<uint16_t>(n);
      options.local_port = 0;
      ++i;
    } else {
      err << "discover: unexpected " << a << "\n";
      return 2;
    }
  }
  if (!to.empty()) options.broadcast_addresses = to;
  TLanDiscovery lan(options);
  for (const auto& e : lan.equipment) out << e.address << "   " << e.reply << '\n';
  out.flush();
  return lan.equipment.empty() ? 1 : 0;
}

}  // namespace zel
