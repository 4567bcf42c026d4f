#pragma once
#include <iosfwd>

namespace zel::ctl {

// "ports": the serial devices present, one line each (node, two spaces, what it is), then the
// stable names of the by-id folder with the node each points at ("NAME -> NODE"); any of them
// is a port for -p. Exit status 0 when something is listed, 1 when nothing is.
int ports_command(std::ostream& out);

}  // namespace zel::ctl
