#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// The call chain recorded when an exception is thrown: every C++ throw in the program passes
// through our __cxa_throw, which records (frame address, return address) pairs of the
// throwing thread before handing over to the runtime. Each thread keeps its last chain and the
// one before it, so a report made on the thread that caught the exception shows where it came
// from.
constexpr int call_chain_max = 31;

struct CallFrame {
  uintptr_t frame = 0;  // canonical frame address of the frame
  uintptr_t ret = 0;    // return address into it
};

struct CallChain {
  CallFrame frames[call_chain_max];
  int count = 0;
};

struct CallChains {
  CallChain last;
  CallChain previous;
  uintptr_t throw_address = 0;  // return address of the throw in the throwing routine; 0 if none yet
};

// Records the calling thread's chain as a throw would, starting at the frame whose return
// address is `start` (0: the caller of this function). Skipped while the thread is busy.
void capture_call_chain(uintptr_t start = 0);

// The calling thread's chains, emptied as they are taken (the throw address stays).
CallChains take_call_chains();
// Read-only view of the calling thread's chains.
const CallChains& peek_call_chains();

// While alive, throws on this thread leave the recorded chains alone (a report in progress).
class CallChainBusy {
 public:
  CallChainBusy();
  ~CallChainBusy();
  CallChainBusy(const CallChainBusy&) = delete;
  CallChainBusy& operator=(const CallChainBusy&) = delete;

 private:
  bool was_;
};

// An address inside the routine that calls it.
uintptr_t code_address_here();

// A linker map listing code publics ("Publics by Value", lines " 0001:OOOOOOOO       Name"),
// turned into routine names for run-time addresses. The map's offsets are tied to run-time
// addresses by one known routine: an address taken inside `anchor_name` at `anchor_name`'s
// offset + 8.
class TMapFile {
 public:
  static constexpr const char* anchor_name = "TExceptionReportForm.FormCreate";

  // False when the file is absent or unreadable.
  bool load(const std::string& path);
  void load_text(const std::string& text);
  bool empty() const { return entries_.empty(); }

  // Works out the base from the anchor address; false when the map has no anchor routine.
  bool set_anchor(uintptr_t anchor);
  bool has_base() const { return has_base_; }
  uintptr_t base() const { return base_; }

  // "    Name + $HEX" for the routine holding `address`, or "" when the map cannot name it.
  std::string lookup(uintptr_t address) const;

 private:
  struct Entry {
    uint32_t offset;
    std::string name;
  };
  std::vector<Entry> entries_;
  uintptr_t base_ = 0;
  bool has_base_ = false;
};

// "    name + $HEX" from the program's own symbol tables (demangled), or "".
std::string symbol_text(uintptr_t address);

// The map file consulted by reports: the program's path with the extension "map" unless set.
std::string map_file_path();
void set_map_file_path(const std::string& path);
// The address taken inside the report window's creation (0: none yet).
void set_map_anchor(uintptr_t anchor);
uintptr_t map_anchor();

// Text for a code address in a report: from the map file when it is present and can be tied to
// this run, otherwise from the program's symbols.
class AddressNamer {
 public:
  AddressNamer();  // reads the map file now
  std::string operator()(uintptr_t address) const;
  bool using_map() const { return map_.has_base(); }

 private:
  TMapFile map_;
};

// Uppercase hexadecimal with at least `digits` digits.
std::string hex_text(uintptr_t value, int digits = 8);

}  // namespace zel
