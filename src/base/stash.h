#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// Event codes of the link recorder (the "What" column of the dump).
enum StashCode : int {
  STReadStart = 0, STReadComplete, STReadError, STWriteStart, STWriteComplete, STWriteError,
  STInputFull, STOutputFull, STGetByteInput, STGetByteOutput, STPutByteInput, STPutByteOutput,
  STGetAllInput, STGetAllOutput, STWriteEvent, STReadEvent, STSendRec, STAck, STOpenError,
  STTXModem, STWaitNAK, STTXrec, STWaitResp, STWriteCntError, STEmptyBuffer, STLanTimer,
  STArcReady, STIncoming, STNak, STResendTimeOut, STReceiveMore, STReadTimeout, STCRCError,
  STCRCGood, STInputQueue, STDuplicateRecord
};

// Codes above this are never recorded.
constexpr int stash_max_code = 39;

// Follows the main window's "Do Stash" check mark; while false, recording costs one test.
extern std::atomic<bool> stash_enabled;

// Bit n set: code n is recorded. Bit 1 also decides whether read bytes are kept as the text of
// STReadComplete, bit 3 whether written bytes are kept for STWriteStart (callers ask stash_wants).
extern std::atomic<uint64_t> stash_mask;
// Everything from 0 to 35 except the per-byte transmit put (11), the write count error (23) and
// the LAN timer tick (25), which would drown the rest.
constexpr uint64_t stash_default_mask = 0x0FFD7FF7FFull;

// One recorded event. `when` counts steady_clock ticks (stash_ticks_per_second per second).
struct TStash {
  int64_t when = 0;
  int code = 0;
  int32_t count = 0;
  std::string text;
};
constexpr double stash_ticks_per_second =
    double(std::chrono::steady_clock::period::den) / double(std::chrono::steady_clock::period::num);

// Records one link event; called from the window thread and the link's reader thread.
void stash_event(int code, int32_t count, const std::string& text = {});

// True when the code is recorded (enabled and in the mask); lets callers skip building texts.
bool stash_wants(int code);

// The "What" name of a code, or "" for a code without one.
const char* stash_code_name(int code);

// Drops every record; the next event starts a new list.
void free_stash();

// True while records are held (a dump would write a file).
bool stash_has_records();
// A copy of the records in order (for inspection; the dump does not need it).
std::vector<TStash> stash_records();

// Writes every record to `path` as tab-separated lines and frees them. The file is replaced
// in one step (see write_file_atomically), so a failed write leaves an older dump whole.
// Returns false, keeping the records, when there are none or the file cannot be written (the
// system's reason then in `error`, when given).
bool write_stash(const std::string& path, std::string* error = nullptr);

// The "Dump Stash" command: with records present, stops recording, offers
// `folder`/stashdata.xls in the save dialog and writes the chosen file. Returns the path written,
// or "" when there was nothing to dump, the operator cancelled or the file could not be written
// (which the operator is told, with the reason).
std::string dump_stash(const std::string& folder);

// |b - a|; the span between two moments whichever comes first.
std::chrono::steady_clock::duration SpanOfNowAndThen(std::chrono::steady_clock::time_point a,
                                                     std::chrono::steady_clock::time_point b);
// The same span in milliseconds (with fractions).
double SpanOfNowAndThenMs(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b);

}  // namespace zel
