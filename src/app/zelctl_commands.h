#pragma once
#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zel {
class TPortOut;
}

namespace zel::ctl {

extern const char* const usage_text;

struct Options {
  std::string port;         // empty: the stored "Port"
  std::optional<int> baud;  // none: the stored "Baud"
  std::chrono::milliseconds timeout{2000};
  std::vector<std::string> words;  // the command and its arguments
  bool help = false;
  bool json = false;  // --json: results and errors as JSON objects on stdout, one a line
};

struct Console;

// Reads the command line; nothing (and `error`) for a usage error.
std::optional<Options> parse_args(const std::vector<std::string>& args, std::string& error);

// TEXT of "send" with \e \r \n \t \\ and \xHH turned into their bytes.
std::optional<std::string> unescape(const std::string& text, std::string& error);

// The bytes to exchange for get/set/run/send and their words; nothing (and `error`) when the
// words do not make a request.
std::optional<std::string> build_command(const std::vector<std::string>& words, std::string& error);

// One batch line as words: "send" keeps the rest of the line as one word; blank lines and
// lines starting with "#" give no words.
std::vector<std::string> split_batch_line(const std::string& line);

// Exit statuses.
enum Exit : int { ExitOk = 0, ExitReplyFailed = 1, ExitUsage = 2 };

// Exchanges the request of `words` (already built as `command`) and prints the reply line; a
// failed reply names its status on stderr. With JSON: {"command", "name" for get/set, "reply",
// "value"} or the error with the same keys. Returns the exit status.
int exchange(TPortOut& link, const std::vector<std::string>& words, const std::string& command, const Console& console);

// Runs the batch commands of the console's input over one link.
int run_batch(TPortOut& link, const Console& console);

// The interactive terminal on standard input and output; Ctrl-] ends it.
int run_terminal(TPortOut& link);

// The whole program after its application object exists.
int run(const Options& options, const Console& console);

}  // namespace zel::ctl

namespace zel {

// zelctl's "job FILE [-n COPIES]": sends FILE COPIES times (default 1) on `port_name` (empty:
// the stored "Port") with a progress line on a terminal. Ctrl-C (SIGINT) cancels as "Cancel Job"
// does, answered Yes. `words` starts with "job". Exit status: 0 every copy sent, 1 incomplete,
// 2 usage error, unreadable file or a port that cannot be opened, 130 cancelled by Ctrl-C.
int job_command(const std::string& port_name, std::optional<int> baud, const std::vector<std::string>& words,
                const ctl::Console& console);

// zelctl's "firmware FILE.hex [--yes]" (`words` from "firmware" on): the upload on `port` (empty:
// the stored "Port") at `baud` for the loader command (none: the stored "Baud"). A failed try
// is explained on `err` and the Retry/Cancel question read from `in`, or answered Retry with
// --yes. The cutter's text goes to stdout while it reprograms (stderr with --json). Ctrl-C
// cancels the transfer. Exit status: 0 loaded, 1 not loaded, 2 usage error, a port that cannot
// be opened or a file that cannot be read, 130 cancelled by Ctrl-C.
int firmware_command(const std::string& port, std::optional<int> baud, const std::vector<std::string>& words,
                     const ctl::Console& console);

// zelctl's "get --display NAME" and "set --display NAME VALUE": opens the link on `port` (empty:
// the stored "Port") and prints the value as the panels show it. Exit status as zelctl's:
// 0 done, 1 the reply did not end with CR, 2 usage error or a port that cannot be opened.
int display_main(const std::string& port, std::optional<int> baud, std::chrono::milliseconds timeout,
                 const std::vector<std::string>& words, const ctl::Console& console);

// "discover [--to ADDR]... [--udp-port N]": runs one discovery (to the given addresses instead of
// the interfaces' broadcast addresses; to cutters listening on port N instead of 32001) and
// prints one line per cutter: address, three spaces, its answer. Returns 0 when a cutter
// answered, 1 when none did, 2 for a usage error.
int discover_command(const std::vector<std::string>& args, const ctl::Console& console);

}  // namespace zel
