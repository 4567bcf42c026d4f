#pragma once
// Records what a file operation shows in its progress window, and cancels it on cue.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "panels/file_operation.h"

namespace zel::test {

struct RecordedProgress : OperationProgress {
  std::vector<std::string> captions;
  std::vector<double> fractions;
  std::vector<bool> time_left_known;
  int hides = 0;
  // Asked between exchanges; unset, never cancels.
  std::function<bool(const RecordedProgress&)> cancel;

  void show(const std::string& caption) override { captions.push_back(caption); }
  void set_progress(double fraction, std::optional<std::chrono::seconds> left) override {
    fractions.push_back(fraction);
    time_left_known.push_back(left.has_value());
  }
  void hide() override { ++hides; }
  bool cancel_requested() override { return cancel && cancel(*this); }
};

}  // namespace zel::test
