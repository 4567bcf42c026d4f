#include "panels/memory_dump.h"

#include <cstdio>
#include <ostream>

#include "base/option.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/catalogue.h"
#include "panels/diagnostics_commands.h"
#include "platform/deadline.h"
#include "platform/event_pump.h"

namespace zel {

using namespace std::chrono_literals;

uint32_t parse_dump_address(std::string_view text) {
  static constexpr std::string_view digits = "0123456789abcdef";
  uint32_t address = 0;
  for (char c : text) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const size_t value = digits.find(lower);
    address = address * 16u + (value == std::string_view::npos ? 0u : static_cast<uint32_t>(value));
  }
  return address;
}

std::string dump_address_text(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", address);
  return text;
}

std::optional<int64_t> dump_word_count(std::string_view text) {
  const auto n = whole_number(text);
  if (!n || *n < 1 || *n > max_dump_words) return std::nullopt;
  return (static_cast<int64_t>(*n) + 3) / 4 * 4;
}

std::string dump_command(uint32_t address, int64_t words) {
  return device_command("dump_mem", {std::to_string(address), std::to_string(words)});
}

std::string dump_record_lines(const unsigned char* record) {
  int32_t w[4];
  for (int k = 0; k < 4; ++k) {
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = (v << 8) | record[4 * k + b];
    w[k] = static_cast<int32_t>(v);
  }
  return std::to_string(w[0]) + "\t" + std::to_string(w[1]) + "\r\n" + std::to_string(w[2]) + "\t" +
         std::to_string(w[3]) + "\r\n";
}

bool DumpRecordCutter::take(unsigned char b) {
  if (seeking_line_feed_) {
    if (b != '\n') return false;
    seeking_line_feed_ = false;
    return true;
  }
  record_[filled_++] = b;
  if (filled_ < dump_record_size) return false;
  filled_ = 0;
  if (b == '\n') return true;
  ++resynchronised_;
  seeking_line_feed_ = true;
  return false;
}

std::string default_dump_file() { return program_settings().directory.toStdString() + "memdump.xls"; }

const char* const MemoryDump::complete_text = "dump complete";
const char* const MemoryDump::progress_caption = "Receiving Memory data from Engraver";

std::string MemoryDump::timeout_text(int64_t words_left) {
  return "timeout receiving characters.  Words left " + std::to_string(words_left);
}

std::string MemoryDump::stopped_text(int64_t words_left) {
  return "dump stopped.  Words left " + std::to_string(words_left);
}

std::string MemoryDump::gone_text(int64_t words_left) {
  return "the cutter is gone from the line (DeviceGone).  Words left " + std::to_string(words_left);
}

namespace {

// Bytes from the link's receive queue, taken a chunk at a time. The wait for the next byte
// sleeps on the queue and keeps the message loop going; the deadline starts again with every
// chunk, so the dump gives up after a silence, however long the whole dump takes.
class QueueReader {
 public:
  static constexpr int timed_out = -1, stopped = -2, gone = -3;

  QueueReader(TPortOut& link, std::chrono::milliseconds silence, const std::function<bool()>& stop)
      : link_(link), silence_(silence), stop_(stop) {}

  int next() {
    if (pos_ < len_) return static_cast<unsigned char>(buf_[pos_++]);
    for (;;) {
      if (should_stop()) return stopped;
      len_ = take_received(link_, buf_, static_cast<int>(sizeof buf_));
      pos_ = 0;
      if (len_ > 0) {
        silence_.restart();
        // A steady stream still lets clicks through, a few times a second.
        if (since_pump_.expired()) {
          pump_events();
          since_pump_.restart();
        }
        return static_cast<unsigned char>(buf_[pos_++]);
      }
      // Nothing more can come from a device that hung up: no need to wait out the silence.
      if (link_.device_gone() || !link_.is_open()) return gone;
      if (silence_.expired()) return timed_out;
      wait_received(link_, silence_.slice(20ms));
      pump_events();
      since_pump_.restart();
    }
  }

 private:
  bool should_stop() const {
    if (link_.cancelling()) return true;
    if (link_.host() && link_.host()->link() != &link_) return true;
    return stop_ && stop_();
  }

  TPortOut& link_;
  Deadline silence_;
  Deadline since_pump_{20ms};
  const std::function<bool()>& stop_;
  char buf_[4096];
  int pos_ = 0;
  int len_ = 0;
};

MemoryDump::Outcome ended(int reader_code) {
  if (reader_code == QueueReader::timed_out) return MemoryDump::Outcome::timed_out;
  if (reader_code == QueueReader::gone) return MemoryDump::Outcome::gone;
  return MemoryDump::Outcome::stopped;
}

}  // namespace

MemoryDump::Outcome MemoryDump::run(TPortOut& link, uint32_t address, int64_t words, std::ostream& file) {
  TSerial::BusyScope busy(link);  // neither the idle close nor a port change frees it under us
  const int64_t total = words;
  words_left_ = words;
  records_ = 0;
  resynchronised_ = 0;
  const auto start = std::chrono::steady_clock::now();

  link.ensure_open();
  TSerial::BinaryInputScope binary(link);  // a memory word may hold the XON or XOFF byte
  link.flush_input();
  if (before_send) before_send();
  link.set_terminal_mode(false);
  diag_send(link, dump_command(address, words));
  if (!link.is_open() || link.device_gone()) return Outcome::gone;  // nothing can come

  QueueReader reader(link, silence_limit, stop);
  DumpRecordCutter cutter;
  while (words_left_ > 0) {
    const int b = reader.next();
    if (b < 0) return ended(b);
    const bool whole = cutter.take(static_cast<unsigned char>(b));
    resynchronised_ = cutter.resynchronised();
    if (!whole) continue;
    file << dump_record_lines(cutter.record());
    ++records_;
    words_left_ -= 4;
    if (words_left_ % 4096 == 0 && progress) progress(total - words_left_, total, std::chrono::steady_clock::now() - start);
  }
  file.flush();
  return Outcome::complete;
}

}  // namespace zel
