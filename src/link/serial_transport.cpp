#include "link/serial_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "link/device_access.h"
#include "base/log_output.h"
#include "base/stash.h"
#include "platform/event_pump.h"

namespace zel {

namespace {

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

struct TSerialTransport::SavedLine {
  termios settings{};
};

bool TSerialTransport::supported_baud(int baud) {
  switch (baud) {
    case 4800: case 9600: case 19200: case 38400: case 57600: case 115200: return true;
    default: return false;
  }
}

TSerialTransport::TSerialTransport(std::string port_name, std::function<std::string()> device_path)
    : port_name_(std::move(port_name)), device_path_(std::move(device_path)) {}

TSerialTransport::~TSerialTransport() {
  close([] {});
}

LinkResult TSerialTransport::open(LineSettings& line) {
  close([] {});
  open_advice_.clear();
  std::string path;
  try {
    path = device_path_();
  } catch (const std::exception& e) {
    // A port the program serves itself could not start (the simulated cutter without a
    // pseudo-terminal to be had).
    return LinkResult::failure(Outcome::NotOpen, e.what());
  }
  // Only a terminal device is a serial line: a file, a pipe or another kind of device at the
  // path would be written to as if it were the cutter (and opening some devices acts on them).
  const std::string not_serial = path + " is not a serial device";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode)) return LinkResult::failure(Outcome::NotOpen, not_serial);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return open_refused(path, errno);
  if (!::isatty(fd)) {
    ::close(fd);
    return LinkResult::failure(Outcome::NotOpen, not_serial);
  }
  // Another program's bytes interleaved with ours would corrupt both. Programs that share a
  // device politely lock it (flock); exclusive mode (TIOCEXCL) keeps out those that do not,
  // but not a privileged one, which is told by asking for it.
  int exclusive = 0;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN);
  if (held || (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)) {
    ::close(fd);
    return open_refused(path, EBUSY);
  }
  fd_ = fd;
  // A device that cannot be made exclusive is still usable.
  ::ioctl(fd_, TIOCEXCL);
  note_target(path);
  auto saved = std::make_unique<SavedLine>();
  if (::tcgetattr(fd_, &saved->settings) == 0) saved_ = std::move(saved);
  if (!supported_baud(line.baud)) line.baud = 9600;
  if (line.data_bits < 5 || line.data_bits > 8) line.data_bits = 8;
  const std::vector<std::string> notes = configure(line);
  ::tcflush(fd_, TCIOFLUSH);
  if (!notes_logged_) {
    // Only once per link: the idle close reopens the device many times.
    for (const auto& n : notes) log_output().write("port " + port_name_ + ": " + n, true, true);
    notes_logged_ = true;
  }
  return {};
}

LinkResult TSerialTransport::open_refused(const std::string& path, int error) {
  last_errno_ = error;
  open_advice_ = device_refusal(path, error).text();
  return LinkResult::failure(Outcome::NotOpen, std::strerror(error));
}

void TSerialTransport::note_target(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return;
  const std::string target = real;
  std::free(real);
  if (!last_target_.empty() && target != last_target_)
    log_output().write(path + " now points at " + target + " (was " + last_target_ + ")", true, true);
  last_target_ = target;
}

