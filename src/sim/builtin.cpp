#include "sim/builtin.h"

#include <memory>
#include <mutex>

#include "link/port_openers.h"
#include "sim/pty_server.h"

namespace zel::sim {

namespace {

// Owned by a static, so the serving thread is stopped and joined when the process exits.
struct Builtin {
  std::mutex mutex;
  std::unique_ptr<PtyServer> server;
};

Builtin& builtin() {
  static Builtin b;
  return b;
}

}  // namespace

std::string start_builtin_serial() {
  Builtin& b = builtin();
  std::lock_guard lock(b.mutex);
  if (!b.server) {
    auto server = std::make_unique<PtyServer>(std::make_shared<CutterModel>());
    server->start();
    b.server = std::move(server);
  }
  return b.server->slave_path();
}

CutterModel* builtin_model() {
  Builtin& b = builtin();
  std::lock_guard lock(b.mutex);
  return b.server ? &b.server->model() : nullptr;
}

void register_builtin_port() { register_port_opener("sim", start_builtin_serial); }

}  // namespace zel::sim
