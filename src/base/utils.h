#pragma once
#include <QString>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/units.h"

namespace zel {

// CRC-16/ARC (poly 0xA001 reflected, init 0, no final xor) of the LAN packets and block transfer.
class Tcrc {
 public:
  Tcrc();
  uint16_t crc_byte(uint16_t crc, uint8_t b) const;
  uint16_t crc_buffer(const void* data, size_t n);
  uint16_t last() const { return last_; }
  bool self_test_ok() const { return self_test_ok_; }

 private:
  uint16_t table_[256];
  uint16_t last_ = 0;
  bool self_test_ok_ = false;
};
Tcrc& crc_instance();

// "hh:mm:ss[.f]" -> fraction of a day; time_text_ms gives the same as milliseconds.
double time_text(std::string_view text);
std::chrono::milliseconds time_text_ms(std::string_view text);

// Lenient: "." "," or the locale's mark start the fraction; "-" flips the sign each time.
double parse_number(std::string_view text);
inline double parse_number(const QString& text) { return parse_number(text.toStdString()); }

std::string format_general(double x);          // "%18.17g", blanks trimmed
std::string format_fixed(int decimals, double x);  // "%18.<d>f", blanks trimmed

std::string tenths_to_percent_text(std::string_view text);
std::string percent_to_tenths_text(std::string_view text);

// n-th field (from 1) of text separated by sep; "" when there is none.
std::string field(std::string_view text, char sep, int n);

// Runs of 4+ equal characters become " N*c"; bytes <32 or >126 become " #code ".
std::string printable(std::string_view text);

// Log a failed system call: errno and strerror stand in for the system's error.
bool log_call_result(bool ok, const std::string& name);
int log_call_code(int code, const std::string& name);

// The whole file as bytes; throws std::runtime_error naming the file and the system's reason.
std::string read_whole_file(const std::string& path);

// Replaces `path` with `data` in one step: written to a new file in the same folder, flushed
// to the disk and renamed over the old one, so a failure (disk full, folder not writable)
// leaves the previous file whole. The file keeps the mode of the one it replaces. Returns
// false with the system's reason in `error` (when given); nothing is left behind then.
bool write_file_atomically(const std::string& path, std::string_view data, std::string* error = nullptr);

// The platform class of the original version table; on Linux a fixed class (see utils.cpp).
int windows_class();

}  // namespace zel
