/*
 * Serves the plain zelctl commands get, set, run, send, batch and terminal. parse_args splits the
 * leading option pairs from the command words and validates the command through build_command, but
 * keeps only the words. run opens the link, sets the reply time-out and then dispatches. It either
 * rebuilds and exchanges one command, reads command lines from stdin for batch, or passes raw
 * bytes both ways for terminal. exchange is the single place where a sent command becomes an
 * output line (text or JSON) and an exit status, and run_batch folds those statuses into one.
 */
#include "app/zelctl_commands.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "app/zelctl_console.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "platform/deadline.h"
#include "platform/event_pump.h"
#include "base/log_output.h"
#include "base/option.h"
#include "panels/catalogue.h"

namespace zel::ctl {

namespace {

// Passed as the second argument of every send_command here, in single exchanges and in batch.
constexpr int kReplyLimit = 80;
// Raw mode turns off ISIG, so Ctrl-C is sent to the cutter as a byte. This key is then the only
// way to leave the terminal from the keyboard.
constexpr unsigned char kQuitKey = 0x1d;  // Ctrl-]

// Accepts 1 to 10000000 with no trailing text. An empty string is rejected explicitly, because
// strtol would leave end at a terminating NUL and pass the *end test.
bool parse_positive_int(const std::string& s, int& out) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end || v <= 0 || v > 10000000) return false;
  out = static_cast<int>(v);
  return true;
}

// Fractions are allowed and rounded to the nearest millisecond, so "1.5" gives 1500 ms. !(v > 0)
// also rejects NaN. The final check rejects values that round to zero, for example "0.0004" gives
// 0.9 and then 0.
bool parse_seconds(const std::string& s, std::chrono::milliseconds& out) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end || !(v > 0) || v > 86400) return false;
  out = std::chrono::milliseconds(static_cast<long long>(v * 1000 + 0.5));
  return out.count() > 0;
}

