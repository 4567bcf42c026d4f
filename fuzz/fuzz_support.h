#pragma once
// What every fuzz target shares: a private HOME (the log and settings go there, never to the
// user's), a reader that splits one input into the pieces a target needs, a real temporary
// file for the file readers, and a check that ends the run with a message when it fails.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace fuzz {

// A failed invariant: libFuzzer keeps the input that made it.
#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);   \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

// A temporary HOME and XDG folders for the whole run, removed by the script's temp folder.
inline void private_home() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* base = std::getenv("ZEL_FUZZ_HOME");
  std::string home = base && *base ? base : "/tmp";
  char dir[4096];
  std::snprintf(dir, sizeof dir, "%s/zel-fuzz-home.XXXXXX", home.c_str());
  if (!::mkdtemp(dir)) std::abort();
  home = dir;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

inline const std::string& home() {
  private_home();
  static const std::string h = std::getenv("HOME");
  return h;
}

// Takes pieces off the front of the input: numbers for choices, then the rest as data.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  bool flag() { return byte() & 1; }
  // Up to `most` bytes (fewer at the end).
  std::string_view take(size_t most) {
    const std::string_view piece = rest_.substr(0, most);
    rest_.remove_prefix(piece.size());
    return piece;
  }
  // Up to the next `sep` (dropped) or the end.
  std::string_view until(char sep) {
    const size_t at = rest_.find(sep);
    const std::string_view piece = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return piece;
  }
  std::string_view rest() {
    const std::string_view r = rest_;
    rest_ = {};
    return r;
  }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// A real file holding `bytes`, for the readers that open a path; one per target, rewritten
// for every input.
inline const std::string& write_temp_file(std::string_view bytes, const char* name) {
  static std::string path;
  path = home() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  return path;
}

}  // namespace fuzz
