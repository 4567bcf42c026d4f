/*
 * Records where each C++ exception was thrown and turns code addresses into routine names for
 * reports. The replacement __cxa_throw calls capture_call_chain, which walks the throwing thread's
 * stack with _Unwind_Backtrace into thread-local storage; take_call_chains or peek_call_chains
 * then read it on that thread. Names come from a linker map tied to this run by an anchor address
 * when one is loaded and anchored, otherwise from the program's symbol tables. The map path and
 * anchor are process-wide and guarded by one mutex.
 */
#include "platform/call_chain.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <typeinfo>

namespace zel {

namespace {

// busy stops a throw during a capture, or during a report holding CallChainBusy, from overwriting
// the chains being read.
struct ThreadChains {
  CallChains chains;
  bool busy = false;
};
// Constant-initialised, so a throw never pays for thread-local set-up.
thread_local ThreadChains t_state;

struct Walk {
  CallChain* chain;
  uintptr_t start;
  bool started;
};

// Skips frames until the one whose return address equals start, then records one (frame address,
// return address) pair per frame.
_Unwind_Reason_Code walk_step(_Unwind_Context* ctx, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  const uintptr_t ip = _Unwind_GetIP(ctx);
  if (ip == 0) return _URC_END_OF_STACK;
  if (!w->started) {
    if (ip != w->start) return _URC_NO_REASON;
    w->started = true;
  }
  // At most call_chain_max (31) frames are kept; deeper callers are dropped.
  if (w->chain->count >= call_chain_max) return _URC_END_OF_STACK;
  w->chain->frames[w->chain->count++] = {uintptr_t(_Unwind_GetCFA(ctx)), ip};
  return _URC_NO_REASON;
}

std::mutex g_map_lock;
std::string g_map_path;  // empty: beside the program
uintptr_t g_anchor = 0;

}  // namespace

// noinline keeps __builtin_return_address(0) pointing into a real caller rather than into an
// inlined copy.
__attribute__((noinline)) void capture_call_chain(uintptr_t start) {
  ThreadChains& s = t_state;
  if (s.busy) return;
  s.busy = true;
  // The earlier chain moves to previous, so a throw made while handling another still leaves the
  // first one readable.
  s.chains.previous = s.chains.last;
  s.chains.last.count = 0;
  if (start == 0) start = uintptr_t(__builtin_return_address(0));
  Walk w{&s.chains.last, start, false};
  _Unwind_Backtrace(walk_step, &w);
  if (!w.started) {
    // The start frame was not found (inlined or odd unwind data): keep the whole chain.
    w = Walk{&s.chains.last, 0, true};
    _Unwind_Backtrace(walk_step, &w);
  }
  s.chains.throw_address = start;
  s.busy = false;
}

CallChains take_call_chains() {
  // The copy is returned and only the counts are cleared; throw_address keeps the last value.
  CallChains taken = t_state.chains;
  t_state.chains.last.count = 0;
  t_state.chains.previous.count = 0;
  return taken;
}

const CallChains& peek_call_chains() { return t_state.chains; }

CallChainBusy::CallChainBusy() : was_(t_state.busy) { t_state.busy = true; }
CallChainBusy::~CallChainBusy() { t_state.busy = was_; }

__attribute__((noinline)) uintptr_t code_address_here() { return uintptr_t(__builtin_return_address(0)); }

// For example, hex_text(255, 4) gives "00FF", and hex_text(0x1234, 1) gives "1234" because the
// width is only a minimum.
std::string hex_text(uintptr_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lX", digits, static_cast<unsigned long>(value));
  return buf;
}

// ---- map file ----

bool TMapFile::load(const std::string& path) {
  // Cleared first, so a file that cannot be opened leaves an empty, unanchored map.
  entries_.clear();
  has_base_ = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  load_text(text.str());
  return true;
}

void TMapFile::load_text(const std::string& text) {
  entries_.clear();
  has_base_ = false;
  const size_t title = text.find("Publics by Value");
  if (title == std::string::npos) return;
  size_t pos = text.find('\n', title);
  if (pos == std::string::npos) return;
  ++pos;
  // Parsing stops at the first "0002:00000000" after the title, or at the end of the text.
  size_t end = text.find("0002:00000000", pos);
  if (end == std::string::npos) end = text.size();
  while (pos < end) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos || eol > end) eol = end;
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Offset in columns 7..14, name from column 22; anything else is not a public.
    if (line.size() < 22 || line[5] != ':') continue;
    const std::string digits = line.substr(6, 8);
    char* stop = nullptr;
    const unsigned long offset = std::strtoul(digits.c_str(), &stop, 16);
    // All eight characters must be hex digits; a shorter or mixed field skips the line.
    if (stop != digits.c_str() + 8) continue;
    entries_.push_back({uint32_t(offset), line.substr(21)});
  }
}

