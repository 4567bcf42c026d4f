#pragma once
// The one interface behind which each way of reaching the cutter lives, one implementation per
// file: a serial device (serial_transport.h), the LAN packet link (lan_transport.h), a printer
// port written as a file (printer_transport.h) and no port at all (no_transport.h). The link
// (TSerial) owns one and drives it; nothing above the link sees it.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "link/link_result.h"
#include "platform/deadline.h"

namespace zel {

class TLinkHost;

// Line settings in the link's own codes: parity 0 none, 1 odd, 2 even; stop bits 0 one,
// 1 one and a half, 2 two.
struct LineSettings {
  int baud = 9600;
  int parity = 0;
  int data_bits = 8;
  int stop_bits = 0;
  bool no_handshake = false;
};

// What a transport may ask of the link that drives it. Every member is set by the link.
struct TransportHooks {
  std::function<bool()> cancelling;   // the operator cancelled, or the program is closing
  std::function<bool()> link_open;    // the link counts itself open
  std::function<void()> keep_open;    // traffic is under way: the idle close must wait (owner thread)
  std::function<void()> wake_reader;  // bytes arrived by a path of their own: the reader thread looks now
};

class TTransport {
 public:
  virtual ~TTransport() = default;

  // A byte stream both ways that the link's reader thread serves (serial, LAN). A transport
  // that is not duplex only takes what is sent (a printer file) or nothing at all ("none"):
  // the link sends straight through it and every reply is empty.
  virtual bool duplex() const = 0;
  // How failure messages name it: "serial port", "lan port HOST", ...
  virtual std::string describe() const = 0;

  // Opens it. `line` is what the link asks for; a serial device corrects what it cannot do
  // (an unsupported baud becomes 9600). NotOpen, with the system's reason, when it cannot.
  virtual LinkResult open(LineSettings& line) = 0;
  // Closes it. `stop_reader` stops the link's reader thread; the transport calls it at the
  // moment it needs the thread gone (before its descriptor goes, or after its last packet).
  virtual void close(const std::function<void()>& stop_reader) = 0;
  virtual bool is_open() const = 0;

  // The descriptor the reader thread sleeps on; -1 to wake only on its timer or wake_reader.
  virtual int poll_fd() const { return -1; }
  // Up to `max` bytes that have arrived: how many, 0 when none wait, -1 when the device failed
  // or has gone (error_text() tells why). Never waits.
  virtual ssize_t read(char* buffer, size_t max) = 0;
  // Hands `data` to the device, waiting while it is held up (flow control, a packet in flight)
  // but not past `limit`; `written` counts what went. Ok, Timeout (held up too long),
  // Cancelled, DeviceGone or WriteFailed, with the system's text.
  virtual LinkResult write(std::string_view data, const Deadline& limit, size_t& written) = 0;
  // Bytes handed over that the driver still holds; 0 when none or unknown.
  virtual int output_pending() const { return 0; }
  // After the bytes are handed over: waits until the device has them (a LAN packet in flight
  // answered). PacketLost when some never arrived.
  virtual LinkResult wait_delivered() { return {}; }
  // The link's time-out changed (a LAN socket takes it for its own waits).
  virtual void set_timeout(std::chrono::milliseconds) {}
  // True when the connection has been quiet so long that it must be made afresh before the
  // next send (a LAN connection); note_activity restarts that time.
  virtual bool stale() const { return false; }
  virtual void note_activity() {}
  // The system's text for the latest failure.
  virtual std::string error_text() const { return {}; }
  // What the operator can do about the latest failed opening (a device refused for lack of
  // permission or held by another program), in lines; empty when there is nothing to say.
  virtual std::string open_advice() const { return {}; }
  // Whether the line takes XON and XOFF from the device as flow control (and out of the data).
  // Off while the device sends binary records, whose bytes may be those two.
  virtual void set_input_flow_control(bool) {}

  void set_hooks(TransportHooks hooks) { hooks_ = std::move(hooks); }

 protected:
  bool cancelling() const { return hooks_.cancelling && hooks_.cancelling(); }

  TransportHooks hooks_;
};

}  // namespace zel
