#include "link/lan_transport.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "link/packet_link.h"
#include "platform/event_pump.h"

namespace zel {

std::pair<std::string, int> lan_address(const std::string& port_name) {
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

TLanTransport::TLanTransport(const std::string& port_name) {
  std::tie(host_, port_) = lan_address(port_name);
}

TLanTransport::~TLanTransport() { close([] {}); }

LinkResult TLanTransport::open(LineSettings&) {
  socket_.reset();
  connected_ = false;
  PacketLinkOwner owner;
  owner.link_open = [this] { return connected_ && hooks_.link_open && hooks_.link_open(); };
  owner.ensure_open = [this] {
    if (hooks_.keep_open) hooks_.keep_open();
  };
  owner.stop_requested = [this] { return cancelling(); };
  owner.rx_arrived = [this] {
    if (hooks_.wake_reader) hooks_.wake_reader();
  };
  // The reader thread keeps off the socket while a packet is in flight (poll_fd); once it is
  // answered the thread must look again at once, or a reply would wait for its next turn.
  owner.flight_ended = [this] {
    if (reader_kept_off_.exchange(false) && hooks_.wake_reader) hooks_.wake_reader();
  };
  LinkResult result;
  for (int attempt = 0; attempt < 2 && !connected_; ++attempt) {
    if (attempt > 0) {
      // A moment's pause before the second try, the windows kept alive meanwhile.
      const Deadline pause(std::chrono::milliseconds(10));
      while (!pause.expired()) pump_events_for(pause.remaining_ms());
    }
    socket_ = std::make_unique<TPacketLink>(owner);
    lost_seen_ = 0;
    socket_->host = host_;
    socket_->port = port_;
    socket_->timeout_ms = 1000;
    result = socket_->connect();
    if (result.ok()) connected_ = true;
    else socket_.reset();
  }
  if (!connected_) return result;
  socket_->set_linger_zero();
  socket_->timeout_ms = socket_timeout_ms_ = 1000;
  return {};
}

void TLanTransport::close(const std::function<void()>& stop_reader) {
  if (socket_ && socket_->connected()) {
    // The packet in flight is given its answer first (a connection the cutter closed brings
    // none); then the reader thread stops, and only then is the socket closed under it (it
    // polls and reads the socket's descriptor).
    socket_->timeout_ms = 60000;
    socket_->wait_idle(std::chrono::seconds(15));
  }
  stop_reader();
  if (socket_) socket_->disconnect();
  connected_ = false;
}

int TLanTransport::poll_fd() const {
  // Only while the socket can be read: a closed connection or a pump held up by a cancel
  // would otherwise wake the reader thread without end.
  if (!socket_ || !socket_->connected() || cancelling()) return -1;
  // Nor while its sender waits on it for the answer to the packet in flight. Marked before the
  // test, so that a flight ending meanwhile sees the mark and wakes the thread (flight_ended).
  reader_kept_off_ = true;
  if (socket_->in_flight() != 0) return -1;
  reader_kept_off_ = false;
  return socket_->handle();
}

ssize_t TLanTransport::read(char* buffer, size_t max) {
  if (!socket_) return 0;
  // The reader thread takes the packets itself as soon as they arrive, so a reply does not
  // wait for the window thread's next turn of the pump; but not the answer to a packet in
  // flight, which its sender waits for on the socket.
  if (socket_->in_flight() == 0) socket_->pump();
  const std::string got = socket_->take_rx_text(max);
  // The cutter closed the connection or it was reset: the device is gone, as a serial one that
  // hangs up, once everything it sent before has been taken.
  if (got.empty() && !socket_->connected()) return -1;
  std::copy(got.begin(), got.end(), buffer);
  return static_cast<ssize_t>(got.size());
}

LinkResult TLanTransport::write(std::string_view data, const Deadline&, size_t& written) {
  written = 0;
  if (!socket_) return LinkResult::failure(Outcome::NotOpen);
  // Stop-and-wait: returns once the last packet is on its way; its answer is wait_delivered's.
  socket_->send_data(data);
  if (cancelling()) return LinkResult::failure(Outcome::Cancelled);
  // The connection went and could not be made again: the rest of the data is lost with the cutter.
  if (!socket_->connected()) return LinkResult::failure(Outcome::DeviceGone);
  written = data.size();
  return {};
}

LinkResult TLanTransport::wait_delivered() {
  if (!socket_) return {};
  if (!cancelling()) socket_->wait_idle(std::chrono::seconds(5), true);
  // The cutter closed the connection and refuses a new one: the packet in flight is lost with it.
  if (!socket_->connected() && !socket_->idle()) return LinkResult::failure(Outcome::DeviceGone);
  // Packets given up never reached the cutter: the operation that counted on them has failed,
  // whichever thread the packet was lost on.
  const int lost = socket_->lost_packets();
  if (lost > lost_seen_) {
    lost_seen_ = lost;
    return LinkResult::failure(Outcome::PacketLost);
  }
  return {};
}

void TLanTransport::set_timeout(std::chrono::milliseconds t) {
  socket_timeout_ms_ = static_cast<int>(t.count());
  if (socket_) socket_->timeout_ms = socket_timeout_ms_;
}

}  // namespace zel
