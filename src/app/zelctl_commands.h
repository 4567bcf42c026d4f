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
};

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

// Exchanges `command` and prints the reply line on `out`; a failed reply names its status
// on `err`. Returns the exit status.
int exchange(TPortOut& link, const std::string& command, std::ostream& out, std::ostream& err);

// Runs the batch commands of `in` over one link.
int run_batch(TPortOut& link, std::istream& in, std::ostream& out, std::ostream& err);

// The interactive terminal on standard input and output; Ctrl-] ends it.
int run_terminal(TPortOut& link);

// The whole program after its application object exists.
int run(const Options& options);

}  // namespace zel::ctl