// Example: anchor_name's entry at offset 0x100 and an anchor of 0x401108 give into = 0x108 and a
// base of 0x401000. The first entry whose name contains anchor_name is used.
bool TMapFile::set_anchor(uintptr_t anchor) {
  has_base_ = false;
  if (anchor == 0) return false;
  for (const Entry& e : entries_) {
    if (e.name.find(anchor_name) == std::string::npos) continue;
    const uintptr_t into = uintptr_t(e.offset) + 8;
    if (anchor < into) return false;
    base_ = anchor - into;
    has_base_ = true;
    return true;
  }
  return false;
}

std::string TMapFile::lookup(uintptr_t address) const {
  if (!has_base_ || address < base_) return {};
  const uintptr_t offset = address - base_;
  // A return address may sit just past the end of a routine that ends with a call that never
  // returns; the byte before it belongs to the caller.
  const uintptr_t probe = offset == 0 ? 0 : offset - 1;
  // Relies on entries being in ascending offset order, as in the map. Example: entries A at 0x100
  // and B at 0x200 with base 0x401000; address 0x401200 gives offset 0x200 and probe 0x1FF, so the
  // result is "    A + $100". An address past the last entry gives "".
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].offset > probe) {
      if (i == 0) return {};
      const Entry& e = entries_[i - 1];
      return "    " + e.name + " + $" + hex_text(offset - e.offset, 1);
    }
  }
  return {};
}

// ---- program symbols ----

namespace {

backtrace_state* symbol_state() {
  // Created once for all threads; errors are ignored, so a failed creation leaves a null state and
  // only dladdr is tried.
  static backtrace_state* state = backtrace_create_state(nullptr, 1, [](void*, const char*, int) {}, nullptr);
  return state;
}

struct SymbolFound {
  std::string name;
  uintptr_t start = 0;
};

std::string demangled(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : name;
  std::free(d);
  return out;
}

}  // namespace

std::string symbol_text(uintptr_t address) {
  if (address == 0) return {};
  // address - 1 keeps a return address that follows a call which never returns inside the calling
  // routine.
  const uintptr_t probe = address - 1;
  SymbolFound found;
  if (backtrace_state* state = symbol_state()) {
    backtrace_syminfo(
        state, probe,
        [](void* data, uintptr_t, const char* name, uintptr_t value, uintptr_t) {
          auto* f = static_cast<SymbolFound*>(data);
          if (name) {
            f->name = name;
            f->start = value;
          }
        },
        [](void*, const char*, int) {}, &found);
  }
  if (found.name.empty()) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(probe), &info) && info.dli_sname) {
      found.name = info.dli_sname;
      found.start = uintptr_t(info.dli_saddr);
    }
  }
  // A symbol starting after the address cannot contain it, so nothing is named.
  if (found.name.empty() || found.start > address) return {};
  return "    " + demangled(found.name.c_str()) + " + $" + hex_text(address - found.start, 1);
}

// ---- report settings ----

std::string map_file_path() {
  {
    // The lock covers only the read of the set path; the default is worked out unlocked.
    std::lock_guard lock(g_map_lock);
    if (!g_map_path.empty()) return g_map_path;
  }
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // For example "/usr/bin/prog" becomes "/usr/bin/prog.map".
  exe.replace_extension(".map");
  return exe.string();
}

void set_map_file_path(const std::string& path) {
  std::lock_guard lock(g_map_lock);
  g_map_path = path;
}

void set_map_anchor(uintptr_t anchor) {
  std::lock_guard lock(g_map_lock);
  g_anchor = anchor;
}

uintptr_t map_anchor() {
  std::lock_guard lock(g_map_lock);
  return g_anchor;
}

AddressNamer::AddressNamer() {
  const std::string path = map_file_path();
  // The map is read once per namer; with no anchor set, or no anchor routine in the map, has_base
  // stays false and every lookup uses the program's symbols.
  if (!path.empty() && map_.load(path)) map_.set_anchor(map_anchor());
}

std::string AddressNamer::operator()(uintptr_t address) const {
  return map_.has_base() ? map_.lookup(address) : symbol_text(address);
}

}  // namespace zel

// Every throw in the program comes through here (the executables export their symbols, so this
// definition takes the place of the C++ runtime's for every library too).
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  // RTLD_NEXT finds the next definition after this one in load order, the runtime's own, resolved
  // once on the first throw.
  static const Throw next = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
  // Only a program linked with a static C++ runtime has no next one; it cannot throw at all then.
  if (!next) std::abort();
  // The return address into the throwing routine starts the chain there, leaving out this
  // function's own frame.
  zel::capture_call_chain(uintptr_t(__builtin_return_address(0)));
  next(object, type, destroy);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1
