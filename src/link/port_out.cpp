#include "link/port_out.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "link/link_host.h"
#include "shell/option.h"
#include "sim/builtin.h"

namespace zel {

namespace {

bool starts_with_nocase(const std::string& s, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// n for "com1".."com8", else 0.
int com_number(const std::string& name) {
  if (name.size() != 4 || !starts_with_nocase(name, "com")) return 0;
  const char d = name[3];
  return d >= '1' && d <= '8' ? d - '0' : 0;
}

}  // namespace

TPortOut::Transport TPortOut::transport_for(const std::string& port_name) {
  if (port_name == "none") return Transport::None;
  if (starts_with_nocase(port_name, "lpt")) return Transport::Printer;
  if (starts_with_nocase(port_name, "lan")) return Transport::Lan;
  return Transport::Serial;
}

std::string TPortOut::printer_path(const std::string& port_name) {
  if (!starts_with_nocase(port_name, "lpt")) return {};
  const std::string rest = port_name.substr(3);
  if (!rest.empty() && rest[0] == ':') return rest.substr(1);
  if (!rest.empty() && std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int n = std::stoi(rest);
    if (n >= 1) return "/dev/lp" + std::to_string(n - 1);
  }
  return {};
}

TPortOut::TPortOut(const std::string& port_name, int baud, int parity, int data_bits, int stop_bits, int buffer_size,
                   bool no_hardware_handshake, TLinkHost* host)
    : TSerial(port_name, baud, parity, data_bits, stop_bits, buffer_size, no_hardware_handshake, host),
      last_activity(std::chrono::steady_clock::now()),
      transport_(transport_for(port_name)) {
  if (transport_ == Transport::Printer) {
    is_lpt = true;
    const std::string path = printer_path(port_name);
    if (!path.empty()) {
      file_stream_ = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::out | std::ios::trunc);
      if (!*file_stream_) file_stream_.reset();
    }
    is_open = file_stream_ != nullptr;
    if (!is_open) last_error_text_ = "Unable to open port " + port_name + " : cannot write " + path;
    return;
  }
  is_lan = transport_ == Transport::Lan;
  set_timeout(std::chrono::milliseconds(5000));
}

TPortOut::~TPortOut() {
  if (transport_ == Transport::Lan) lan_close_port();
  file_stream_.reset();
}

std::string TPortOut::device_path() const {
  if (const int n = com_number(port_name_)) return program_settings().com_device(n).toStdString();
  if (port_name_ == "sim") return sim::start_builtin_serial();
  return port_name_;
}

bool TPortOut::handle_valid() const {
  switch (transport_) {
    case Transport::Lan: return lan_connected;
    case Transport::Printer: return file_stream_ != nullptr;
    default: return TSerial::handle_valid();
  }
}

int TPortOut::poll_fd() const { return transport_ == Transport::Serial ? TSerial::poll_fd() : -1; }

void TPortOut::open_port() {
  switch (transport_) {
    case Transport::Printer: return;
    case Transport::Lan: lan_open_port(); return;
    default: break;
  }
  try {
    TSerial::open_port();
  } catch (const std::exception& e) {
    // The built-in simulated cutter could not start (no pseudo-terminal to be had).
    is_open = false;
    error_flag = true;
    ++error_count;
    last_error_text_ = "Unable to open port " + port_name_ + " : " + e.what();
  }
}

bool TPortOut::read_comm() {
  switch (transport_) {
    case Transport::Printer: return false;
    case Transport::Lan: return lan_read_comm();
    default: return TSerial::read_comm();
  }
}

void TPortOut::set_timeout(std::chrono::milliseconds t) {
  if (transport_ == Transport::Printer) {
    timeout_ = t;
    return;
  }
  TSerial::set_timeout(t);
  if (transport_ == Transport::Lan) lan_set_timeout();
}

bool TPortOut::write_comm() {
  switch (transport_) {
    case Transport::Printer: return false;
    case Transport::Lan: return lan_write_comm();
    default: return TSerial::write_comm();
  }
}

void TPortOut::close_port() {
  switch (transport_) {
    case Transport::Printer: return;
    case Transport::Lan: lan_close_port(); return;
    default: TSerial::close_port();
  }
}

void TPortOut::set_fifo_trigger() {
  if (transport_ == Transport::Serial) TSerial::set_fifo_trigger();
}

void TPortOut::apply_comm_timeouts() {
  if (transport_ == Transport::Serial) TSerial::apply_comm_timeouts();
}

void TPortOut::wait_write_done() {
  if (transport_ == Transport::Serial) TSerial::wait_write_done();
}

void TPortOut::read_reply(int max_length, std::string& reply) {
  if (transport_ == Transport::Printer) {
    reply.clear();
    reply_status = CRReceived;
    return;
  }
  TSerial::read_reply(max_length, reply);
  if (!reply.empty()) last_activity = std::chrono::steady_clock::now();
}

void TPortOut::send_string(const std::string& text) {
  if (transport_ == Transport::Printer) {
    write_printer(text);
  } else {
    // A LAN connection that has been quiet too long is made afresh before it is used.
    if (transport_ == Transport::Lan && std::chrono::steady_clock::now() - last_activity > lan_idle_limit) close_port();
    TSerial::send_string(text);
  }
  last_activity = std::chrono::steady_clock::now();
}

void TPortOut::send_command(const std::string& command, int max_length, std::string& reply) {
  if (transport_ == Transport::Printer) {
    write_printer(command);
    last_activity = std::chrono::steady_clock::now();
    reply.clear();
    reply_status = CRReceived;
    return;
  }
  TSerial::send_command(command, max_length, reply);
}

void TPortOut::drain_output() {
  if (transport_ == Transport::Printer) return;
  TSerial::drain_output();
  if (transport_ == Transport::Lan) lan_drain_output();
}

void TPortOut::write_printer(const std::string& bytes) {
  if (!file_stream_) return;
  file_stream_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file_stream_->flush();
  if (!*file_stream_) {
    // A printer file that no longer takes data (disk full, device gone) must not pass for sent.
    error_flag = true;
    ++error_count;
    file_stream_->clear();
  }
}

// ----- LAN transport -------------------------------------------------------------------------
// Until the LAN link is connected here, a LAN port name behaves as a port that cannot be opened.

void TPortOut::lan_open_port() {
  lan_connected = false;
  is_open = false;
  error_flag = true;
  ++error_count;
  last_error_text_ = "Unable to open port " + port_name_ + " : LAN link not available";
}

bool TPortOut::lan_read_comm() { return false; }
bool TPortOut::lan_write_comm() { return false; }

void TPortOut::lan_close_port() {
  stop_idle_timer();
  stop_thread();
  lan_connected = false;
  is_open = false;
}

void TPortOut::lan_drain_output() {}
void TPortOut::lan_set_timeout() { socket_timeout_ms = static_cast<int>(timeout_.count()); }

}  // namespace zel
