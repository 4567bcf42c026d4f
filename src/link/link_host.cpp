/*
 * Keeps a process-wide stack of live TLinkHost objects, each owning at most one TPortOut link plus
 * links set aside while still busy. Hosts join the stack in their constructor and leave it in
 * their destructor, and link_host() returns the newest, making a fallback host when none is alive.
 * set_link wires a link to its host's screen lines, lock and log hook. open_link builds one from
 * the stored settings, and ensure_link and get_link open one on demand before a series of
 * exchanges.
 */
#include "link/link_host.h"

#include "base/log_output.h"

#include <algorithm>

#include "link/port_out.h"
#include "base/option.h"

namespace zel {

namespace {

// Hosts alive, most recent last; the current one answers link_host().
std::vector<TLinkHost*>& hosts() {
  static std::vector<TLinkHost*> list;
  return list;
}

constexpr int kBufferSize = 20000;

}  // namespace

TLinkHost::TLinkHost() { hosts().push_back(this); }

TLinkHost::~TLinkHost() {
  // Both the set-aside links and the current one are freed before the host leaves the list.
  retired_.clear();
  link_.reset();
  auto& list = hosts();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

TLinkHost& link_host() {
  if (hosts().empty()) {
    static std::unique_ptr<TLinkHost> fallback;
    // Its constructor pushes it onto the list, so back() below returns it; any host made later
    // stacks above it.
    fallback = std::make_unique<TLinkHost>();
  }
  return *hosts().back();
}

TPortOut* TLinkHost::set_link(std::unique_ptr<TPortOut> link) {
  free_link();
  link_ = std::move(link);
  if (link_) {
    link_->hosted_ = true;
    if (show_line) link_->set_log_callback(show_line);
    link_->set_screen(&screen_lines, &screen_lock);
  }
  return link_.get();
}

void TLinkHost::free_link() {
  if (link_) {
    // A link still inside an exchange (busy_ above zero) stays alive here until sweep_retired
    // finds its count back at zero.
    if (link_->busy_ > 0) retired_.push_back(std::move(link_));
    else link_.reset();
  }
  sweep_retired();
}

void TLinkHost::sweep_retired() {
  retired_.erase(std::remove_if(retired_.begin(), retired_.end(), [](const auto& l) { return l->busy_ == 0; }),
                 retired_.end());
}

TPortOut* TLinkHost::open_link(std::optional<int> baud) {
  free_link();
  Toption& o = program_settings();
  const std::string port = port_name.empty() ? o.port.toStdString() : port_name;
  return set_link(std::make_unique<TPortOut>(port, baud.value_or(o.baud), o.parity, o.data_bits, o.stop_bits,
                                             kBufferSize, false, this));
}

TPortOut* open_command_line_link(TLinkHost& host, const std::string& port_name, std::optional<int> baud,
                                 std::ostream& err) {
  set_log_location(program_settings().directory.toStdString(), "serial");
  host.port_name = port_name;
  TPortOut* link = host.open_link(baud);
  // open_link returns the link even when opening failed, so only is_open() decides; the host keeps
  // owning the failed link.
  if (!link->is_open()) {
    err << "Unable to open " << link->port_name() << '\n';
    if (!link->open_result().ok()) err << link->open_failure_text() << '\n';
    err.flush();
    return nullptr;
  }
  return link;
}

TPortOut* ensure_link() {
  TLinkHost& host = link_host();
  host.sweep_retired();
  if (!host.link()) {
    // The owner's hook, when set, replaces the windowless default opening.
    if (host.open_com_port) host.open_com_port();
    else host.open_link();
  }
  return host.link();
}

TPortOut* get_link() {
  TPortOut* link = ensure_link();
  if (!link) return nullptr;
  link->set_timeout(std::chrono::milliseconds(2000));
  // One failure for a link that is not open, however many openings it tried.
  link->reset_errors();
  if (!link->is_open()) link->count_failure(LinkResult::failure(Outcome::NotOpen, link->open_result().os_error));
  return link;
}

}  // namespace zel