// Returns the value of one hex digit in either case, or -1 for any other character. unescape uses
// -1 to detect a bad \x escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Printed on --help and after every usage error in text mode. The options, commands and exit
// statuses it lists are the contract scripts rely on.
const char* const usage_text =
    "usage: zelctl [-p PORT] [-b BAUD] [-t SECONDS] COMMAND [ARGS]\n"
    "       zelctl --help | --version\n"
    "  PORT  com1..com8, a device path, none, lptN, lpt:FILE, sim, LanHOST[:PORT]; default: the stored \"Port\"\n"
    "  BAUD  default: the stored \"Baud\";  -t reply time-out in seconds (default 2)\n"
    "commands:\n"
    "  get NAME             exchange ESC \".v\" NAME \":\" and print the reply line\n"
    "  set NAME VALUE...    exchange ESC \".w\" NAME \";\" VALUE[;VALUE] \":\" and print the reply line\n"
    "  run COMMAND [ARG...] exchange ESC \".c\" COMMAND \";\" ARG \";\" ... \":\" and print the reply line\n"
    "  send TEXT            send TEXT (\\e \\r \\n \\xHH escapes allowed) and print the reply line\n"
    "  batch                read get/set/run/send lines from standard input and run them over one\n"
    "                       open link, printing one reply line each\n"
    "  terminal             interactive terminal: what the cutter sends to stdout, keys to the cutter;\n"
    "                       Ctrl-] quits\n"
    "  get --display NAME   read NAME and print it in its display form, in the stored units\n"
    "  set --display NAME VALUE  write a display value (\"12,5\" for force sends 125)\n"
    "  job FILE [-n COPIES] send FILE unchanged COPIES times (default 1), with a progress line on\n"
    "                       stderr; Ctrl-C cancels the job as \"Cancel Job\" does (pause, reset,\n"
    "                       continue); exit status 0 all copies sent, 1 not all sent\n"
    "  firmware FILE.hex [--yes]  upload firmware through the cutter's loader; --yes answers\n"
    "                       Retry to every failed try (up to ten), else the question is asked\n"
    "  calibrate XDRAWN XMEASURED YDRAWN YMEASURED [--yes]  axis calibration from the four numbers:\n"
    "                       shows the % change per axis, asks (--yes answers Yes), then sends the\n"
    "                       calibrate command and resets the cutter; exit status 1 when not confirmed\n"
    "  settings save|load FILE      copy the cutter's settings (common, line sensor, the six stored\n"
    "                       settings) to FILE, \".ini\" appended when missing, or from FILE to the cutter\n"
    "  calibration save|restore FILE  the calibration constants and the line sensor's size and offsets;\n"
    "                       a restore changing a constant by more than 20 % is refused\n"
    "  eerom save|restore FILE      every cell of the cutter's non-volatile memory to FILE (eerom.dat\n"
    "                       format), or FILE back to the cutter after checking all of it\n"
    "                       A save asks before replacing a file, --yes answers Replace;\n"
    "                       exit status 0 everything done, 1 not everything done\n"
    "  ports                list the serial devices present, then their stable names in\n"
    "                       /dev/serial/by-id as \"NAME -> DEVICE\"; either is a PORT\n"
    "  discover [--to ADDR]... [--udp-port N]  list the cutters answering on the LAN, one line\n"
    "                       each: address, three spaces, answer (--to: ask ADDR instead of\n"
    "                       broadcasting; --udp-port: cutters listening on N, not 32001)\n"
    "  diag N [--yes]       start diagnostic N and print what the cutter says until it is quiet for the\n"
    "                       time-out; --yes answers Default Calibration (08)'s question, else it is asked\n"
    "  sensors [--watch]    the eight interconnect sensor readings; --watch: again whenever they\n"
    "                       change, until Ctrl-C\n"
    "  constants            the x and y calibration constants and the encoder counts per inch\n"
    "  dump-mem ADDRESS WORDS FILE  dump WORDS words (rounded up to 4) from hex ADDRESS into FILE,\n"
    "                       two words per line, with a progress line on stderr\n"
    "  spare-io WORD        write the spare output word (decimal or 0xHEX), print the input word in hex\n"
    "  motor-plot FILE      fetch the recorded motor positions (four blocks) and write them to FILE\n"
    "                       as the plot export (tab-separated)\n"
    "  collect-motor FILE   record the cutter's position stream into FILE (xs tab ys) until Ctrl-C,\n"
    "                       the counters on stderr every 2 s\n"
    "  gains AXIS [SET VALUES...]  print the servo gains and periods of AXIS (x, y or 0..7); SET\n"
    "                       sends 50 gains, 19 periods or both (69) first (engineering diagnostic)\n"
    "long operations (job, firmware, settings, calibration, eerom, dump-mem): while stderr is a\n"
    "  terminal, one line there shows the caption, the percentage done and the time left; Ctrl-C\n"
    "  stops the operation cleanly (no half-written file, the line left usable), says\n"
    "  \"zelctl: interrupted\" and exits with 130 (Ctrl-C is the normal end of sensors --watch,\n"
    "  collect-motor and diag, which exit 0)\n"
    "--json  results on stdout as JSON, one object a line (JSON Lines for sensors --watch and\n"
    "        discover), for get, set, run, send, batch, get/set --display, sensors, constants,\n"
    "        discover and the result of job, firmware, settings, calibration, eerom and dump-mem:\n"
    "          get/set/run/send  {\"command\", \"name\" (get/set), \"reply\", \"value\"}\n"
    "          --display         {\"name\", \"text\", \"value\", \"units\" (\"inch\"|\"cm\", lengths)}\n"
    "          sensors           {\"sensors\": {\"intertop\": 1, ... \"interreed\": 1}}\n"
    "          constants         {\"x\", \"y\", \"x_counts_per_inch\", \"y_counts_per_inch\"}\n"
    "          discover          {\"address\", \"reply\"} per cutter\n"
    "          long operations   {\"command\", \"path\"|\"file\", ...: \"done\", \"problems\", \"copies\",\n"
    "                            \"sent\", \"bytes_per_second\", \"tries\", \"loaded\", \"words_written\"}\n"
    "        a value is a number when the reply is one; an error is {\"error\": \"...\", ...} with\n"
    "        the same exit status as without --json; progress and questions stay on stderr\n"
    "exit status: 0 reply ended with CR; 1 it did not: Timeout, TooManyChars, DeviceGone,\n"
    "             NotOpen or PacketLost named on stderr (with the system's reason);\n"
    "             2 usage error or a port that cannot be opened; 130 stopped by Ctrl-C\n";

