/*
 * Chooses the transport a port name stands for and builds the cutter link on it. Names are tested
 * in order: "none" exactly, then the prefixes "lpt" and "lan" in any case, and everything else
 * becomes a serial transport. A serial transport gets a function rather than a path, so "comN", a
 * registered opener or the plain name is resolved again at each opening.
 */
#include "link/port_out.h"

#include <cctype>

#include "base/option.h"
#include "link/lan_transport.h"
#include "link/no_transport.h"
#include "link/port_openers.h"
#include "link/printer_transport.h"
#include "link/serial_transport.h"

namespace zel {

namespace {

// Only `s` is lowered, so `prefix` must be lower case; "LAN2" matches "lan", and a shorter `s`
// fails.
bool starts_with_nocase(const std::string& s, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// n for "com1".."com8", else 0.
int com_number(const std::string& name) {
  // "com9" or "com10" give 0, so such names fall through to the opener and plain-path cases.
  if (name.size() != 4 || !starts_with_nocase(name, "com")) return 0;
  const char d = name[3];
  return d >= '1' && d <= '8' ? d - '0' : 0;
}

// The device a serial port name stands for, looked up at each opening.
std::string device_path(const std::string& port_name) {
  if (const int n = com_number(port_name)) return program_settings().com_device(n).toStdString();
  if (has_port_opener(port_name)) return open_registered_port(port_name);
  return port_name;
}

}  // namespace

std::unique_ptr<TTransport> make_transport(const std::string& port_name) {
  if (port_name == "none") return std::make_unique<TNoTransport>();
  if (starts_with_nocase(port_name, "lpt")) return std::make_unique<TPrinterTransport>(port_name);
  if (starts_with_nocase(port_name, "lan")) return std::make_unique<TLanTransport>(port_name);
  return std::make_unique<TSerialTransport>(port_name, [port_name] { return device_path(port_name); });
}

TPortOut::TPortOut(const std::string& port_name, int baud, int parity, int data_bits, int stop_bits, int buffer_size,
                   bool no_hardware_handshake, TLinkHost* host)
    : TSerial(make_transport(port_name), port_name, baud, parity, data_bits, stop_bits, buffer_size,
              no_hardware_handshake, host) {
  // set_timeout goes through ensure_open, which opens a duplex port and starts its idle timer;
  // ensure_open skips non-duplex transports, so those are opened directly.
  if (transport().duplex()) set_timeout(std::chrono::milliseconds(5000));
  else open_port();
}

}  // namespace zel
