/*
 * Shared helpers for the rest of the program: a table-driven 16-bit CRC with a self-test and one
 * program-wide instance, parsing of "hh:mm:ss" times and of loosely typed numbers, number
 * formatting, field splitting, a readable rendering of raw bytes, logging of failed system calls,
 * and whole-file reading and replacement. The number parser reads the system locale's decimal and
 * minus marks once and keeps them. Every formatted value passes through one clamp and a fixed
 * buffer, and the answer is "****" when it cannot be printed. The file writer builds a private
 * temporary file beside the target and renames it into place only after its bytes are on disk.
 */
#include "base/utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include <QLocale>
#include <QString>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/dialogs.h"
#include "base/log_output.h"

namespace zel {

// ---------------------------------------------------------------------------------- CRC

Tcrc::Tcrc() {
  // Each entry is computed directly from its index. The parity of the index's set bits decides
  // whether 0xC001 goes in, and two shifted copies of the index are mixed in, so no per-bit loop
  // is needed.
  for (int i = 0; i < 256; ++i) {
    const uint16_t odd = (__builtin_popcount(static_cast<unsigned>(i)) & 1) ? 0xC001 : 0;
    table_[i] = static_cast<uint16_t>(odd ^ (i * 64) ^ (i * 128));
  }
  // The self-test covers the text without its terminating NUL. crc_buffer also leaves its result
  // in last_, so last() reports the test's CRC until the first real use.
  static const char kTest[] = "THE,QUICK,BROWN,FOX,0123456789";
  self_test_ok_ = crc_buffer(kTest, sizeof kTest - 1) == 47470;
  // The object stays usable; the operator is only told that its table is suspect.
  if (!self_test_ok_) dialogs().message("crc of test string incorrect");
}

// One table step: the low byte of the running CRC, mixed with the new byte, picks the entry, and
// the CRC's high byte shifts down into the low one. A chain of calls that starts from 0 matches
// crc_buffer.
uint16_t Tcrc::crc_byte(uint16_t crc, uint8_t b) const {
  return static_cast<uint16_t>((crc >> 8) ^ table_[(crc ^ b) & 0xFF]);
}

// Always starts from 0, so a buffer cannot be continued across calls here; chain crc_byte for
// that. It is not const because the result is kept for last().
uint16_t Tcrc::crc_buffer(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = crc_byte(crc, p[i]);
  last_ = crc;
  return crc;
}

// Built on the first call, and the language makes that initialisation happen once even across
// threads. Any self-test message therefore appears at that first use.
Tcrc& crc_instance() {
  static Tcrc instance;
  return instance;
}

// ---------------------------------------------------------------------------- time texts

namespace {

// Whole text as a non-negative integer, 0 when it is not one.
long long to_int(std::string_view s) {
  // More than 18 digits could overflow a long long, so such text counts as 0 like any other
  // non-number. An empty part is also 0.
  if (s.empty() || s.size() > 18) return 0;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Seconds of "hh:mm:ss[.f]"; missing or malformed parts count as 0.
double time_text_seconds(std::string_view text) {
  // Example: "01:02:03.5" gives 1*3600 + 2*60 + 3 + 0.5 = 3723.5 s. With no colon the result is 0.
  // With one colon only the hours count, so "5:30" gives 18000.
  const size_t c1 = text.find(':');
  if (c1 == std::string_view::npos) return 0;
  const long long hours = to_int(text.substr(0, c1));
  const std::string_view rest = text.substr(c1 + 1);
  const size_t c2 = rest.find(':');
  if (c2 == std::string_view::npos) return static_cast<double>(hours) * 3600;
  const long long minutes = to_int(rest.substr(0, c2));
  std::string_view sec = rest.substr(c2 + 1);
  std::string_view frac;
  if (const size_t dot = sec.find('.'); dot != std::string_view::npos) {
    frac = sec.substr(dot + 1);
    sec = sec.substr(0, dot);
  }
  double fraction = 0;
  if (!frac.empty()) {
    // Each digit is one decimal place, however many there are: ".1234" is not 1.234 s.
    const std::string_view digits = frac.substr(0, 9);
    fraction = static_cast<double>(to_int(digits)) / std::pow(10.0, static_cast<double>(digits.size()));
  }
  return static_cast<double>(hours * 3600 + minutes * 60 + to_int(sec)) + fraction;
}

}  // namespace

// A fraction of a day: "12:00:00" gives 0.5.
double time_text(std::string_view text) { return time_text_seconds(text) / 86400.0; }

std::chrono::milliseconds time_text_ms(std::string_view text) {
  // Rounded to the nearest millisecond: "0:0:1.5" gives 1500 ms.
  return std::chrono::milliseconds(std::llround(time_text_seconds(text) * 1000.0));
}

// ------------------------------------------------------------------------------- numbers

namespace {

struct LocaleMarks {
  QChar decimal;
  QChar negative;
};

// The marks are read from the system locale on first use only, so later locale changes are not
// seen. An empty mark falls back to "." or "-", and only the first character of a longer mark is
// used.
const LocaleMarks& locale_marks() {
  static const LocaleMarks marks = [] {
    const QLocale locale = QLocale::system();
    const QString d = locale.decimalPoint();
    const QString n = locale.negativeSign();
    return LocaleMarks{d.isEmpty() ? QChar('.') : d.at(0), n.isEmpty() ? QChar('-') : n.at(0)};
  }();
  return marks;
}

// The integer part: an optional "+" and digits only, anything else makes it 0.
long long integer_part(const QString& s) {
  bool ok = false;
  const long long v = s.toLongLong(&ok);
  // Text that starts or ends with a blank gives 0 even if the conversion accepts it. "+12" gives
  // 12 and "" gives 0.
  return ok && !s.isEmpty() && !s.at(0).isSpace() && !s.back().isSpace() ? v : 0;
}

double fraction_part(const QString& s) {
  if (s.isEmpty()) return 0;
  bool all_digits = true;
  for (QChar c : s) all_digits = all_digits && c >= QChar('0') && c <= QChar('9');
  // Example: "05" gives 5 / 10^2 = 0.05; the count of digits, leading zeros included, sets the
  // place value.
  if (all_digits) {
    // Digits beyond what 64 bits hold add nothing a double can show; drop them rather
    // than letting the whole fraction fail to convert.
    const QString kept = s.left(18);
    // A 30-digit fraction keeps its first 18 digits and is divided by 10^18.
    return static_cast<double>(kept.toLongLong()) / std::pow(10.0, static_cast<double>(kept.size()));
  }
  // Only reached when some character is not a digit. The same blank rule as in integer_part
  // applies.
  bool ok = false;
  const long long v = s.toLongLong(&ok);
  if (!ok || s.at(0).isSpace() || s.back().isSpace()) return 0;
  return static_cast<double>(v) / std::pow(10.0, static_cast<double>(s.size()));
}

// Magnitudes below 1e-10 print as 0 instead of tiny exponent forms. Anything beyond ±1e100,
// infinities included, is pinned there, which bounds the printed width.
double clamp_for_format(double x) {
  if (std::fabs(x) < 1e-10) return 0;
  if (x > 1e100) return 1e100;
  if (x < -1e100) return -1e100;
  return x;
}

// Only the space character is stripped, which is what the "%18" width pads with.
std::string trimmed(const char* buf) {
  std::string s(buf);
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

std::string format_with(const char* format_text, double x) {
  if (std::isnan(x)) return "****";
  x = clamp_for_format(x);
  char buf[512];
  // A result that needed 512 or more characters was cut short. It is reported as "****", as NaN
  // is, rather than printed in part.
  const int n = std::snprintf(buf, sizeof buf, format_text, x);
  if (n < 0 || n >= static_cast<int>(sizeof buf)) return "****";
  return trimmed(buf);
}

}  // namespace

// Characters are sorted one by one. Each minus mark flips the sign, each decimal mark (a later one
// too) switches to the fraction, and everything else is collected for the current part. Examples:
// "-1,5" gives -1.5, "--3" gives 3 and "1.2.3" gives 1.23. A stray character, as in "1a", makes
// that part 0.
double parse_number(std::string_view text) {
  const LocaleMarks& marks = locale_marks();
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  int sign = 1;
  bool in_fraction = false;
  QString int_part, frac_part;
  for (QChar c : s) {
    if (c == QChar('-') || c == marks.negative) {
      sign = -sign;
    } else if (c == QChar('.') || c == QChar(',') || c == marks.decimal) {
      in_fraction = true;
    } else {
      (in_fraction ? frac_part : int_part).append(c);
    }
  }
  // The fraction is added before the sign is applied, so "-0.5" gives -0.5 even though its integer
  // part is 0.
  return (fraction_part(frac_part) + static_cast<double>(integer_part(int_part))) * sign;
}

// Seventeen significant digits are enough to print any double so that it reads back unchanged.
std::string format_general(double x) { return format_with("%18.17g", x); }

std::string format_fixed(int decimals, double x) {
  // Decimals are held to 0..60, so the built format text is always well formed.
  if (decimals < 0) decimals = 0;
  if (decimals > 60) decimals = 60;
  const std::string f = "%18." + std::to_string(decimals) + "f";
  return format_with(f.c_str(), x);
}

std::string tenths_to_percent_text(std::string_view text) {
  // Text in tenths is shown as a percent held to 0.1..100: "5" gives "0.5", "0" gives "0.1" and
  // "2000" gives "100.0".
  double x = parse_number(text) / 10.0;
  if (x < 0.1) x = 0.1;
  if (x > 100) x = 100;
  return format_fixed(1, x);
}

std::string percent_to_tenths_text(std::string_view text) {
  // The reverse conversion: "12.5" gives "125", "150" gives "1000", and "0.05" becomes 1.0 and so
  // "10".
  double x = parse_number(text);
  // Deliberately 1.0, not 0.1: a too-small force is sent as the panels have always sent it.
  if (x < 0.1) x = 1.0;
  if (x > 100) x = 100;
  // "%.0f" rounds the tenths, so "12.34" becomes 123.4 and is sent as "123".
  return format_fixed(0, x * 10);
}

// --------------------------------------------------------------------------------- texts

std::string field(std::string_view text, char sep, int n) {
  // Fields count from 1, and the last field runs to the end of the text. field("a,,c", ',', 2) and
  // field("a,b", ',', 3) both give "".
  if (n < 1) return {};
  size_t start = 0;
  for (int i = 1; i < n; ++i) {
    const size_t p = text.find(sep, start);
    if (p == std::string_view::npos) return {};
    start = p + 1;
  }
  const size_t end = text.find(sep, start);
  return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// Two passes: runs are folded first, then every byte outside 32..126 is spelled out. "AAAAA\n"
// gives " 5*A #10 ", and four NUL bytes give " 4* #0 ".
std::string printable(std::string_view text) {
  std::string runs;
  runs.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t j = i + 1;
    while (j < text.size() && text[j] == text[i]) ++j;
    const size_t len = j - i;
    // Runs of up to three are copied as they are, since the " N*c" form would be no shorter.
    if (len >= 4) {
      runs += ' ';
      runs += std::to_string(len);
      runs += '*';
      runs += text[i];
    } else {
      runs.append(text.substr(i, len));
    }
    i = j;
  }
  std::string out;
  out.reserve(runs.size() + runs.size() / 4);
  for (char ch : runs) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c > 126) {
      out += " #";
      out += std::to_string(c);
      out += ' ';
    } else {
      out += ch;
    }
  }
  return out;
}

// -------------------------------------------------------------------------- system calls

namespace {
std::string error_text(int code) { return std::to_string(code) + ":" + std::strerror(code); }
}  // namespace

bool log_call_result(bool ok, const std::string& name) {
  if (!ok) {
    // errno is read at once and put back after logging. Writing the log may change it, and the
    // caller may still test it.
    const int code = errno;
    log_output().write("result false error code " + error_text(code) + " from " + name, true, true);
    errno = code;
  }
  return ok;
}

// Here code is itself the error number shown with its system text; errno is only preserved, not
// reported.
int log_call_code(int code, const std::string& name) {
  if (code != 0) {
    const int saved = errno;
    log_output().write("result " + std::to_string(code) + " error code " + error_text(code) + " from " + name,
                       true, true);
    errno = saved;
  }
  return code;
}

bool write_file_atomically(const std::string& path, std::string_view data, std::string* error) {
  const auto fail = [&](int code, int fd, const std::string& temp) {
    if (fd >= 0) ::close(fd);
    if (!temp.empty()) ::unlink(temp.c_str());
    if (error) *error = std::strerror(code);
    return false;
  };
  const size_t slash = path.rfind('/');
  // The folder is needed to flush the rename: "name" gives "." and "/name" gives "/".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // A name of our own beside the target; created with the usual mode so the umask applies.
  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  // O_EXCL never reuses an existing file and O_NOFOLLOW refuses a link at that name. A name that
  // is already taken moves on to the next serial; the loop gives up after 101 tries or at any
  // other error.
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return fail(errno, -1, {});
  }
  struct stat old {};
  // Only an existing regular file lends its permission bits; otherwise the new file keeps 0666
  // less the umask.
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0)
    return fail(errno, fd, temp);
  // A short write continues where it stopped and an interrupted one is retried. A write that moves
  // nothing is reported as a full disk.
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : ENOSPC, fd, temp);
    done += static_cast<size_t>(n);
  }
  // The data reaches the disk before the name points at it, so a crash leaves either the old file
  // or the new one complete.
  if (::fsync(fd) != 0) return fail(errno, fd, temp);
  // The descriptor is gone after close even when close fails, so only the temporary file is
  // removed.
  if (::close(fd) != 0) return fail(errno, -1, temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno, -1, temp);
  // The rename itself reaches the disk with the folder's entry.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // A failed folder flush does not change the result.
  return true;
}

// Linux has no version record to classify; it answers as "any other platform" does.
int windows_class() { return 6; }

std::string read_whole_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("Cannot open file \"" + path + "\". " + std::strerror(errno));
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  // The stream's error state and errno are taken before fclose, which may change errno.
  const bool failed = std::ferror(f);
  const int err = errno;
  std::fclose(f);
  if (failed) throw std::runtime_error("Read error on \"" + path + "\". " + std::strerror(err));
  return data;
}

}  // namespace zel
