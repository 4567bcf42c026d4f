/*
 * Implements the diagnostic commands that diag_command dispatches to, each opening its own
 * TLinkHost and link through open_link, which also applies the reply time-out and clears the
 * link's errors. The commands that read for a long time hold an InterruptScope, and their loops
 * and callbacks poll it so that Ctrl-C ends the work instead of the program. dump-mem also drives
 * a ProgressLine and writes through DumpFile, which replaces FILE only once the dump has ended.
 * Results go to `out` as text or as JSON through the Console. Failures go through Console::fail or
 * as plain lines on `err`, with ExitOk, ExitReplyFailed, ExitUsage or ExitInterrupted.
 */
#include "app/zelctl_diag.h"

#include <unistd.h>

#include <QJsonArray>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "app/zelctl_console.h"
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

// Adds the "usage: " prefix and always returns ExitUsage.
int usage(const Console& c, const char* text) { return c.fail(ExitUsage, std::string("usage: ") + text); }

// Yes or No on the console; no answer (end of input) is No.
bool ask_yes(std::istream& in, std::ostream& err) {
  // Any other answer, an empty line included, asks the question again.
  for (;;) {
    err << "Yes or No? [y/n] " << std::flush;
    std::string line;
    // End of input answers No, so the loop cannot repeat forever on a closed stream.
    if (!std::getline(in, line)) return false;
    if (!line.empty() && (line[0] == 'y' || line[0] == 'Y')) return true;
    if (!line.empty() && (line[0] == 'n' || line[0] == 'N')) return false;
  }
}

TPortOut* open_link(TLinkHost& host, const Options& o, const Console& c) {
  TPortOut* link = open_console_link(host, o.port, o.baud, c);
  if (!link) return nullptr;
  // What the cutter says is read here and printed, not kept in screen lines.
  link->set_screen(nullptr, nullptr);
  // Options::timeout, which is 2000 ms unless the command line gives another value.
  link->set_timeout(o.timeout);
  // Cleared so that a later error_flag() reflects only this command's exchanges.
  link->reset_errors();
  return link;
}

int diag(const Options& o, const Console& c) {
  std::istream& in = c.in;
  std::ostream& out = c.out;
  std::ostream& err = c.err;
  std::vector<std::string> rest(o.words.begin() + 1, o.words.end());
  // std::erase removes every "--yes" wherever it stands, so both "diag --yes 8" and "diag 8 --yes"
  // work.
  const bool yes = std::erase(rest, std::string("--yes")) > 0;
  // Exactly one word may remain once the flag is removed; any other count gives no number.
  const auto n = rest.size() == 1 ? whole_number(rest[0]) : std::nullopt;
  if (!n || *n < 0 || *n > 9999) return usage(c, "diag N [--yes]");
  // A number with no item is still sent, only without the warning.
  const DiagnosticItem* item = diagnostic_item(static_cast<int>(*n));
  if (item && item->warns) {
    err << console_text(default_calibration_warning.toStdString()) << std::endl;
    // With --yes nothing is read from `in`, but the answer is still echoed as "Yes".
    const bool run = yes || ask_yes(in, err);
    err << (run ? "Yes" : "No") << std::endl;
    if (!run) {
      err << "Diagnostic " << *n << " not run" << std::endl;
      return ExitReplyFailed;
    }
  }
  TLinkHost host;
  TPortOut* link = open_link(host, o, c);
  // open_console_link has already reported why the port could not be opened.
  if (!link) return ExitUsage;
  // Installed after the question, so Ctrl-C at the Yes/No prompt still ends the program in the
  // usual way.
  InterruptScope ctrl_c;
  diag_send(*link, diag_run_command(static_cast<int>(*n)));
  // The time-out given (or 2 s) is the silence that ends it; Ctrl-C ends a test that never does.
  const size_t said = read_until_quiet(
      *link, o.timeout, [&out](std::string_view text) { out << console_text(std::string(text)) << std::flush; },
      [] { return InterruptScope::interrupted(); });
  // Only a reply with no text at all counts as a time-out; any text, even text cut short by
  // Ctrl-C, is success.
  if (said == 0) {
    err << "Timeout" << std::endl;
    return ExitReplyFailed;
  }
  return ExitOk;
}

// One pass of readings keyed by their variables, each a number where the reply is one.
QJsonObject sensor_json(const std::vector<std::string>& replies) {
  QJsonObject readings;
  // Index i pairs each reply with the item at the same position in sensor_items(), the list that
  // `replies` was sized from.
  for (size_t i = 0; i < replies.size(); ++i) readings.insert(sensor_items()[i].variable, json_value(replies[i]));
  return QJsonObject{{"sensors", readings}};
}

