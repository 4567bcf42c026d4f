#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/transport.h"

namespace zel {

// A serial device on a non-blocking descriptor: opened the careful way (exclusive, raw, the
// old line settings put back on close), read when poll() says so, written with the write
// time-out of the link. What a device cannot do (a pseudo-terminal refuses modem lines and
// drops parity and short data bits) is logged once, not a failure.
class TSerialTransport : public TTransport {
 public:
  // `port_name` names the port in log lines; `device_path` gives the device to open, asked
  // anew at every opening (a "com" name's setting may change; a program's own port is made
  // then). It may throw std::runtime_error when the device cannot be had.
  TSerialTransport(std::string port_name, std::function<std::string()> device_path);
  ~TSerialTransport() override;

  bool duplex() const override { return true; }
  std::string describe() const override { return "serial port"; }
  LinkResult open(LineSettings& line) override;
  void close(const std::function<void()>& stop_reader) override;
  bool is_open() const override { return fd_ >= 0; }
  int poll_fd() const override { return fd_; }
  ssize_t read(char* buffer, size_t max) override;
  LinkResult write(std::string_view data, const Deadline& limit, size_t& written) override;
  int output_pending() const override;
  std::string error_text() const override;
  std::string open_advice() const override { return open_advice_; }
  void set_input_flow_control(bool on) override;

  // Baud rates the link supports; others fall back to 9600.
  static bool supported_baud(int baud);

 private:
  struct SavedLine;  // the device's own settings, put back on close

  // Applies the line settings; returns what the device could not do.
  std::vector<std::string> configure(const LineSettings& line);
  int input_pending() const;
  // Records a failed read or write in the stash, with the driver's queue counts.
  void stash_failure(int code) const;
  // A failed opening with its errno, and what the operator can do about it.
  LinkResult open_refused(const std::string& path, int error);
  // Logs when a device named by a symbolic link (a /dev/serial/by-id name) comes back
  // under another node than at its last opening.
  void note_target(const std::string& path);

  std::string port_name_;
  std::function<std::string()> device_path_;
  int fd_ = -1;
  std::atomic<int> last_errno_{0};  // set by whichever thread met the failure, read by the other
  bool notes_logged_ = false;
  std::string open_advice_;
  std::string last_target_;  // the node `path` resolved to at the last opening
  std::unique_ptr<SavedLine> saved_;
};

}  // namespace zel
