#pragma once
#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zel::ctl {

// zelctl's file and memory commands (`words` from the first on):
//   settings save|load FILE, calibration save|restore FILE, eerom save|restore FILE [--yes]
// on `port` (empty: the stored "Port"). The progress and the time left go to `err` when
// `err_is_terminal`; Ctrl-C stops the operation at its next exchange. A save that would replace
// an existing file asks first, on `in` (--yes answers Replace). Exit status: 0 everything done,
// 1 not everything done (failed, refused, cancelled, a value not sent or not answered), 2 usage
// error, a file that cannot be read or a port that cannot be opened.
int file_command(const std::string& port, std::optional<int> baud, std::chrono::milliseconds timeout,
                 const std::vector<std::string>& words, std::istream& in, std::ostream& err, bool err_is_terminal);

}  // namespace zel::ctl
