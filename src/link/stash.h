#pragma once
#include <atomic>
#include <cstdint>
#include <string>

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

// Follows the main window's "Do Stash" check mark; while false, recording costs one test.
extern std::atomic<bool> stash_enabled;

// Records one link event; called from the window thread and the link's reader thread.
void stash_event(int code, int32_t count, const std::string& text = {});

// True when the code is recorded (enabled and in the mask); lets callers skip building texts.
bool stash_wants(int code);

}  // namespace zel
