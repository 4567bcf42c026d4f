#pragma once
#include <cstdint>
#include <string>
#include <utility>

namespace zel {

// How an operation on the link ended. The list is closed: every way in which the link, its
// transports and the block transfer can fail is one of these.
enum class Outcome : uint8_t {
  Ok,           // done; for an exchange, the reply ended with CR
  Timeout,      // nothing (more) came within the time-out
  TooLong,      // the reply reached its maximum length before a CR
  DeviceGone,   // the device hung up or failed in the middle (unplugged, pseudo-terminal closed)
  NotOpen,      // the port is not open and could not be opened
  Cancelled,    // the operator cancelled, or the program is closing
  PacketLost,   // a LAN packet was given up after its last resend: its bytes never arrived
  WriteFailed,  // the device refused bytes it should have taken (a printer file that is full)
  NoReceiver,   // block transfer: the receiver never asked for the first block
  Refused,      // block transfer: the receiver refused a block at every attempt
};

// The outcome's own name ("Ok", "Timeout", "DeviceGone", ...).
const char* outcome_name(Outcome outcome);
// How a reply ended, as the exchange log and zelctl name it: "CRReceived" for Ok,
// "TooManyChars" for TooLong, the outcome's own name otherwise.
const char* reply_ending_name(Outcome outcome);

// The one result of an operation on the link: the outcome, the reply line of an exchange (what
// arrived before a failure, too) and the operating system's text for the failure where there
// is one ("5 Input/output error", "Connection refused").
struct LinkResult {
  Outcome outcome = Outcome::Ok;
  std::string reply;
  std::string os_error;

  bool ok() const { return outcome == Outcome::Ok; }
  // A failure the error counters count: anything but Ok, and not the operator's own cancel.
  bool failed() const { return outcome != Outcome::Ok && outcome != Outcome::Cancelled; }

  static LinkResult failure(Outcome outcome, std::string os_error = {}) {
    return LinkResult{outcome, {}, std::move(os_error)};
  }
};

}  // namespace zel
