/*
 * Drives a termios serial device on a non-blocking descriptor. open takes the device for exclusive
 * use and saves its settings, configure applies raw mode with the asked framing and retreats step
 * by step when refused, and close puts the saved settings back. read_some and write_some retry on
 * EINTR, turn "would block" into 0 and keep the failing errno for last_error_text. Notes, not
 * failures, describe what the device would not do.
 */
#include "link/posix_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zel {

namespace {

// An unsupported rate silently becomes 9600: 2400 gives B9600, and the read-back check in
// configure then compares against B9600 and stays quiet.
speed_t speed_code(int baud) {
  switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
  }
}

// Anything but 5, 6 or 7 gives CS8, so 9 data bits become 8.
tcflag_t size_code(int data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

std::string errno_text(int e) { return std::to_string(e) + " " + std::strerror(e); }

}  // namespace

bool PosixSerialPort::supported_baud(int baud) {
  switch (baud) {
    case 4800: case 9600: case 19200: case 38400: case 57600: case 115200: return true;
    default: return false;
  }
}

PosixSerialPort::~PosixSerialPort() { close(); }

bool PosixSerialPort::open(const std::string& path, std::string& error) {
  // Closing first releases any earlier descriptor and restores its settings before the new one
  // replaces it.
  close();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    last_errno_ = errno;
    error = std::strerror(last_errno_);
    return false;
  }
  fd_ = fd;
  // Exclusive use keeps a second program from interleaving bytes with ours; a device that
  // cannot do it is still usable.
  ::ioctl(fd_, TIOCEXCL);
  // Without saved settings (tcgetattr failed) close leaves the device's settings as they are.
  have_saved_ = ::tcgetattr(fd_, &saved_) == 0;
  return true;
}

void PosixSerialPort::configure(const LineSettings& s, std::vector<std::string>& notes) {
  if (fd_ < 0) return;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) {
    notes.push_back("line settings not available: " + errno_text(errno));
    return;
  }
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  // Every framing bit is cleared first so only the settings below decide them.
  t.c_cflag &= ~(PARENB | PARODD | CSIZE | CSTOPB | CRTSCTS);
  if (s.parity == 1) t.c_cflag |= PARENB | PARODD;
  if (s.parity == 2) t.c_cflag |= PARENB;
  if (s.parity == 1 || s.parity == 2) t.c_iflag |= INPCK;
  t.c_cflag |= size_code(s.data_bits);
  // Code 1 (one and a half) is rounded up to two stop bits; 0 and unknown codes give one.
  if (s.stop_bits == 1 || s.stop_bits == 2) t.c_cflag |= CSTOPB;  // no 1.5 stop bits here
  // Software flow control is always on; RTS/CTS is added unless no_handshake.
  t.c_iflag |= IXON | IXOFF;
  if (!s.no_handshake) t.c_cflag |= CRTSCTS;
  // VMIN = VTIME = 0 makes read return at once with whatever is waiting, possibly nothing.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, speed_code(s.baud));
  ::cfsetospeed(&t, speed_code(s.baud));
  // Two retreats: first 8 data bits without parity keeping the handshake, then without the
  // handshake too; if both fail the modem lines are not raised either.
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
    // Some devices (a pseudo-terminal among them) refuse parity and short characters outright;
    // the line is still worth having in raw mode with 8 data bits and no parity.
    const int refused = errno;
    termios plain = t;
    plain.c_cflag &= ~(PARENB | PARODD | CSIZE);
    plain.c_cflag |= CS8;
    plain.c_iflag &= ~INPCK;
    if (::tcsetattr(fd_, TCSANOW, &plain) == 0) {
      notes.push_back("device refuses parity " + std::to_string(s.parity) + " with " + std::to_string(s.data_bits) +
                      " data bits (" + errno_text(refused) + "): using 8 data bits, no parity");
      // The read-back below then compares with what was actually applied, not with what was asked.
      t = plain;
    } else {
      plain.c_cflag &= ~CRTSCTS;
      if (::tcsetattr(fd_, TCSANOW, &plain) == 0) {
        notes.push_back("device refuses these line settings (" + errno_text(refused) +
                        "): using 8 data bits, no parity, no hardware handshake");
        t = plain;
      } else {
        notes.push_back("line settings refused: " + errno_text(errno));
        return;
      }
    }
  }
  // tcsetattr may succeed while applying only part of the request, so parity, character size and
  // output speed are read back.
  termios got{};
  if (::tcgetattr(fd_, &got) == 0) {
    if ((got.c_cflag & (PARENB | PARODD)) != (t.c_cflag & (PARENB | PARODD)))
      notes.push_back("device ignores parity " + std::to_string(s.parity));
    if ((got.c_cflag & CSIZE) != (t.c_cflag & CSIZE))
      notes.push_back("device ignores " + std::to_string(s.data_bits) + " data bits");
    if (::cfgetospeed(&got) != speed_code(s.baud))
      notes.push_back("device ignores baud " + std::to_string(s.baud));
  }
  // Raising DTR and RTS signals the far end that this side is ready.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd_, TIOCMBIS, &lines) != 0) notes.push_back("modem lines not available: " + errno_text(errno));
}

void PosixSerialPort::close() {
  if (fd_ < 0) return;
  if (have_saved_) ::tcsetattr(fd_, TCSANOW, &saved_);
  // Exclusive mode outlives our descriptor while another holder keeps the device open.
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
  have_saved_ = false;
}

ssize_t PosixSerialPort::read_some(char* buffer, size_t length) {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, length);
    if (n > 0) return n;
    if (n == 0) {
      // With VMIN = VTIME = 0 a terminal answers "nothing waiting" with 0, as a hung-up device
      // or the end of a plain file does; poll tells them apart.
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 0);
      const bool hung_up = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      // POLLIN with nothing counted by FIONREAD means end of input, as for a plain file.
      const bool at_end = (p.revents & POLLIN) && input_pending() == 0;
      if (!hung_up && !at_end) return 0;
      // Both end cases are reported as EIO so the caller treats the device as gone.
      last_errno_ = EIO;
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    last_errno_ = errno;
    return -1;
  }
}

ssize_t PosixSerialPort::write_some(const char* data, size_t length) {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t n = ::write(fd_, data, length);
    // 0 bytes accepted is passed on as "nothing taken now", like EAGAIN below.
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    last_errno_ = errno;
    return -1;
  }
}

void PosixSerialPort::purge() {
  if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

int PosixSerialPort::output_pending() const {
  int n = 0;
  // A failing ioctl also gives 0, so "unknown" cannot be told from "empty".
  if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &n) != 0) return 0;
  return n;
}

int PosixSerialPort::input_pending() const {
  int n = 0;
  if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0) return 0;
  return n;
}

std::string PosixSerialPort::last_error_text() const { return errno_text(last_errno_); }

}  // namespace zel
