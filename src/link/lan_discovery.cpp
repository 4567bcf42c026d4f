/*
 * Finds cutters on the local IPv4 networks by UDP broadcast. read_local_interfaces lists this
 * computer's interfaces; the constructor takes its query targets from the options or from the
 * broadcast addresses of interfaces that are up, broadcast-capable and not loopback. discover
 * opens a non-blocking socket, sends the query to every target in each of four passes, and after
 * each pass waits 300 to 390 ms while reading datagrams and pumping the message loop; on_datagram
 * keeps one entry per answering address. The socket is closed when discover returns. A single
 * program-wide instance is built on first use from options the environment may override, and its
 * first discovery is queued on the message loop.
 */
#include "link/lan_discovery.h"

#include <QCoreApplication>
#include <QTimer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/event_pump.h"
#include "platform/deadline.h"
#include "base/log_output.h"

namespace zel {

namespace {

std::string dotted(uint32_t host_order) {
  in_addr a{htonl(host_order)};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool on_app_thread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

std::vector<LocalInterface> read_local_interfaces() {
  std::vector<LocalInterface> table;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    log_output().write("getinterfaceinfo:getifaddrs fails with error " + std::to_string(errno));
    return table;
  }
  // Stops at 10 entries; entries without an IPv4 address or a mask are skipped.
  for (ifaddrs* i = list; i && table.size() < 10; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
    LocalInterface e;
    e.address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    e.mask = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
    e.address_text = dotted(e.address);
    e.mask_text = dotted(e.mask);
    e.broadcast = dotted(e.address | ~e.mask);
    e.up = i->ifa_flags & IFF_UP;
    e.broadcast_capable = i->ifa_flags & IFF_BROADCAST;
    e.loopback = i->ifa_flags & IFF_LOOPBACK;
    e.point_to_point = i->ifa_flags & IFF_POINTOPOINT;
    e.multicast = i->ifa_flags & IFF_MULTICAST;
    table.push_back(e);
  }
  ::freeifaddrs(list);
  return table;
}

TLanDiscovery::TLanDiscovery(LanDiscoveryOptions options) : options_(std::move(options)), random_(std::random_device{}()) {
  if (options_.broadcast_addresses) {
    broadcast_addresses = *options_.broadcast_addresses;
  } else {
    // interfaces stays empty when the options name the addresses.
    interfaces = read_local_interfaces();
    for (const auto& i : interfaces)
      if (i.up && i.broadcast_capable && !i.loopback) broadcast_addresses.push_back(i.broadcast);
  }
  if (options_.discover_at_start) discover();
}

TLanDiscovery::~TLanDiscovery() { close_socket(); }

bool TLanDiscovery::open_socket() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    log_output().write("getinterfaceinfo:Socket creation failed");
    return false;
  }
  {
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(options_.local_port);
    // On failure to take the fixed port, rebinds to port 0 so the kernel picks one; with
    // local_port already 0 there is no second try.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && options_.local_port != 0) {
      // Another program holds the discovery port; answers come back to whatever port asked.
      log_output().write("udp port " + std::to_string(options_.local_port) + " in use (" + std::strerror(errno) +
                         "), discovery sends from another port");
      a.sin_port = 0;
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    bound_port_ = ntohs(a.sin_port);
  }
  return true;
}

void TLanDiscovery::close_socket() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TLanDiscovery::discover() {
  // One at a time: a Refresh clicked while another discovery waits (its wait runs the message
  // loop) leaves that one to finish.
  if (fd_ >= 0) return;
  // Cleared per discovery, so the list holds only answers to this one, and the full-list notice
  // can be logged again.
  equipment.clear();
  list_full_logged_ = false;
  log_output().write("sending udp broadcasts to find cutters");
  // The socket exists only while a discovery runs: nothing from the network is taken between.
  if (!open_socket()) return;
  // Closes the socket on every way out of discover, including the early break on a stop.
  struct Close {
    TLanDiscovery& d;
    ~Close() { d.close_socket(); }
  } close{*this};
  // Jitter per pass: 300 + 10 * (0..9) gives 300 to 390 ms.
  std::uniform_int_distribution<int> extra(0, 9);
  for (int pass = 0; pass < passes; ++pass) {
    for (const auto& address : broadcast_addresses) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(options_.remote_port);
      if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) continue;
      ::sendto(fd_, query, sizeof query - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    wait_for_answers(std::chrono::milliseconds(300 + 10 * extra(random_)));
    if (stop_requested && stop_requested()) break;
  }
}

