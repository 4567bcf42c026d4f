// zelctl: the cutter's command exchange from a shell, for scripts and production lines.
#include <QCoreApplication>
#include <iostream>
#include <string>
#include <vector>

#include "app/zelctl_commands.h"
#include "dodud/catalogue.h"
#include "link/pelt_lan.h"
#include "shell/firmware_upload.h"
#include "shell/job_sender.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // get/set --display: the value as the panels show it, in the stored units.
  const bool display = std::erase(args, std::string("--display")) > 0;
  std::string error;
  // firmware FILE.hex [--yes]: the options as for every command, then the upload.
  size_t first = 0;
  while (first + 1 < args.size() && args[first].size() >= 2 && args[first][0] == '-' && args[first] != "--help" &&
         args[first] != "-h")
    first += 2;
  // discover [--to ADDR]... [--udp-port N]: the cutters that answer on the LAN; needs no port.
  if (first < args.size() && args[first] == "discover") {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Harlo Quenby Systems");
    QCoreApplication::setApplicationName("Zel Vuduvo Dodud");
    return zel::discover_command({args.begin() + static_cast<long>(first) + 1, args.end()}, std::cout, std::cerr);
  }
  if (first < args.size() && args[first] == "firmware") {
    std::vector<std::string> options_only(args.begin(), args.begin() + static_cast<long>(first));
    options_only.push_back("batch");
    const auto options = zel::ctl::parse_args(options_only, error);
    if (!options) {
      std::cerr << "zelctl: " << error << '\n' << zel::ctl::usage_text;
      return zel::ctl::ExitUsage;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Harlo Quenby Systems");
    QCoreApplication::setApplicationName("Zel Vuduvo Dodud");
    return zel::firmware_command(options->port, options->baud, {args.begin() + static_cast<long>(first), args.end()},
                                 std::cin, std::cout, std::cerr);
  }
  // job FILE [-n COPIES]: the options as for every command, then the job.
  if (first < args.size() && args[first] == "job") {
    std::vector<std::string> options_only(args.begin(), args.begin() + static_cast<long>(first));
    options_only.push_back("batch");
    const auto options = zel::ctl::parse_args(options_only, error);
    if (!options) {
      std::cerr << "zelctl: " << error << '\n' << zel::ctl::usage_text;
      return zel::ctl::ExitUsage;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Harlo Quenby Systems");
    QCoreApplication::setApplicationName("Zel Vuduvo Dodud");
    return zel::job_command(options->port, options->baud, {args.begin() + static_cast<long>(first), args.end()},
                            std::cerr);
  }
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