// The first pass looks for --help or -h anywhere, so even a value such as "-p --help" asks for
// help. Options come in pairs, and a repeated option overrides the earlier one. The first word
// that does not start with '-', or is just "-", begins the command words.
std::optional<Options> parse_args(const std::vector<std::string>& args, std::string& error) {
  Options o;
  size_t i = 0;
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      o.help = true;
      return o;
    }
  }
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    // An option given as the last word has no value to take.
    if (i + 1 >= args.size()) {
      error = a + " needs a value";
      return std::nullopt;
    }
    const std::string& v = args[++i];
    if (a == "-p") {
      if (v.empty()) {
        error = "-p needs a port name";
        return std::nullopt;
      }
      o.port = v;
    } else if (a == "-b") {
      int baud = 0;
      if (!parse_positive_int(v, baud)) {
        error = "-b needs a baud rate";
        return std::nullopt;
      }
      o.baud = baud;
    } else if (a == "-t") {
      if (!parse_seconds(v, o.timeout)) {
        error = "-t needs a time-out in seconds";
        return std::nullopt;
      }
    } else {
      error = "unknown option " + a;
      return std::nullopt;
    }
  }
  // At least one command word must remain. The callers for firmware, diag and the like append
  // "batch" to the options so that this check passes.
  o.words.assign(args.begin() + static_cast<long>(i), args.end());
  if (o.words.empty()) {
    error = "no command";
    return std::nullopt;
  }
  const std::string& c = o.words[0];
  // batch and terminal read stdin themselves, so any further word is refused.
  if ((c == "batch" || c == "terminal") && o.words.size() != 1) {
    error = c + " takes no arguments";
    return std::nullopt;
  }
  if (c != "batch" && c != "terminal") {
    // The built command is discarded here; run builds it again after the link is open.
    if (!build_command(o.words, error)) return std::nullopt;
  }
  return o;
}

std::optional<std::string> unescape(const std::string& text, std::string& error) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i >= text.size()) {
      error = "TEXT ends in a lone backslash";
      return std::nullopt;
    }
    switch (text[i]) {
      case 'e': out.push_back(esc_char); break;
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        // Each digit is checked against the end of the text before it is read. A "\x4" at the end
        // of the text therefore fails instead of reading past it.
        const int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          error = "\\x needs two hex digits";
          return std::nullopt;
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips both hex digits; the loop's ++i then moves past the second one.
        i += 2;
        break;
      }
      default:
        error = std::string("unknown escape \\") + text[i];
        return std::nullopt;
    }
  }
  return out;
}

// n counts the words after the command name. get takes exactly one NAME and set takes a NAME plus
// at least one VALUE. run takes a COMMAND and any number of arguments. send takes exactly one
// TEXT, which must not be empty once unescaped. The wire text itself comes from read_command,
// write_values_command and device_command.
std::optional<std::string> build_command(const std::vector<std::string>& words, std::string& error) {
  if (words.empty()) {
    error = "no command";
    return std::nullopt;
  }
  const std::string& c = words[0];
  const size_t n = words.size() - 1;
  auto words_from = [&](size_t first) { return std::vector<std::string>(words.begin() + long(first), words.end()); };
  if (c == "get") {
    if (n != 1 || words[1].empty()) {
      error = "get needs one NAME";
      return std::nullopt;
    }
    return read_command(words[1]);
  }
  if (c == "set") {
    if (n < 2 || words[1].empty()) {
      error = "set needs NAME and VALUE";
      return std::nullopt;
    }
    return write_values_command(words[1], words_from(2));
  }
  if (c == "run") {
    if (n < 1 || words[1].empty()) {
      error = "run needs a COMMAND";
      return std::nullopt;
    }
    return device_command(words[1], words_from(2));
  }
  if (c == "send") {
    if (n != 1) {
      error = "send needs one TEXT";
      return std::nullopt;
    }
    auto text = unescape(words[1], error);
    if (!text) return std::nullopt;
    if (text->empty()) {
      error = "send needs a TEXT that is not empty";
      return std::nullopt;
    }
    return text;
  }
  error = "unknown command " + c;
  return std::nullopt;
}