void TLanDiscovery::wait_for_answers(std::chrono::milliseconds span) {
  const Deadline limit(span);
  for (;;) {
    // Reading before the deadline test takes answers that arrived during the last poll even when
    // time is up.
    read_datagrams();
    pump_events();
    if (stop_requested && stop_requested()) return;
    if (limit.expired()) return;
    // Wake for an answer at once, and every few milliseconds for the message loop.
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(limit.slice(std::chrono::milliseconds(5)).count()));
  }
}

void TLanDiscovery::read_datagrams() {
  if (fd_ < 0) return;
  for (;;) {
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      // Retries an interrupted call; any other error, including EAGAIN once the non-blocking
      // socket is drained, ends the loop.
      if (errno == EINTR) continue;
      return;
    }
    on_datagram(std::string(buf, static_cast<size_t>(n)), dotted(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
  }
}

void TLanDiscovery::on_datagram(const std::string& data, const std::string& sender, uint16_t sender_port) {
  // Keeps only datagrams from the cutters' port that start with "PELT"; a bare "PELT" of 4 bytes
  // passes.
  if (data.size() <= 3 || sender_port != options_.remote_port || data.compare(0, 4, "PELT") != 0) return;
  for (const auto& e : equipment)
    if (e.address == sender) return;
  if (equipment.size() >= max_cutters) {
    // Anyone on the network may answer, any number of times from any number of addresses.
    if (!list_full_logged_)
      log_output().write("more than " + std::to_string(max_cutters) + " cutters answered; " + sender +
                         " and any after it are not listed");
    // Logged once per discovery however many more senders answer.
    list_full_logged_ = true;
    return;
  }
  equipment.push_back({sender, data});
}

namespace {
LanDiscoveryOptions& default_options() {
  // Read from the environment once, on the first call.
  static LanDiscoveryOptions options = [] {
    LanDiscoveryOptions o;
    if (const char* list = std::getenv("ZEL_LAN_BROADCAST"); list && *list) {
      std::vector<std::string> addresses;
      for (const QString& a : QString::fromLocal8Bit(list).split(',', Qt::SkipEmptyParts))
        addresses.push_back(a.trimmed().toStdString());
      o.broadcast_addresses = addresses;
    }
    if (const char* port = std::getenv("ZEL_LAN_UDP_PORT"); port && *port) {
      // A value atoi cannot parse gives port 0; the local side then takes any free port.
      o.remote_port = static_cast<uint16_t>(std::atoi(port));
      o.local_port = 0;
    }
    return o;
  }();
  return options;
}
}  // namespace

void set_lan_discovery_options(const LanDiscoveryOptions& options) { default_options() = options; }

TLanDiscovery& lan_discovery() {
  // Never destroyed: the program may still use it while statics are torn down. Its start-up
  // discovery is the program's to start (discover_after_start), off the window's path.
  static TLanDiscovery* instance = [] {
    LanDiscoveryOptions o = default_options();
    // Construction must not discover here; discover_after_start does it later.
    o.discover_at_start = false;
    return new TLanDiscovery(o);
  }();
  return *instance;
}

void discover_after_start(const std::function<void()>& done) {
  // Tests the shared options, not the instance's own, which had discover_at_start cleared.
  if (!default_options().discover_at_start) return;
  // A zero-delay timer runs once the message loop turns, so the window shows before the discovery
  // blocks it; done runs after discover returns.
  QTimer::singleShot(0, QCoreApplication::instance(), [done] {
    lan_discovery().discover();
    if (done) done();
  });
}

}  // namespace zel
