/*
 * Records link events in a process-wide list guarded by a mutex, and writes them out as
 * tab-separated text. stash_event filters each event by the enable flag and the bit mask, then
 * creates the list on the first event it accepts. write_stash formats the list under the lock and
 * writes the file outside it. It then drops only the records it wrote. dump_stash wraps this in
 * the save dialog. Two helpers measure the span between two steady_clock moments.
 */
#include "base/stash.h"

#include <QDir>
#include <QString>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/dialogs.h"
#include "base/utils.h"

namespace zel {

std::atomic<bool> stash_enabled{false};
std::atomic<uint64_t> stash_mask{stash_default_mask};

namespace {

// Indexed by StashCode value, so the order must match the enum. Codes 36 to 39 pass the mask test
// but get "" as their name.
constexpr std::array<const char*, 36> kNames = {
    "STReadStart",     "STReadComplete",  "STReadError",     "STWriteStart",    "STWriteComplete",
    "STWriteError",    "STInputFull",     "STOutputFull",    "STGetByteInput",  "STGetByteOutput",
    "STPutByteInput",  "STPutByteOutput", "STGetAllInput",   "STGetAllOutput",  "STWriteEvent",
    "STReadEvent",     "STSendRec",       "STAck",           "STOpenError",     "STTXModem",
    "STWaitNAK",       "STTXrec",         "STWaitResp",      "STWriteCntError", "STEmptyBuffer",
    "STLanTimer",      "STArcReady",      "STIncoming",      "STNak",           "STResendTimeOut",
    "STReceiveMore",   "STReadTimeout",   "STCRCError",      "STCRCGood",       "STInputQueue",
    "STDuplicateRecord"};

constexpr const char* kHeader = "When (seconds)\tWhat              \tHowmany\tString\r\n";

// The list exists only between the first recorded event and the next dump or free.
std::mutex g_lock;
// Stays null until the first event, so stash_has_records never sees an empty list.
std::unique_ptr<std::vector<TStash>> g_list;

// stash_max_code (39) keeps the shift below 64. With the default mask, code 11 finds bit 11 clear
// and is skipped.
bool in_mask(int code) {
  return code >= 0 && code <= stash_max_code && ((stash_mask.load(std::memory_order_relaxed) >> code) & 1u);
}

}  // namespace

bool stash_wants(int code) { return stash_enabled.load(std::memory_order_relaxed) && in_mask(code); }

void stash_event(int code, int32_t count, const std::string& text) {
  if (!stash_enabled.load(std::memory_order_relaxed)) return;
  if (!in_mask(code)) return;
  // The timestamp is taken before the lock, so waiting for the lock does not delay it.
  TStash rec{std::chrono::steady_clock::now().time_since_epoch().count(), code, count, text};
  std::lock_guard lock(g_lock);
  if (!g_list) g_list = std::make_unique<std::vector<TStash>>();
  g_list->push_back(std::move(rec));
}

const char* stash_code_name(int code) {
  // Any code outside 0..35 gets "", so the written file still has all four columns.
  return code >= 0 && code < int(kNames.size()) ? kNames[size_t(code)] : "";
}

void free_stash() {
  std::lock_guard lock(g_lock);
  g_list.reset();
}

bool stash_has_records() {
  std::lock_guard lock(g_lock);
  return g_list != nullptr;
}

std::vector<TStash> stash_records() {
  std::lock_guard lock(g_lock);
  // A copy is returned, so the caller never holds the lock while reading.
  return g_list ? *g_list : std::vector<TStash>{};
}

bool write_stash(const std::string& path, std::string* error) {
  std::string out = kHeader;
  size_t written = 0;
  {
    std::lock_guard lock(g_lock);
    // With no list, nothing is written and `error` is left untouched.
    if (!g_list) return false;
    for (const TStash& r : *g_list) {
      // Ticks divided by ticks per second give seconds. For example, with a nanosecond period,
      // 2500000000 ticks become 2.5.
      out += format_general(double(r.when) / stash_ticks_per_second);
      out += '\t';
      out += stash_code_name(r.code);
      out += '\t';
      out += std::to_string(r.count);
      out += '\t';
      out += printable(r.text);
      out += "\r\n";
    }
    // The count is kept so that only these records are dropped after the write.
    written = g_list->size();
  }
  // The file is written outside the lock so the reader thread is never held up by the disk.
  if (!write_file_atomically(path, out, error)) return false;
  // Only what reached the file is freed; anything recorded meanwhile waits for the next dump.
  std::lock_guard lock(g_lock);
  if (g_list) {
    // The list may have grown, or been freed by free_stash, while the file was being written.
    if (g_list->size() <= written)
      g_list.reset();
    else
      g_list->erase(g_list->begin(), g_list->begin() + std::ptrdiff_t(written));
  }
  return true;
}

std::string dump_stash(const std::string& folder) {
  if (!stash_has_records()) return {};
  // Recording stays off afterwards, even if the operator cancels.
  stash_enabled = false;
  const QString offered = QDir(QString::fromStdString(folder)).filePath("stashdata.xls");
  const QString chosen =
      dialogs().save_file("Dump Stash", offered, "Spreadsheet text (*.xls);;All files (*)");
  if (chosen.isEmpty()) return {};
  const std::string path = chosen.toStdString();
  std::string reason;
  if (!write_stash(path, &reason)) {
    dialogs().message("Could not write " + chosen + ": " + QString::fromLocal8Bit(reason.c_str()), "Dump Stash",
                      Dialogs::Kind::Error);
    return {};
  }
  return path;
}

std::chrono::steady_clock::duration SpanOfNowAndThen(std::chrono::steady_clock::time_point a,
                                                     std::chrono::steady_clock::time_point b) {
  // The larger moment comes first, so the duration is never negative.
  return b >= a ? b - a : a - b;
}

double SpanOfNowAndThenMs(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(SpanOfNowAndThen(a, b)).count();
}

}  // namespace zel
