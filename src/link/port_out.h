#pragma once
#include <memory>
#include <string>

#include "link/serial.h"

namespace zel {

// The transport a port name stands for:
//   "com1".."com8"      a serial device whose path is kept in the settings,
//   "/..."              a serial device path used as it is,
//   "sim" (and any name a program registered, port_openers.h)  a serial device it makes,
//   "lptN", "lpt:FILE"  a printer port written as a file (/dev/lp(N-1), or FILE),
//   "lan..."            the LAN packet link,
//   "none"              nothing: every operation is accepted and does nothing.
std::unique_ptr<TTransport> make_transport(const std::string& port_name);

// The one link to the cutter, on the transport its port name stands for. The serial and LAN
// kinds try to open at once (is_open tells) and close again when idle; the printer port opens
// its file and keeps it until the link goes.
class TPortOut : public TSerial {
 public:
  TPortOut(const std::string& port_name, int baud, int parity, int data_bits, int stop_bits, int buffer_size,
           bool no_hardware_handshake, TLinkHost* host = nullptr);
};

}  // namespace zel