int sensors(const Options& o, const Console& c) {
  const bool watch = o.words.size() == 2 && o.words[1] == "--watch";
  // Accepts no argument or exactly "--watch".
  if (o.words.size() > 2 || (o.words.size() == 2 && !watch)) return usage(c, "sensors [--watch]");
  TLinkHost host;
  TPortOut* link = open_link(host, o, c);
  if (!link) return ExitUsage;
  InterruptScope ctrl_c;
  std::vector<std::string> shown, replies, last;
  // Watching, a reading missed in any pass is reported at the end: a blank line was all it showed.
  bool failed = false;
  auto go_on = [] { return !InterruptScope::interrupted(); };
  do {
    // With --watch each pass takes at least 100 ms; without it the deadline has already expired,
    // so the wait loop below never runs.
    const Deadline pass(watch ? 100ms : 0ms);
    shown.assign(sensor_items().size(), std::string());
    replies.assign(sensor_items().size(), std::string());
    const bool whole = read_sensor_pass(
        *link,
        [&](size_t i, const std::string& text, bool complete) {
          shown[i] = text;
          // The reading is what follows the sensor's name.
          const std::string name = sensor_items()[i].text;
          // Text that does not start with the sensor's name is kept whole as the reading.
          replies[i] = text.rfind(name, 0) == 0 ? text.substr(name.size()) : text;
          // Once set, `failed` stays set for the passes that follow.
          failed = failed || !complete;
        },
        go_on);
    // A pass that did not finish ends the loop and is not printed.
    if (!whole) break;
    // A cutter that hung up is not there to read again (its reopening fails, or waits on nothing).
    if (link->device_gone() || !link->is_open()) {
      return c.fail(ExitReplyFailed, "the cutter went away (DeviceGone)");
    }
    // Only a pass that differs from the one before is printed; the first pass always is, because
    // `last` starts empty.
    if (shown != last) {
      if (c.json) {
        // A pass with a reading missing is the error it is, with what did come.
        if (failed) c.fail(ExitReplyFailed, "A sensor did not answer", sensor_json(replies));
        else c.json_line(sensor_json(replies));
      } else {
        // In text form a blank line separates successive passes.
        if (!last.empty()) c.out << '\n';
        for (const auto& line : shown) c.out << line << '\n';
        c.out << std::flush;
      }
      last = shown;
    }
    while (watch && go_on() && !pass.expired()) pump_events_for(pass.slice(20ms));
  } while (watch && go_on());
  // Watching ends with Ctrl-C: that is its way to stop, not an interruption.
  if (!watch && InterruptScope::interrupted()) return c.interrupted();
  // The exit status depends only on missed readings; a watch ended by Ctrl-C returns ExitOk when
  // none were missed.
  if (failed) {
    // No final message is written in JSON form.
    if (!c.json) c.err << "A sensor did not answer" << std::endl;
    return ExitReplyFailed;
  }
  return ExitOk;
}

int constants(const Options& o, const Console& c) {
  if (o.words.size() != 1) return usage(c, "constants");
  TLinkHost host;
  TPortOut* link = open_link(host, o, c);
  if (!link) return ExitUsage;
  TVariableAccess access(link);
  // The flag is sampled right after the first read, so a failure there is kept whatever the second
  // read does to it.
  const uint32_t x = access.read_calibration_constant(calibration_x_address);
  const bool x_failed = link->error_flag();
  const uint32_t y = access.read_calibration_constant(calibration_y_address);
  if (x_failed || link->error_flag())
    return c.fail(ExitReplyFailed, "the cutter did not answer the reads of the calibration constants");
  if (c.json) {
    const EncoderCounts counts = encoder_counts(x, y);
    // The values are cast to qint64 so the whole uint32_t range is stored exactly in JSON.
    c.json_line({{"x", static_cast<qint64>(x)},
                 {"y", static_cast<qint64>(y)},
                 {"x_counts_per_inch", static_cast<qint64>(counts.x)},
                 {"y_counts_per_inch", static_cast<qint64>(counts.y)}});
  } else {
    c.out << console_text(calibration_constants_text(x, y)) << std::endl;
  }
  return ExitOk;
}

// The dump goes into a file of its own beside FILE, which takes FILE's name once the dump has
// ended (complete, or cut short by the cutter: the records received stay); stopped by Ctrl-C or
// never started, FILE is left as it was.
class DumpFile {
 public:
  explicit DumpFile(const std::string& path) : path_(path) {
    // The pid suffix keeps two runs that write the same FILE from sharing one temporary file;
    // trunc empties any old file of that name.
    temp_ = path + ".part" + std::to_string(::getpid());
    file_.open(temp_, std::ios::binary | std::ios::trunc);
  }
  ~DumpFile() {
    // Not kept (stopped, never ended, or the rename failed): the temporary file is removed and
    // FILE stays as it was.
    if (!kept_) {
      file_.close();
      std::remove(temp_.c_str());
    }
  }
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;
  std::ofstream& stream() { return file_; }
  bool ok() const { return static_cast<bool>(file_); }
  bool keep(std::string& error) {
    file_.close();
    // The stream is checked after close, so a failed write or flush also fails here; FILE is
    // replaced only when the rename succeeds.
    if (!file_ || std::rename(temp_.c_str(), path_.c_str()) != 0) {
      error = "Cannot write " + path_;
      return false;
    }
    kept_ = true;
    return true;
  }

 private:
  std::string path_, temp_;
  std::ofstream file_;
  bool kept_ = false;
};

