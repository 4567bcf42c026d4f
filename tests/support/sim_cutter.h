#pragma once
// The simulated cutter on its own pseudo-terminal, and the commands it received, as their bytes
// (ESC included, the closing ":" not).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/option.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/catalogue.h"
#include "sim/cutter_model.h"
#include "sim/pty_server.h"

namespace zel::test {

// ESC "." + rest, as the cutter model records a command.
inline std::string esc(const std::string& rest) { return std::string(1, '\x1b') + "." + rest; }

struct SimCutter {
  std::shared_ptr<sim::CutterModel> model = std::make_shared<sim::CutterModel>();
  sim::PtyServer server;

  // `baud`: both directions paced at the wire time of that speed; 0 goes as fast as it can.
  explicit SimCutter(int baud = 0) : server(model, sim::SerialOptions{baud, true}) { server.start(); }

  std::string path() const { return server.slave_path(); }

  // Everything received since a mark, job text included.
  uint64_t mark() const { return model->received_count(); }
  std::vector<std::string> since(uint64_t mark) const {
    std::vector<std::string> out;
    for (const auto& r : model->received_since(mark)) out.push_back(r.raw);
    return out;
  }
  std::vector<std::string> all() const { return since(0); }
  // Everything written to the cutter before this call has been taken in: an exchange behind it
  // is answered only once the cutter has read what came first. `link` is the link that wrote,
  // still open (the line takes one at a time); without it, one of its own.
  bool settle(TPortOut& link) const { return !TVariableAccess(&link).read_wire("force").empty(); }
  bool settle() const {
    TLinkHost host;  // the newest host is the current one, so the accessors use it
    host.port_name = path();
    const bool answered = !TVariableAccess().read_wire("force").empty();
    host.free_link();
    return answered;
  }

  // The escape commands alone.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& r : model->received())
      if (r.kind != sim::Received::Kind::text) out.push_back(r.raw);
    return out;
  }
};

// A simulated cutter with a link host of its own pointed at it. Made after any other host, it is
// the current one, so the variable accessors and the panels talk to this cutter.
struct LinkedSimCutter : SimCutter {
  TLinkHost host;
  LinkedSimCutter() { host.port_name = path(); }
  ~LinkedSimCutter() { host.free_link(); }
};

inline void set_metric(bool metric) { program_settings().units = metric ? 1 : 0; }

}  // namespace zel::test
