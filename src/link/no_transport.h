#pragma once
#include "link/transport.h"

namespace zel {

// The port "none": always open, takes every byte and drops it, never answers. Every operation
// of a link on it succeeds and does nothing.
class TNoTransport : public TTransport {
 public:
  bool duplex() const override { return false; }
  std::string describe() const override { return "no port"; }
  LinkResult open(LineSettings&) override { return {}; }
  void close(const std::function<void()>& stop_reader) override { stop_reader(); }
  bool is_open() const override { return true; }
  ssize_t read(char*, size_t) override { return 0; }
  LinkResult write(std::string_view data, const Deadline&, size_t& written) override {
    written = data.size();
    return {};
  }
};

}  // namespace zel
