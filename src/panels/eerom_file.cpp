/*
 * Saves the cutter's non-volatile cells to a text file and writes such a file back, one cell per
 * exchange through CutterLine. eerom_text and parse_eerom_text convert between cell values and the
 * file's text, using read_entry to step through hexadecimal entries. save_eerom reads every cell
 * before it writes the file, so a failed read leaves the file untouched. restore_eerom parses the
 * whole file before it opens the link, so a bad file never reaches the cutter. Both retry each
 * cell, check for cancellation before and after the retries, and report progress as the fraction
 * of cells done.
 */
#include "panels/eerom_file.h"

#include <cstdio>
#include <stdexcept>

#include "base/utils.h"
#include "panels/catalogue.h"

namespace zel {

namespace {

constexpr int kReplyLimit = 80;
// Each cell's read or write is tried at most this many times before the operation fails.
constexpr int kTries = 3;
const char* const kNoLink = "No link to the cutter could be opened";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool line_end(char c) { return c == '\r' || c == '\n'; }

// One entry from `pos`: the run of hex digits, then the run of line ends. A reader that runs
// past the end stays at the last character. `digits` is how many there were; the value is
// nothing when it does not fit a cell.
struct Entry {
  size_t digits = 0;
  std::optional<unsigned> value;
};
// Once v passes 0xFF no further digits are added, so it cannot overflow. For example, "1FF" gives
// 1, then 0x1F, then 0x1FF, and the value is left empty.
Entry read_entry(std::string_view t, size_t& pos) {
  Entry e;
  unsigned v = 0;
  while (pos < t.size() && hex_value(t[pos]) >= 0) {
    if (v <= 0xFF) v = v * 16 + static_cast<unsigned>(hex_value(t[pos]));
    ++pos;
    ++e.digits;
  }
  while (pos < t.size() && line_end(t[pos])) ++pos;
  // Clamping to the last character lets the caller test "pos == size - 1" to see whether the whole
  // text was consumed.
  if (pos >= t.size()) pos = t.size() - 1;
  if (v <= 0xFF) e.value = v;
  return e;
}

std::string cell_name(int i) { return "Cell " + std::to_string(i) + " (address " + std::to_string(eerom_address(i)) + ")"; }

OperationResult failed(OperationResult r, std::string message, std::string detail = {}) {
  r.outcome = OperationResult::Outcome::failed;
  r.message = std::move(message);
  r.detail = std::move(detail);
  return r;
}

OperationResult cancelled(OperationResult r) {
  r.outcome = OperationResult::Outcome::cancelled;
  r.message = "Cancelled";
  return r;
}

}  // namespace

// Each cell takes four bytes, for example 10 gives "0A\n\r". The eight-byte buffer holds these
// four characters and the terminating NUL.
std::string eerom_text(const std::vector<uint8_t>& cells) {
  std::string t;
  t.reserve(cells.size() * 4);
  char entry[8];
  for (uint8_t c : cells) {
    std::snprintf(entry, sizeof entry, "%02X\n\r", c);
    t += entry;
  }
  return t;
}

std::optional<std::vector<uint8_t>> parse_eerom_text(std::string_view text, std::string* why) {
  auto reject = [why](std::string reason) -> std::optional<std::vector<uint8_t>> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  // Fewer than four bytes cannot hold even one entry.
  if (text.size() < 4) return reject("the file holds " + std::to_string(text.size()) + " bytes");
  std::vector<uint8_t> cells;
  cells.reserve(eerom_cells);
  size_t pos = 0;
  // The first 2047 entries are read loosely, with any number of digits and line ends, as long as
  // the value fits a cell.
  for (int i = 0; i < eerom_cells - 1; ++i) {
    const Entry e = read_entry(text, pos);
    if (e.digits == 0) return reject("entry " + std::to_string(i) + " holds no hexadecimal digits");
    if (!e.value) return reject("entry " + std::to_string(i) + " does not fit a cell");
    cells.push_back(static_cast<uint8_t>(*e.value));
  }
  // What remains must be exactly the last entry: two digits and two line-end characters.
  const std::string_view rest = text.substr(pos);
  // Only the last entry is held to the exact two digits and two line ends.
  if (rest.size() != 4 || hex_value(rest[0]) < 0 || hex_value(rest[1]) < 0 || !line_end(rest[2]) || !line_end(rest[3]))
    return reject("the text after entry 2046 is not one entry of two digits and two line ends");
  const Entry last = read_entry(text, pos);
  // After the last entry, read_entry leaves pos clamped at size - 1 only when nothing follows it.
  if (pos != text.size() - 1 || !last.value) return reject("the last entry does not end the file");
  cells.push_back(static_cast<uint8_t>(*last.value));
  return cells;
}

OperationResult save_eerom(TVariableAccess& access, const std::string& path, OperationProgress& progress) {
  OperationResult r;
  r.path = path;
  CutterLine line(access);
  ShownProgress shown(progress, EeromTexts::kSaveCaption);
  if (!line.available()) return failed(r, kNoLink);

  std::vector<uint8_t> cells;
  cells.reserve(eerom_cells);
  for (int i = 0; i < eerom_cells; ++i) {
    // The fraction is cells done out of 2048, so cell 1024 shows 0.5.
    const double f = static_cast<double>(i) / eerom_cells;
    shown.set(f);
    if (progress.cancel_requested() || line.cancelling()) return cancelled(r);
    std::optional<long> value;
    // Retries stop as soon as a value arrives or a cancel is seen.
    for (int t = 0; t < kTries && !value && !line.cancelling(); ++t) {
      const auto a = line.exchange(device_command("d", {"0", std::to_string(eerom_address(i))}), kReplyLimit);
      const auto n = whole_number(a.reply);
      if (a.answered && n && *n >= 0 && *n <= 0xFF) value = n;
    }
    // A cancel during the retries is reported as a cancel, not as an unreadable cell.
    if (line.cancelling()) return cancelled(r);
    // A cell that cannot be read must never reach the file as some value: the file would restore it.
    if (!value)
      return failed(r, cell_name(i) + " could not be read (" + (line.failure().empty() ? "not a value 0 to 255" : line.failure()) +
                           "); " + path + " was not changed");
    cells.push_back(static_cast<uint8_t>(*value));
  }
  progress.set_progress(1, std::chrono::seconds(0));
  std::string error;
  // The file is written whole or not at all, so an earlier failure leaves the old file as it was.
  if (!write_file_atomically(path, eerom_text(cells), error)) return failed(r, error);
  return r;
}

OperationResult restore_eerom(TVariableAccess& access, const std::string& path, OperationProgress& progress) {
  OperationResult r;
  r.path = path;
  std::string text;
  try {
    // A file that cannot be read is reported as kCannotFind, with the exception's text as the
    // detail.
    text = read_whole_file(path);
  } catch (const std::exception& e) {
    return failed(r, EeromTexts::kCannotFind, e.what());
  }
  std::string why;
  const auto cells = parse_eerom_text(text, &why);
  // The file is checked before the link is touched, so a malformed file writes no cell.
  if (!cells) return failed(r, EeromTexts::kNotInFormat, why);

  CutterLine line(access);
  if (!line.available()) return failed(r, kNoLink);
  ShownProgress shown(progress, EeromTexts::kRestoreCaption);
  for (int i = 0; i < eerom_cells; ++i) {
    const double f = static_cast<double>(i) / eerom_cells;
    shown.set(f);
    if (progress.cancel_requested() || line.cancelling()) return cancelled(r);
    const std::string command =
        device_command("w", {"0", std::to_string(eerom_address(i)), std::to_string((*cells)[static_cast<size_t>(i)])});
    bool answered = false;
    for (int t = 0; t < kTries && !answered && !line.cancelling(); ++t) answered = line.exchange(command, kReplyLimit).answered;
    if (line.cancelling()) return cancelled(r);
    if (!answered) {
      // Tells how far the cutter got, for example a failure at cell 5 reports "cells 0 to 4 were
      // written".
      std::string done = i == 0 ? "no cell was written" : "cells 0 to " + std::to_string(i - 1) + " were written";
      return failed(r, cell_name(i) + " could not be written (" + line.failure() + "); " + done);
    }
  }
  progress.set_progress(1, std::chrono::seconds(0));
  r.message = EeromTexts::kRestored;
  return r;
}

}  // namespace zel
