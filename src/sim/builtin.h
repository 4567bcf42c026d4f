#pragma once
#include <string>

namespace zel::sim {

class CutterModel;

// Starts, once per process, the simulated cutter on a pseudo-terminal served by a background
// thread, and returns the device path of the terminal's slave side (opened by the link like
// any serial device). Used by the port name "sim". Throws std::runtime_error if no
// pseudo-terminal can be had.
std::string start_builtin_serial();

// The engine behind the built-in cutter, for tests and tools that look at what it received;
// nullptr until start_builtin_serial() has succeeded.
CutterModel* builtin_model();

// Registers the port name "sim" with the link, so that opening it starts the built-in cutter.
// The programs call it once at start-up.
void register_builtin_port();

}  // namespace zel::sim
