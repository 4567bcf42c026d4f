#pragma once
#include <exception>
#include <string>

namespace zel {

// The one entry for unexpected errors, callable from any thread: logs the report and hands it
// to the report window (on the window thread) when the desktop program has one. mode 0 means
// the window's own report mode.
void report_exception(const std::string& place, const std::string& message, const std::exception* e = nullptr,
                      int mode = 0);

}  // namespace zel
