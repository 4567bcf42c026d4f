#pragma once
// Dumping a block of the cutter's memory into a text file: the start command, the records the
// cutter streams back, and the file of two words per line that a spreadsheet opens.
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

class TPortOut;

// The start address as the window reads it: lower-cased, each character worth its place in
// "0123456789abcdef" (any other character 0), kept to 32 bits.
uint32_t parse_dump_address(std::string_view text);
// Eight upper-case hexadecimal digits.
std::string dump_address_text(uint32_t address);
// The word count rounded up to a multiple of 4; nothing for text that is no whole number from 1
// to max_dump_words.
inline constexpr int64_t max_dump_words = 0x7FFFFFFC;
std::optional<int64_t> dump_word_count(std::string_view text);
// ESC ".cdump_mem;" address ";" words ":", both in decimal.
std::string dump_command(uint32_t address, int64_t words);

// One record on the wire: four 32-bit words, least significant byte first, and two end bytes
// of which the last is a line feed.
inline constexpr int dump_record_size = 18;
// The file's two lines for one record: word 0, tab, word 1, CR LF, word 2, tab, word 3, CR LF;
// each word a signed 32-bit decimal.
std::string dump_record_lines(const unsigned char* record);

// Cuts the dump's byte stream into records. A record whose last byte is no line feed is out of
// step: it keeps what it took, and the stream is taken up again after the next line feed.
class DumpRecordCutter {
 public:
  // True when `b` completes a record; record() then holds it.
  bool take(unsigned char b);
  const unsigned char* record() const { return record_; }
  // Records that did not end in a line feed.
  int64_t resynchronised() const { return resynchronised_; }

 private:
  unsigned char record_[dump_record_size] = {};
  int filled_ = 0;
  bool seeking_line_feed_ = false;
  int64_t resynchronised_ = 0;
};

// The file offered when the operator picks where the dump goes.
std::string default_dump_file();

class MemoryDump {
 public:
  enum class Outcome { complete, timed_out, stopped, gone };

  // How long the receive queue may stay empty before the dump gives up.
  std::chrono::milliseconds silence_limit{5000};
  // Asked while waiting and between chunks: true ends the dump (the window closed, the
  // program is closing, the link went away).
  std::function<bool()> stop;
  // Called once the command is about to go: whatever shows received text must stop taking it.
  std::function<void()> before_send;
  // After every 4096 words (and at the end): words done, the total, and the time so far.
  std::function<void(int64_t done, int64_t total, std::chrono::steady_clock::duration elapsed)> progress;

  // Empties the link's input, sends the command and writes each record to `file` as it comes.
  // The records received before a time-out or a stop stay in the file.
  Outcome run(TPortOut& link, uint32_t address, int64_t words, std::ostream& file);

  int64_t words_left() const { return words_left_; }
  int64_t records() const { return records_; }
  int64_t resynchronised() const { return resynchronised_; }

  // "timeout receiving characters.  Words left " + n
  static std::string timeout_text(int64_t words_left);
  static std::string stopped_text(int64_t words_left);
  // The cutter hung up or failed under the dump: "the cutter is gone from the line (DeviceGone).  Words left " + n
  static std::string gone_text(int64_t words_left);
  static const char* const complete_text;  // "dump complete"
  static const char* const progress_caption;  // "Receiving Memory data from Engraver"

 private:
  int64_t words_left_ = 0;
  int64_t records_ = 0;
  int64_t resynchronised_ = 0;
};

}  // namespace zel
