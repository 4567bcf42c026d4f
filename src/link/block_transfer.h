#pragma once
// Moving a whole file image to the cutter in checked 128-byte blocks (XMODEM with the 8-bit
// checksum): the firmware loader's protocol.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "link/link_result.h"

namespace zel {

class TSerial;

// How the operator is told the transfer ended: "Success", "No Nak Received" (NoReceiver),
// "Device gone" (DeviceGone), "Port not open" (NotOpen) or "No Ack at EOF" (every other failure).
const char* block_result_text(const LinkResult& result);

namespace xmodem {
constexpr uint8_t SOH = 0x01;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;
constexpr char Fill = '~';
constexpr int DataSize = 128;
constexpr int FrameSize = DataSize + 4;
constexpr int Attempts = 10;
constexpr int CancelBytes = 132;
}  // namespace xmodem

// One frame: SOH, the low 8 bits of `block_number`, their complement, 128 bytes of `data` from
// `read_pos` (0-based; advanced past what was taken, "~" once the data runs out) and the sum of
// those 128 bytes. `filled` tells whether any fill byte went in.
std::string block_frame(uint32_t block_number, std::string_view data, size_t& read_pos, bool& filled);

// The window showing the transfer (the main transmit progress window in the desktop program).
class BlockProgress {
 public:
  virtual ~BlockProgress() = default;
  virtual void set_progress(double fraction) = 0;
  virtual void set_caption(const std::string& caption) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
};

// What the transfer touches besides the link; every member may be left empty.
struct BlockTransferHooks {
  BlockProgress* progress = nullptr;
  // The device list's refresh timer, stopped for the whole transfer and started again after;
  // unset, the program's one list (usb_list).
  std::function<void()> stop_device_refresh;
  std::function<void()> start_device_refresh;
  // How long the receiver may take to answer a block.
  std::chrono::milliseconds block_timeout{5000};
};

// Sends `data` to a receiver waiting on `link`. The link must be set up by the caller
// (terminal mode and logs off, time-out, baud rate); the operation waits up to 5 s for the
// receiver's first NAK, sends every block up to ten times, and ends with EOT twice, or 132 CAN
// bytes when a block is refused ten times. Cancel or shutdown stops it at once with no further
// bytes. Runs on the link's owner thread, keeping the message loop going while it waits.
// Ok; NoReceiver (no NAK within 5 s); Refused (a block refused ten times); Timeout (no answer
// to a block within its time-out); WriteFailed (empty data, or the line refused the bytes);
// DeviceGone; Cancelled.
LinkResult send_block_file(TSerial& link, const std::string& data, const std::string& caption,
                           const BlockTransferHooks& hooks = {});

}  // namespace zel
