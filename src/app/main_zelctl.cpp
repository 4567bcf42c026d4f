// zelctl: the cutter's command exchange from a shell, for scripts and production lines.
#include <QCoreApplication>
#include <iostream>
#include <string>
#include <vector>

#include "app/zelctl_commands.h"
#include "dodud/catalogue.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // get/set --display: the value as the panels show it, in the stored units.
  const bool display = std::erase(args, std::string("--display")) > 0;
  std::string error;
  const auto options = zel::ctl::parse_args(args, error);
  if (options && options->help) {
    std::cout << zel::ctl::usage_text;
    return zel::ctl::ExitOk;
  }
  if (!options) {
    std::cerr << "zelctl: " << error << '\n' << zel::ctl::usage_text;
    return zel::ctl::ExitUsage;
  }
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Harlo Quenby Systems");
  QCoreApplication::setApplicationName("Zel Vuduvo Dodud");
  if (display)
    return zel::display_main(options->port, options->baud, options->timeout, options->words, std::cout, std::cerr);
  return zel::ctl::run(*options);
}
