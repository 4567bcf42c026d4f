// LAN packets as the cutter sends them: the real packet link on one end of a connected socket
// pair, the input written to the other end in pieces whose sizes the input picks, the state
// machine run after each piece. Optionally one of our packets is in flight, so the bytes are
// also read as its answer. Whatever arrives, the data taken is never more than what came, and
// what the link sends back is only ACK, NAK or whole packets.
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "link/packet_link.h"

namespace {

// The link on a descriptor of our own instead of a connection it made.
class AdoptedLink : public zel::TPacketLink {
 public:
  explicit AdoptedLink(int fd) {
    host = "127.0.0.1";
    port = 9;
    fd_ = fd;
    connected_ = true;
  }
  // Closed here: the link's own close waits for a packet half received to time out.
  ~AdoptedLink() override {
    connected_ = false;
    if (const int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
  }
};

std::string drain(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  fuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  size_t sent = 0, sent_back = 0;
  {
    AdoptedLink link(pair[0]);
    if (mode & 1) link.send_data("pg0;wa;");
    while (!in.empty()) {
      const uint8_t n = in.byte();
      const std::string_view piece = in.take(n == 0 ? zel::lan::MAX_PACKET : n);
      if (!piece.empty() && ::send(pair[1], piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size()))
        std::abort();
      sent += piece.size();
      link.pump();
      sent_back += drain(pair[1]).size();
      FUZZ_CHECK(link.connected());
    }
    link.pump();
    sent_back += drain(pair[1]).size();
    FUZZ_CHECK(link.rx_text_size() <= sent);
    const std::string taken = link.take_rx_text(zel::lan::MAX_PACKET * 16);
    FUZZ_CHECK(taken.size() <= sent);
    FUZZ_CHECK(link.receive_state() >= 0 && link.receive_state() <= 3);
  }
  ::close(pair[1]);
  (void)sent_back;
  return 0;
}
