#pragma once
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace zel {

// Line settings in the link's own codes: parity 0 none, 1 odd, 2 even; stop bits 0 one,
// 1 one and a half, 2 two.
struct LineSettings {
  int baud = 9600;
  int parity = 0;
  int data_bits = 8;
  int stop_bits = 0;
  bool no_handshake = false;
};

// A serial device on a termios descriptor. Every call returns at once: the descriptor is
// non-blocking and the caller waits with poll() on fd().
class PosixSerialPort {
 public:
  PosixSerialPort() = default;
  ~PosixSerialPort();
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  // Opens the device; on failure returns false and `error` holds the system's reason.
  bool open(const std::string& path, std::string& error);
  // Applies the line settings. What the device cannot do (a pseudo-terminal refuses modem
  // lines and drops parity and short data bits) is not a failure: it is described in `notes`.
  void configure(const LineSettings& s, std::vector<std::string>& notes);
  void close();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // > 0 bytes read; 0 nothing waiting; -1 the device failed or is gone (errno kept in last_errno()).
  ssize_t read_some(char* buffer, size_t length);
  // Bytes accepted by the driver (0 when its buffer is full); -1 on failure.
  ssize_t write_some(const char* data, size_t length);
  // Discards both directions of the driver's buffers.
  void purge();
  // Bytes still waiting in the driver to go out; 0 when unknown.
  int output_pending() const;
  int input_pending() const;

  int last_errno() const { return last_errno_; }
  std::string last_error_text() const;

  // Baud rates the link supports; others fall back to 9600.
  static bool supported_baud(int baud);

 private:
  int fd_ = -1;
  int last_errno_ = 0;
  bool have_saved_ = false;
  termios saved_{};  // the device's settings before ours, put back on close
};

}  // namespace zel
