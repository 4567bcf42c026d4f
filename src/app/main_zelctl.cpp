// zelctl: the cutter's command exchange from a shell, for scripts and production lines.
#include <unistd.h>

#include <QCoreApplication>
#include <iostream>
#include <string>
#include <vector>

#include "base/build_info.h"
#include "sim/builtin.h"
#include "app/zelctl_calibrate.h"
#include "app/zelctl_commands.h"
#include "app/zelctl_console.h"
#include "app/zelctl_diag.h"
#include "app/zelctl_files.h"
#include "app/zelctl_motor.h"
#include "app/zelctl_ports.h"
#include "panels/catalogue.h"
#include "link/lan_discovery.h"
#include "panels/firmware_upload.h"
#include "panels/job_sender.h"

namespace {

// Settings and the log are the desktop program's own: same organisation and application.
void name_application() {
  QCoreApplication::setOrganizationName("Harlo Quenby Systems");
  QCoreApplication::setApplicationName("Zel Vuduvo Dodud");
}

int usage_error(const zel::ctl::Console& console, const std::string& error) {
  if (console.json) return console.fail(zel::ctl::ExitUsage, error);
  std::cerr << "zelctl: " << error << '\n' << zel::ctl::usage_text;
  return zel::ctl::ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  zel::sim::register_builtin_port();
  zel::install_profile_command();
  std::vector<std::string> args(argv + 1, argv + argc);
  // get/set --display: the value as the panels show it, in the stored units.
  const bool display = std::erase(args, std::string("--display")) > 0;
  // --json: results and errors as JSON objects on stdout, one a line.
  const bool json = std::erase(args, std::string("--json")) > 0;
  const zel::ctl::Console console{std::cin, std::cout, std::cerr, json, ::isatty(STDERR_FILENO) == 1};
  std::string error;
  // The options (each with its value) come before the command word.
  size_t first = 0;
  while (first + 1 < args.size() && args[first].size() >= 2 && args[first][0] == '-' && args[first] != "--help" &&
         args[first] != "-h" && args[first] != "--version")
    first += 2;
  const std::string command = first < args.size() ? args[first] : std::string();
  if (command == "--version") {
    std::cout << zel::version_text("zelctl") << '\n';
    return zel::ctl::ExitOk;
  }
  const std::vector<std::string> words(args.begin() + static_cast<long>(first), args.end());
  // discover [--to ADDR]... [--udp-port N]: the cutters that answer on the LAN; needs no port.
  if (command == "discover") {
    QCoreApplication app(argc, argv);
    name_application();
    return zel::discover_command({words.begin() + 1, words.end()}, console);
  }
  // ports: the serial devices and their stable names; needs no port.
  if (command == "ports") {
    QCoreApplication app(argc, argv);
    name_application();
    return zel::ctl::ports_command(std::cout);
  }
  // firmware FILE.hex [--yes] and job FILE [-n COPIES]: the common options, then their own words.
  if (command == "firmware" || command == "job") {
    std::vector<std::string> options_only(args.begin(), args.begin() + static_cast<long>(first));
    options_only.push_back("batch");
    const auto options = zel::ctl::parse_args(options_only, error);
    if (!options) return usage_error(console, error);
    QCoreApplication app(argc, argv);
    name_application();
    if (command == "firmware")
      return zel::firmware_command(options->port, options->baud, words, console);
    return zel::job_command(options->port, options->baud, words, console);
  }
  // calibrate XDRAWN XMEASURED YDRAWN YMEASURED [--yes], settings save|load FILE,
  // calibration save|restore FILE, eerom save|restore FILE [--yes]: the common options, then their own words.
  if (command == "calibrate" || command == "settings" || command == "calibration" || command == "eerom") {
    std::vector<std::string> options_only(args.begin(), args.begin() + static_cast<long>(first));
    options_only.push_back("batch");
    const auto options = zel::ctl::parse_args(options_only, error);
    if (!options) return usage_error(console, error);
    QCoreApplication app(argc, argv);
    name_application();
    if (command == "calibrate")
      return zel::ctl::calibrate_command(options->port, options->baud, words, std::cin, std::cout, std::cerr);
    return zel::ctl::file_command(options->port, options->baud, options->timeout, words, console);
  }
  // The diagnostic commands: the common options, then their own words.
  if (zel::ctl::is_diag_command(command)) {
    std::vector<std::string> options_only(args.begin(), args.begin() + static_cast<long>(first));
    options_only.push_back("batch");
    auto options = zel::ctl::parse_args(options_only, error);
    if (!options) return usage_error(console, error);
    options->words = words;
    QCoreApplication app(argc, argv);
    name_application();
    return zel::ctl::diag_command(*options, console);
  }
  // motor-plot FILE, collect-motor FILE, gains AXIS [SET VALUES...]: the servo data.
  if (zel::ctl::is_motor_command(command)) {
    std::vector<std::string> options_only(args.begin(), args.begin() + static_cast<long>(first));
    options_only.push_back("batch");
    const auto options = zel::ctl::parse_args(options_only, error);
    if (!options) return usage_error(console, error);
    QCoreApplication app(argc, argv);
    name_application();
    return zel::ctl::motor_command(options->port, options->baud, words, std::cout, std::cerr);
  }
  const auto options = zel::ctl::parse_args(args, error);
  if (options && options->help) {
    std::cout << zel::ctl::usage_text;
    return zel::ctl::ExitOk;
  }
  if (!options) return usage_error(console, error);
  QCoreApplication app(argc, argv);
  name_application();
  if (display)
    return zel::display_main(options->port, options->baud, options->timeout, options->words, console);
  return zel::ctl::run(*options, console);
}
