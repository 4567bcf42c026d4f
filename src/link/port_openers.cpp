/*
 * Keeps one process-wide table from port name to opener, guarded by a single mutex; registering a
 * name again replaces its opener. A lookup copies the opener out under the lock and runs it after
 * the lock is released.
 */
#include "link/port_openers.h"

#include <map>
#include <mutex>

namespace zel {

namespace {
struct Registry {
  std::mutex lock;
  std::map<std::string, PortOpener> openers;
};
Registry& registry() {
  // A function-local static is built on first use, so registration works even from other static
  // initialisers.
  static Registry r;
  return r;
}
}  // namespace

void register_port_opener(const std::string& name, PortOpener opener) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  r.openers[name] = std::move(opener);
}

std::string open_registered_port(const std::string& name) {
  PortOpener opener;
  {
    Registry& r = registry();
    std::lock_guard g(r.lock);
    const auto it = r.openers.find(name);
    if (it == r.openers.end()) return {};
    opener = it->second;
  }
  // Outside the lock: starting the device may take a while.
  return opener();
}

bool has_port_opener(const std::string& name) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  return r.openers.count(name) > 0;
}

}  // namespace zel
