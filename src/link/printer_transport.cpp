/*
 * Turns an "lpt" port name into a file path and writes the link's bytes into that file. open
 * creates or empties the file once and keeps it; later opens return success without touching it.
 * Each write is flushed at once and counted as written only when the stream reports no error.
 */
#include "link/printer_transport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace zel {

// "lpt:FILE" gives FILE; "lpt" followed by one to three digits n >= 1 gives /dev/lp(n-1), so
// "LPT2" is /dev/lp1; "lpt0", "lpt" and "lptx" give empty.
std::string printer_path(const std::string& port_name) {
  if (port_name.size() < 3) return {};
  for (size_t i = 0; i < 3; ++i)
    if (std::tolower(static_cast<unsigned char>(port_name[i])) != "lpt"[i]) return {};
  const std::string rest = port_name.substr(3);
  if (!rest.empty() && rest[0] == ':') return rest.substr(1);
  if (!rest.empty() && rest.size() <= 3 &&
      std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int n = std::stoi(rest);
    if (n >= 1) return "/dev/lp" + std::to_string(n - 1);
  }
  return {};
}

TPrinterTransport::TPrinterTransport(const std::string& port_name) : path_(printer_path(port_name)) {}

LinkResult TPrinterTransport::open(LineSettings&) {
  if (file_) return {};
  if (!path_.empty()) {
    // errno is cleared so a stale value is not reported; a stream failure without errno falls back
    // to fixed text.
    errno = 0;
    file_ = std::make_unique<std::ofstream>(path_, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!*file_) {
      error_ = errno ? std::strerror(errno) : "cannot write";
      file_.reset();
    }
  }
  // An empty path also ends here, with no reason recorded in error_.
  if (!file_) return LinkResult::failure(Outcome::NotOpen, "cannot write " + path_);
  return {};
}

LinkResult TPrinterTransport::write(std::string_view data, const Deadline&, size_t& written) {
  written = 0;
  if (!file_) return LinkResult::failure(Outcome::NotOpen);
  errno = 0;
  file_->write(data.data(), static_cast<std::streamsize>(data.size()));
  file_->flush();
  if (!*file_) {
    // A printer file that no longer takes data (disk full, device gone) must not pass for sent.
    error_ = errno ? std::strerror(errno) : "write failed";
    // Clearing the stream state lets the next write be tried instead of failing on the old error.
    file_->clear();
    return LinkResult::failure(Outcome::WriteFailed, error_);
  }
  // On failure `written` stays 0, even if part of the data reached the file.
  written = data.size();
  return {};
}

}  // namespace zel
