#pragma once
#include <functional>
#include <string>

namespace zel {

// Port names that a program serves itself, such as the built-in simulated cutter's "sim".
// The link does not know what stands behind them: the program registers, at start-up, a
// function that makes the device ready and returns the serial device path to open, or throws
// std::runtime_error when it cannot be had.
using PortOpener = std::function<std::string()>;

void register_port_opener(const std::string& name, PortOpener opener);
// The device path for `name` from its registered opener; empty when none is registered.
std::string open_registered_port(const std::string& name);
bool has_port_opener(const std::string& name);

}  // namespace zel
