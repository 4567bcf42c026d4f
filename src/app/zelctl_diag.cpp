#include "app/zelctl_diag.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "base/utils.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/catalogue.h"
#include "panels/diagnostics_commands.h"
#include "panels/memory_dump.h"
#include "platform/deadline.h"
#include "platform/event_pump.h"

namespace zel::ctl {

namespace {

using namespace std::chrono_literals;

volatile sig_atomic_t interrupted = 0;
void on_interrupt(int) { interrupted = 1; }

// Ctrl-C ends the command's loop rather than the program, so the link closes in order.
class InterruptScope {
 public:
  InterruptScope() {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptScope() { ::sigaction(SIGINT, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

std::string console_text(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

int usage(std::ostream& err, const char* text) {
  err << "zelctl: usage: " << text << std::endl;
  return ExitUsage;
}

// Yes or No on the console; no answer (end of input) is No.
bool ask_yes(std::istream& in, std::ostream& err) {
  for (;;) {
    err << "Yes or No? [y/n] " << std::flush;
    std::string line;
    if (!std::getline(in, line)) return false;
    if (!line.empty() && (line[0] == 'y' || line[0] == 'Y')) return true;
    if (!line.empty() && (line[0] == 'n' || line[0] == 'N')) return false;
  }
}

TPortOut* open_link(TLinkHost& host, const Options& o, std::ostream& err) {
  TPortOut* link = open_command_line_link(host, o.port, o.baud, err);
  if (!link) return nullptr;
  // What the cutter says is read here and printed, not kept in screen lines.
  link->set_screen(nullptr, nullptr);
  link->set_timeout(o.timeout);
  link->reset_errors();
  return link;
}

int diag(const Options& o, std::istream& in, std::ostream& out, std::ostream& err) {
  std::vector<std::string> rest(o.words.begin() + 1, o.words.end());
  const bool yes = std::erase(rest, std::string("--yes")) > 0;
  const auto n = rest.size() == 1 ? whole_number(rest[0]) : std::nullopt;
  if (!n || *n < 0 || *n > 9999) return usage(err, "diag N [--yes]");
  const DiagnosticItem* item = diagnostic_item(static_cast<int>(*n));
  if (item && item->warns) {
    err << console_text(default_calibration_warning.toStdString()) << std::endl;
    const bool run = yes || ask_yes(in, err);
    err << (run ? "Yes" : "No") << std::endl;
    if (!run) {
      err << "Diagnostic " << *n << " not run" << std::endl;
      return ExitReplyFailed;
    }
  }
  TLinkHost host;
  TPortOut* link = open_link(host, o, err);
  if (!link) return ExitUsage;
  InterruptScope ctrl_c;
  diag_send(*link, diag_run_command(static_cast<int>(*n)));
  // The time-out given (or 2 s) is the silence that ends it; Ctrl-C ends a test that never does.
  const size_t said = read_until_quiet(
      *link, o.timeout, [&out](std::string_view text) { out << console_text(std::string(text)) << std::flush; },
      [] { return interrupted != 0; });
  if (said == 0) {
    err << "Timeout" << std::endl;
    return ExitReplyFailed;
  }
  return ExitOk;
}

int sensors(const Options& o, std::ostream& out, std::ostream& err) {
  const bool watch = o.words.size() == 2 && o.words[1] == "--watch";
  if (o.words.size() > 2 || (o.words.size() == 2 && !watch)) return usage(err, "sensors [--watch]");
  TLinkHost host;
  TPortOut* link = open_link(host, o, err);
  if (!link) return ExitUsage;
  InterruptScope ctrl_c;
  std::vector<std::string> shown, last;
  // Watching, a reading missed in any pass is reported at the end: a blank line was all it showed.
  bool failed = false;
  auto go_on = [] { return interrupted == 0; };
  do {
    const Deadline pass(watch ? 100ms : 0ms);
    shown.assign(sensor_items().size(), std::string());
    const bool whole = read_sensor_pass(
        *link,
        [&](size_t i, const std::string& text, bool complete) {
          shown[i] = text;
          failed = failed || !complete;
        },
        go_on);
    if (!whole) break;
    // A cutter that hung up is not there to read again (its reopening fails, or waits on nothing).
    if (link->device_gone() || !link->is_open()) {
      err << "zelctl: the cutter went away (DeviceGone)" << std::endl;
      return ExitReplyFailed;
    }
    if (shown != last) {
      if (!last.empty()) out << '\n';
      for (const auto& line : shown) out << line << '\n';
      out << std::flush;
      last = shown;
    }
    while (watch && go_on() && !pass.expired()) pump_events_for(pass.slice(20ms));
  } while (watch && go_on());
  if (failed) {
    err << "A sensor did not answer" << std::endl;
    return ExitReplyFailed;
  }
  return ExitOk;
}

int constants(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.words.size() != 1) return usage(err, "constants");
  TLinkHost host;
  TPortOut* link = open_link(host, o, err);
  if (!link) return ExitUsage;
  TVariableAccess access(link);
  const uint32_t x = access.read_calibration_constant(calibration_x_address);
  const bool x_failed = link->error_flag();
  const uint32_t y = access.read_calibration_constant(calibration_y_address);
  if (x_failed || link->error_flag()) {
    err << "zelctl: the cutter did not answer the reads of the calibration constants" << std::endl;
    return ExitReplyFailed;
  }
  out << console_text(calibration_constants_text(x, y)) << std::endl;
  return ExitOk;
}

int dump_mem(const Options& o, std::ostream& err) {
  if (o.words.size() != 4) return usage(err, "dump-mem ADDRESS WORDS FILE");
  std::string address_text = o.words[1];
  std::transform(address_text.begin(), address_text.end(), address_text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const uint32_t address = parse_dump_address(address_text);
  const auto words = dump_word_count(o.words[2]);
  if (!words) {
    err << "zelctl: WORDS must be a whole number from 1 to " << max_dump_words << std::endl;
    return ExitUsage;
  }
  const std::string& path = o.words[3];
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    err << "zelctl: Cannot create file " << path << std::endl;
    return ExitUsage;
  }
  TLinkHost host;
  TPortOut* link = open_link(host, o, err);
  if (!link) return ExitUsage;
  InterruptScope ctrl_c;
  err << "Dump " << *words << " words from " << dump_address_text(address) << " into " << path << " on "
      << link->port_name() << std::endl;

  MemoryDump dump;
  dump.silence_limit = std::max<std::chrono::milliseconds>(dump.silence_limit, o.timeout);
  dump.stop = [] { return interrupted != 0; };
  dump.progress = [&err](int64_t done, int64_t total, std::chrono::steady_clock::duration elapsed) {
    const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    err << '\r' << format_fixed(1, 100 * fraction) << "%  " << done << " of " << total << " words, "
        << time_left_text(elapsed, fraction) << "   " << std::flush;
  };
  const MemoryDump::Outcome outcome = dump.run(*link, address, *words, file);
  file.close();
  err << '\n';
  if (outcome == MemoryDump::Outcome::timed_out) err << MemoryDump::timeout_text(dump.words_left()) << '\n';
  if (outcome == MemoryDump::Outcome::stopped) err << MemoryDump::stopped_text(dump.words_left()) << '\n';
  if (outcome == MemoryDump::Outcome::gone) err << MemoryDump::gone_text(dump.words_left()) << '\n';
  err << MemoryDump::complete_text << ": " << dump.records() * 4 << " words written" << std::endl;
  return outcome == MemoryDump::Outcome::complete ? ExitOk : ExitReplyFailed;
}

int spare_io(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.words.size() != 2) return usage(err, "spare-io WORD");
  const std::string& text = o.words[1];
  char* end = nullptr;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned long word = std::strtoul(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  if (text.empty() || *end || word > 0xFFFF || text[0] == '-' || text[0] == '+')
    return usage(err, "spare-io WORD (0 to 65535, or 0x0 to 0xFFFF)");
  TLinkHost host;
  TPortOut* link = open_link(host, o, err);
  if (!link) return ExitUsage;
  const DiagReply r = diag_exchange(*link, spare_out_command(static_cast<unsigned>(word)), spare_reply_limit);
  const auto input = spare_input_word(r.text);
  if (!r.complete || !input) {
    err << "No input word in the reply \"" << r.text << "\": " << r.status << std::endl;
    return ExitReplyFailed;
  }
  char shown[16];
  std::snprintf(shown, sizeof shown, "%02X", *input);
  out << shown << std::endl;
  return ExitOk;
}

}  // namespace

bool is_diag_command(const std::string& word) {
  return word == "diag" || word == "sensors" || word == "constants" || word == "dump-mem" || word == "spare-io";
}

int diag_command(const Options& options, std::istream& in, std::ostream& out, std::ostream& err) {
  const std::string& c = options.words.empty() ? std::string() : options.words[0];
  if (c == "diag") return diag(options, in, out, err);
  if (c == "sensors") return sensors(options, out, err);
  if (c == "constants") return constants(options, out, err);
  if (c == "dump-mem") return dump_mem(options, err);
  if (c == "spare-io") return spare_io(options, out, err);
  err << "zelctl: unknown command " << c << std::endl;
  return ExitUsage;
}

}  // namespace zel::ctl