// Trailing CR and LF are stripped so files with CRLF line ends work. Blank lines and lines whose
// first non-blank is '#' give no words, and run_batch skips them. Words are split on spaces and
// tabs.
std::vector<std::string> split_batch_line(const std::string& line) {
  std::string s = line;
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  const size_t start = s.find_first_not_of(" \t");
  if (start == std::string::npos || s[start] == '#') return {};
  std::vector<std::string> words;
  size_t pos = start;
  while (pos < s.size()) {
    const size_t end = s.find_first_of(" \t", pos);
    words.push_back(s.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = s.find_first_not_of(" \t", end);
    if (pos == std::string::npos) break;
    // After "send", everything from the next non-blank is one word, trailing blanks included. For
    // example, "send  \e.v X:" gives ["send", "\e.v X:"].
    if (words.size() == 1 && words[0] == "send") {
      // The text may hold blanks of its own.
      words.push_back(s.substr(pos));
      break;
    }
  }
  return words;
}

// The error flag is cleared first so that a failure from the previous batch line does not mark
// this one. In text mode the reply line is printed even when the exchange failed, followed by the
// outcome name and any system reason on stderr. In JSON mode, value is json_value of the reply,
// and name is added only for get and set.
int exchange(TPortOut& link, const std::vector<std::string>& words, const std::string& command, const Console& console) {
  link.clear_error_flag();
  const LinkResult result = link.send_command(command, kReplyLimit);
  if (!console.json) {
    console.out << result.reply << '\n' << std::flush;
    if (!result.ok()) {
      console.err << reply_ending_name(result.outcome);
      if (!result.os_error.empty()) console.err << ": " << result.os_error;
      console.err << '\n' << std::flush;
      return ExitReplyFailed;
    }
    return ExitOk;
  }
  const std::string& c = words[0];
  QJsonObject object{{"command", QString::fromStdString(c)}, {"reply", QString::fromStdString(result.reply)}};
  if ((c == "get" || c == "set") && words.size() > 1) object.insert("name", QString::fromStdString(words[1]));
  object.insert("value", json_value(result.reply));
  if (!result.ok()) {
    if (!result.os_error.empty()) object.insert("os_error", QString::fromStdString(result.os_error));
    return console.fail(ExitReplyFailed, reply_ending_name(result.outcome), object);
  }
  console.json_line(object);
  return ExitOk;
}

// The highest status seen is returned, so one failed or malformed line makes the whole batch fail
// even when later lines succeed.
int run_batch(TPortOut& link, const Console& console) {
  int worst = ExitOk;
  std::string line;
  while (std::getline(console.in, line)) {
    const auto words = split_batch_line(line);
    if (words.empty()) continue;
    std::string error;
    const auto command = build_command(words, error);
    if (!command) {
      // Keep one output line per command line, so replies stay matched to their lines.
      if (console.json) {
        console.fail(ExitUsage, error);
      } else {
        // An empty stdout line stands in for the reply, so line k of the output still answers
        // command line k of the input.
        console.out << '\n' << std::flush;
        console.err << "zelctl: " << error << '\n' << std::flush;
      }
      worst = std::max<int>(worst, ExitUsage);
      continue;
    }
    worst = std::max(worst, exchange(link, words, *command, console));
  }
  return worst;
}

// On a terminal, stdin is switched to raw mode. That means no line editing, no echo and no signal
// keys, XON/XOFF is not taken locally, and CR is not turned into LF. Each loop drains the link to
// stdout and then polls stdin for 10 ms. The saved settings are put back only on the tty path.
int run_terminal(TPortOut& link) {
  const bool tty = ::isatty(STDIN_FILENO);
  termios saved{};
  if (tty && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    std::cerr << "zelctl: connected to " << link.port_name() << "; Ctrl-] quits\r\n" << std::flush;
  }
  bool input_ended = false;
  // Piped input ends the session once the cutter has been quiet this long after it.
  Deadline quiet(std::chrono::milliseconds(500));
  for (;;) {
    pump_events();
    std::string shown;
    for (int b; (b = link.read_byte()) >= 0;) shown.push_back(static_cast<char>(b));
    if (!shown.empty()) {
      // A direct write to the descriptor keeps cutter bytes unbuffered and out of order with
      // nothing else on std::cout.
      [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, shown.data(), shown.size());
      quiet.restart();
    }
    if (input_ended) {
      // Piped input: show what the cutter still says, then stop once it has been quiet a while.
      if (quiet.expired()) break;
      // Once input has ended there is no stdin to poll, so the loop waits on the link instead.
      link.wait_input(quiet.slice(std::chrono::milliseconds(20)));
      continue;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // The short poll returns quickly with no keys, so the loop keeps draining the link while the
    // user is idle.
    if (::poll(&p, 1, 10) <= 0) continue;
    unsigned char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // Zero bytes or an error is treated as end of input. The cutter then gets 500 ms of quiet to
    // finish what it is saying.
    if (n <= 0) {
      input_ended = true;
      quiet.restart();
      continue;
    }
    bool quit = false;
    // Bytes ahead of the quit key in the same read are still sent; those after it are dropped.
    for (ssize_t i = 0; i < n && !quit; ++i) {
      if (buf[i] == kQuitKey) quit = true;
      else link.send_char(buf[i]);
    }
    quiet.restart();
    if (quit) break;
  }
  if (tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return ExitOk;
}

// A link that cannot be opened exits with the usage status (2), as usage_text documents. The
// time-out is applied and the error counters reset before any byte is sent. Batch and terminal
// then take over, and any other command is rebuilt from the words and exchanged once.
int run(const Options& options, const Console& console) {
  TLinkHost host;
  TPortOut* link = open_console_link(host, options.port, options.baud, console);
  if (!link) return ExitUsage;
  link->set_timeout(options.timeout);
  link->reset_errors();

  const std::string& c = options.words[0];
  if (c == "batch") return run_batch(*link, console);
  if (c == "terminal") return run_terminal(*link);
  std::string error;
  const auto command = build_command(options.words, error);
  if (!command) return console.fail(ExitUsage, error);
  return exchange(*link, options.words, *command, console);
}

}  // namespace zel::ctl
