#include "link/port_out.h"
#include "link/port_openers.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

#include "link/link_host.h"
#include "base/stash.h"
#include "link/packet_link.h"
#include "platform/event_pump.h"
#include "base/exception_reporting.h"
#include "base/log_output.h"
#include "base/option.h"
#include "platform/deadline.h"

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
  // The reader thread calls this object's own operations: stop it while they still exist.
  close_port();
  file_stream_.reset();
}

std::string TPortOut::device_path() const {
  if (const int n = com_number(port_name_)) return program_settings().com_device(n).toStdString();
  if (has_port_opener(port_name_)) return open_registered_port(port_name_);
  return port_name_;
}

bool TPortOut::handle_valid() const {
  switch (transport_) {
    case Transport::Lan: return lan_connected;
    case Transport::Printer: return file_stream_ != nullptr;
    default: return TSerial::handle_valid();
  }
}

int TPortOut::poll_fd() const {
  if (transport_ == Transport::Lan) return lan_poll_fd();
  return transport_ == Transport::Serial ? TSerial::poll_fd() : -1;
}

void TPortOut::open_port() {
  switch (transport_) {
    case Transport::Printer: return;
    case Transport::Lan: lan_open_port(); return;
    default: break;
  }
  try {
    TSerial::open_port();
  } catch (const std::exception& e) {
    // A port the program serves itself could not start (the simulated cutter without a
    // pseudo-terminal to be had).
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
  if (!reply.empty()) last_activity.restart();
}

void TPortOut::send_string(const std::string& text) {
  if (transport_ == Transport::Printer) {
    write_printer(text);
  } else {
    // A LAN connection that has been quiet too long is made afresh before it is used.
    if (transport_ == Transport::Lan && last_activity.elapsed() > lan_idle_limit) close_port();
    TSerial::send_string(text);
  }
  last_activity.restart();
}

void TPortOut::send_command(const std::string& command, int max_length, std::string& reply) {
  if (transport_ == Transport::Printer) {
    write_printer(command);
    last_activity.restart();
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

std::pair<std::string, int> TPortOut::lan_address(const std::string& port_name) {
  std::string host = port_name.size() > 3 ? port_name.substr(3) : std::string();
  int port = 23;
  if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
    const std::string digits = host.substr(colon + 1);
    if (!digits.empty() && digits.size() <= 5 &&
        std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
      const int n = std::stoi(digits);
      if (n >= 1 && n <= 65535) {
        port = n;
        host.resize(colon);
      }
    }
  }
  return {host, port};
}

void TPortOut::lan_open_port() {
  socket_.reset();
  lan_connected = false;
  const auto [host, port] = lan_address(port_name_);
  PacketLinkOwner owner;
  owner.link_open = [this] { return is_open && lan_connected; };
  owner.ensure_open = [this] { ensure_open(); };
  owner.stop_requested = [this] { return cancelling(); };
  owner.rx_arrived = [this] {
    if (thread_) thread_->wake();
  };
  std::string failure;
  for (int attempt = 0; attempt < 2 && !lan_connected; ++attempt) {
    if (attempt > 0) {
      // A moment's pause before the second try, the windows kept alive meanwhile.
      const Deadline pause(std::chrono::milliseconds(10));
      while (!pause.expired()) {
        if (on_owner_thread()) pump_events_for(pause.remaining_ms());
        else std::this_thread::sleep_for(pause.remaining());
      }
    }
    socket_ = std::make_unique<TPacketLink>(owner);
    lost_seen_ = 0;
    socket_->host = host;
    socket_->port = port;
    socket_->timeout_ms = 1000;
    try {
      socket_->connect();
      lan_connected = true;
    } catch (const std::exception& e) {
      failure = e.what();
      socket_.reset();
    }
  }
  if (!lan_connected) {
    is_open = false;
    error_flag = true;
    ++error_count;
    last_error_text_ = "Unable to open port " + port_name_ + " : " + failure;
    return;
  }
  socket_->set_linger_zero();
  socket_->timeout_ms = socket_timeout_ms = 1000;
  is_open = true;
  start_thread();
}

bool TPortOut::lan_read_comm() {
  // The packets are taken by whoever gets here first; the other thread does not wait for it.
  std::unique_lock<std::mutex> one_reader(read_lock_, std::try_to_lock);
  if (!one_reader.owns_lock()) return false;
  if (!socket_) return false;
  // The reader thread takes the packets itself as soon as they arrive, so a reply does not
  // wait for the window thread's next turn of the pump.
  socket_->pump();
  stash_event(STReadStart, 1000);
  const std::string got = socket_->take_rx_text(1000);
  if (stash_wants(STReadComplete)) stash_event(STReadComplete, static_cast<int32_t>(got.size()), got);
  if (got.empty()) return false;
  ensure_open();
  keep_alive();
  const bool listing = char_log && log_callback;
  std::string terminal_text;
  for (const char c : got) {
    const auto b = static_cast<uint8_t>(c);
    rx_queue->put(b);
    if (listing) add_char_log(true, "<" + printable_char(b) + "!");
    else if (terminal_mode) terminal_text += printable_char(b);
  }
  if (!terminal_text.empty()) log_output().write(terminal_text, false, false);
  post_char_log();
  return true;
}

bool TPortOut::lan_write_comm() {
  std::unique_lock<std::mutex> one_writer(write_lock_, std::try_to_lock);
  if (!one_writer.owns_lock()) return false;
  if (!socket_ || tx_queue->is_empty()) return false;
  bool result = false;
  try {
    const int n = tx_queue->get_all(write_buffer_.data(), 4000);
    if (n > 0) {
      result = true;
      ensure_open();
      keep_alive();
      if (stash_wants(STWriteStart)) stash_event(STWriteStart, n, std::string(write_buffer_.data(), n));
      socket_->send_data(std::string_view(write_buffer_.data(), static_cast<size_t>(n)));
      stash_event(STWriteComplete, n);
      if (char_log && log_callback) add_char_log(false, "> " + std::to_string(n) + " sent");
    }
    post_char_log();
  } catch (const std::exception& e) {
    report_exception("TSerial.write_comm", "Error writing to lan port " + lan_address(port_name_).first, &e);
  } catch (...) {
    report_exception("TSerial.write_comm", "Error writing to lan port " + lan_address(port_name_).first, nullptr);
  }
  return result;
}

void TPortOut::lan_close_port() {
  if (socket_) {
    try {
      socket_->timeout_ms = 60000;
      socket_->disconnect();
    } catch (...) {
    }
  }
  stop_idle_timer();
  stop_thread();
  lan_connected = false;
  is_open = false;
}

void TPortOut::lan_drain_output() {
  if (!socket_) return;
  if (!cancelling()) socket_->wait_idle(std::chrono::seconds(5));
  // Packets given up never reached the cutter: the exchange that counted on them has failed.
  // Counted here, on the window thread, whichever thread the packet was lost on.
  const int lost = socket_->lost_packets();
  if (lost > lost_seen_) {
    error_flag = true;
    error_count += lost - lost_seen_;
    lost_seen_ = lost;
  }
}

void TPortOut::lan_set_timeout() {
  socket_timeout_ms = static_cast<int>(timeout_.count());
  if (socket_) socket_->timeout_ms = socket_timeout_ms;
}

int TPortOut::lan_poll_fd() const {
  // Only while the socket can be read: a closed connection or a pump held up by a cancel
  // would otherwise wake the reader thread without end.
  if (!socket_ || !socket_->connected() || cancelling() || socket_->pumping()) return -1;
  return socket_->handle();
}

}  // namespace zel
