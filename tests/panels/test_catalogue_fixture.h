#pragma once
// A simulated cutter on its own pseudo-terminal with a link host pointed at it, and the
// commands it received since a mark, as their bytes (ESC included, final ":" excluded).
#include <memory>
#include <string>
#include <vector>

#include "link/link_host.h"
#include "link/port_out.h"
#include "base/option.h"
#include "sim/cutter_model.h"
#include "sim/pty_server.h"

namespace zel::test {

// ESC "." + rest, as the cutter model records a command.
inline std::string esc(const std::string& rest) { return std::string(1, '\x1b') + "." + rest; }

struct SimCutter {
  std::shared_ptr<sim::CutterModel> model = std::make_shared<sim::CutterModel>();
  sim::PtyServer server{model};
  TLinkHost host;

  SimCutter() {
    server.start();
    host.port_name = server.slave_path();
  }
  ~SimCutter() { host.free_link(); }

  uint64_t mark() const { return model->received_count(); }
  std::vector<std::string> since(uint64_t mark) const {
    std::vector<std::string> out;
    for (const auto& r : model->received_since(mark)) out.push_back(r.raw);
    return out;
  }
  std::vector<std::string> all() const { return since(0); }
};

inline void set_metric(bool metric) { program_settings().units = metric ? 1 : 0; }

}  // namespace zel::test
