#pragma once
#include <fstream>
#include <memory>
#include <string>

#include "link/transport.h"

namespace zel {

// The printer-port file a name stands for ("lpt2" is /dev/lp1, "lpt:FILE" is FILE); empty when none.
std::string printer_path(const std::string& port_name);

// A printer port: a file that only takes bytes. It is opened (emptied) once, by the link's
// construction, and stays open until the link goes; nothing ever comes back from it.
class TPrinterTransport : public TTransport {
 public:
  explicit TPrinterTransport(const std::string& port_name);

  bool duplex() const override { return false; }
  std::string describe() const override { return "printer port " + path_; }
  LinkResult open(LineSettings& line) override;
  void close(const std::function<void()>& stop_reader) override { stop_reader(); }
  bool is_open() const override { return file_ != nullptr; }
  ssize_t read(char*, size_t) override { return 0; }
  LinkResult write(std::string_view data, const Deadline& limit, size_t& written) override;
  std::string error_text() const override { return error_; }

 private:
  std::string path_;
  std::unique_ptr<std::ofstream> file_;
  std::string error_;
};

}  // namespace zel