std::vector<std::string> TSerialTransport::configure(const LineSettings& s) {
  std::vector<std::string> notes;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) {
    notes.push_back("line settings not available: " + errno_text(errno));
    return notes;
  }
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(PARENB | PARODD | CSIZE | CSTOPB | CRTSCTS);
  if (s.parity == 1) t.c_cflag |= PARENB | PARODD;
  if (s.parity == 2) t.c_cflag |= PARENB;
  if (s.parity == 1 || s.parity == 2) t.c_iflag |= INPCK;
  t.c_cflag |= size_code(s.data_bits);
  if (s.stop_bits == 1 || s.stop_bits == 2) t.c_cflag |= CSTOPB;  // no 1.5 stop bits here
  t.c_iflag |= IXON | IXOFF;
  if (!s.no_handshake) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, speed_code(s.baud));
  ::cfsetospeed(&t, speed_code(s.baud));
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
      t = plain;
    } else {
      plain.c_cflag &= ~CRTSCTS;
      if (::tcsetattr(fd_, TCSANOW, &plain) == 0) {
        notes.push_back("device refuses these line settings (" + errno_text(refused) +
                        "): using 8 data bits, no parity, no hardware handshake");
        t = plain;
      } else {
        notes.push_back("line settings refused: " + errno_text(errno));
        return notes;
      }
    }
  }
  termios got{};
  if (::tcgetattr(fd_, &got) == 0) {
    if ((got.c_cflag & (PARENB | PARODD)) != (t.c_cflag & (PARENB | PARODD)))
      notes.push_back("device ignores parity " + std::to_string(s.parity));
    if ((got.c_cflag & CSIZE) != (t.c_cflag & CSIZE))
      notes.push_back("device ignores " + std::to_string(s.data_bits) + " data bits");
    if (::cfgetospeed(&got) != speed_code(s.baud))
      notes.push_back("device ignores baud " + std::to_string(s.baud));
  }
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd_, TIOCMBIS, &lines) != 0) notes.push_back("modem lines not available: " + errno_text(errno));
  return notes;
}

void TSerialTransport::close(const std::function<void()>& stop_reader) {
  // The reader thread polls the descriptor: it goes first.
  stop_reader();
  if (fd_ < 0) return;
  if (saved_) ::tcsetattr(fd_, TCSANOW, &saved_->settings);
  // Exclusive mode outlives our descriptor while another holder keeps the device open.
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
  saved_.reset();
}

ssize_t TSerialTransport::read(char* buffer, size_t length) {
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
      const bool at_end = (p.revents & POLLIN) && input_pending() == 0;
      if (!hung_up && !at_end) return 0;
      last_errno_ = EIO;
      stash_failure(STReadError);
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    last_errno_ = errno;
    stash_failure(STReadError);
    return -1;
  }
}

LinkResult TSerialTransport::write(std::string_view data, const Deadline& limit, size_t& written) {
  written = 0;
  if (fd_ < 0) return LinkResult::failure(Outcome::NotOpen);
  // The driver may take the bytes in parts (flow control, a slow line).
  while (written < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      last_errno_ = errno;
      break;
    }
    if (n > 0) written += static_cast<size_t>(n);
    if (written >= data.size()) return {};
    if (limit.expired()) return LinkResult::failure(Outcome::Timeout);
    if (cancelling()) return LinkResult::failure(Outcome::Cancelled);
    if (n <= 0) {
      // Keep the windows alive (and a Cancel click heard) while the line is held up.
      pump_events();
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(limit.slice(std::chrono::milliseconds(50)).count()));
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        last_errno_ = EIO;
        break;
      }
    }
  }
  stash_failure(STWriteError);
  const int e = last_errno_;
  const bool gone = e == EIO || e == ENXIO || e == ENODEV || e == EBADF;
  return LinkResult::failure(gone ? Outcome::DeviceGone : Outcome::WriteFailed, error_text());
}

int TSerialTransport::output_pending() const {
  int n = 0;
  if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &n) != 0) return 0;
  return n;
}

void TSerialTransport::set_input_flow_control(bool on) {
  termios t{};
  if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) return;
  if (on == ((t.c_iflag & IXON) != 0)) return;
  if (on)
    t.c_iflag |= IXON;
  else
    t.c_iflag &= ~IXON;
  // A device that sent XOFF just before must not leave our output stopped meanwhile.
  if (!on) ::tcflow(fd_, TCOON);
  ::tcsetattr(fd_, TCSANOW, &t);
}

int TSerialTransport::input_pending() const {
  int n = 0;
  if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0) return 0;
  return n;
}

std::string TSerialTransport::error_text() const { return errno_text(last_errno_.load()); }

void TSerialTransport::stash_failure(int code) const {
  stash_event(code, last_errno_.load(), error_text());
  stash_event(code, input_pending(), "commstat.inque");
  stash_event(code, output_pending(), "commstat.outque");
}

}  // namespace zel
