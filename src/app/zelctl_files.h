#pragma once
#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zel::ctl {

struct Console;

// zelctl's file and memory commands (`words` from the first on):
//   settings save|load FILE, calibration save|restore FILE, eerom save|restore FILE [--yes]
// on `port` (empty: the stored "Port"). The progress and the time left go to the console's
// terminal; Ctrl-C stops the operation at its next exchange, leaving any file as it was. A save
// that would replace an existing file asks first (--yes answers Replace). The result line is
// text on stderr or a JSON object on stdout. Exit status: 0 everything done, 1 not everything
// done (failed, refused, a value not sent or not answered), 2 usage error, a file that cannot be
// read or a port that cannot be opened, 130 stopped by Ctrl-C.
int file_command(const std::string& port, std::optional<int> baud, std::chrono::milliseconds timeout,
                 const std::vector<std::string>& words, const Console& console);

}  // namespace zel::ctl