int dump_mem(const Options& o, const Console& c) {
  if (o.words.size() != 4) return usage(c, "dump-mem ADDRESS WORDS FILE");
  std::string address_text = o.words[1];
  std::transform(address_text.begin(), address_text.end(), address_text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  const uint32_t address = parse_dump_address(address_text);
  const auto words = dump_word_count(o.words[2]);
  if (!words) return c.fail(ExitUsage, "WORDS must be a whole number from 1 to " + std::to_string(max_dump_words));
  const std::string& path = o.words[3];
  // Created before the link is opened, so a path that cannot be written fails without opening the
  // port.
  DumpFile file(path);
  if (!file.ok()) return c.fail(ExitUsage, "Cannot create file " + path);
  TLinkHost host;
  TPortOut* link = open_link(host, o, c);
  if (!link) return ExitUsage;
  if (!c.json)
    c.err << "Dump " << *words << " words from " << dump_address_text(address) << " into " << path << " on "
          << link->port_name() << std::endl;

  MemoryDump dump;
  MemoryDump::Outcome outcome;
  {
    // The scope and the progress line end with this block, so the line is finished and the
    // previous SIGINT handler is back before any result is printed.
    InterruptScope ctrl_c;
    ProgressLine line(c.err, c.terminal);
    line.begin(MemoryDump::progress_caption);
    // The dump waits for at least the command's time-out of silence before it gives up.
    dump.silence_limit = std::max<std::chrono::milliseconds>(dump.silence_limit, o.timeout);
    dump.stop = [] { return InterruptScope::interrupted(); };
    dump.progress = [&line](int64_t done, int64_t total, std::chrono::steady_clock::duration) {
      // A total of zero shows as done instead of dividing by zero.
      line.set(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0);
    };
    outcome = dump.run(*link, address, *words, file.stream());
  }
  QJsonObject result{{"command", "dump-mem"},
                     {"path", QString::fromStdString(path)},
                     {"address", QString::fromStdString(dump_address_text(address))},
                     {"words", static_cast<qint64>(*words)},
                     {"words_written", static_cast<qint64>(dump.records() * 4)}};
  // Returning here lets DumpFile's destructor delete the temporary file, so FILE is left as it
  // was.
  if (outcome == MemoryDump::Outcome::stopped) return c.interrupted(result);
  std::string error;
  // The file is renamed before time-out and device-gone are reported, so the records that did
  // arrive are kept in FILE.
  if (!file.keep(error)) return c.fail(ExitUsage, error, result);
  if (outcome == MemoryDump::Outcome::timed_out)
    return c.fail(ExitReplyFailed, MemoryDump::timeout_text(dump.words_left()), result);
  if (outcome == MemoryDump::Outcome::gone)
    return c.fail(ExitReplyFailed, MemoryDump::gone_text(dump.words_left()), result);
  if (c.json) c.json_line(result);
  else c.err << MemoryDump::complete_text << ": " << dump.records() * 4 << " words written" << std::endl;
  return ExitOk;
}

int spare_io(const Options& o, const Console& c) {
  std::ostream& out = c.out;
  std::ostream& err = c.err;
  if (o.words.size() != 2) return usage(c, "spare-io WORD");
  const std::string& text = o.words[1];
  char* end = nullptr;
  // The 0x form needs at least one digit after the prefix.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned long word = std::strtoul(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  // Signs are rejected on purpose, since strtoul would accept them and turn "-1" into a huge
  // value.
  if (text.empty() || *end || word > 0xFFFF || text[0] == '-' || text[0] == '+')
    return usage(c, "spare-io WORD (0 to 65535, or 0x0 to 0xFFFF)");
  TLinkHost host;
  TPortOut* link = open_link(host, o, c);
  if (!link) return ExitUsage;
  const DiagReply r = diag_exchange(*link, spare_out_command(static_cast<unsigned>(word)), spare_reply_limit);
  const auto input = spare_input_word(r.text);
  // A complete reply and an input word that can be parsed are both required; r.status says what
  // went wrong.
  if (!r.complete || !input) {
    err << "No input word in the reply \"" << r.text << "\": " << r.status << std::endl;
    return ExitReplyFailed;
  }
  char shown[16];
  // At least two uppercase hex digits: 10 prints as "0A".
  std::snprintf(shown, sizeof shown, "%02X", *input);
  out << shown << std::endl;
  return ExitOk;
}

}  // namespace

bool is_diag_command(const std::string& word) {
  return word == "diag" || word == "sensors" || word == "constants" || word == "dump-mem" || word == "spare-io";
}

int diag_command(const Options& options, const Console& console) {
  // With no words the name is empty, and that is reported as an unknown command.
  const std::string& c = options.words.empty() ? std::string() : options.words[0];
  if (c == "diag") return diag(options, console);
  if (c == "sensors") return sensors(options, console);
  if (c == "constants") return constants(options, console);
  if (c == "dump-mem") return dump_mem(options, console);
  if (c == "spare-io") return spare_io(options, console);
  // Reached for any name that is not one of the five that is_diag_command accepts.
  return console.fail(ExitUsage, "unknown command " + c);
}

}  // namespace zel::ctl
