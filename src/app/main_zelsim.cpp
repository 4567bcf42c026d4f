// zelsim: the simulated cutter as a program of its own.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "base/build_info.h"
#include "sim/cutter_model.h"
#include "sim/lan_server.h"
#include "sim/pty_server.h"

namespace {

const char* kUsage =
    "usage: zelsim serial [--link PATH] [--baud N] [--silent NAME]... [--reply-delay MS] [--garbage]\n"
    "                     [--xmodem-nak-first N] [--xmodem-never-ack] [--flood KB]\n"
    "                     [--vanish-after BYTES] [--vanish-after-ms MS]\n"
    "       zelsim lan [--port N] [--udp-port N] [--corrupt-every N] [--drop-ack-every N]\n"
    "       zelsim --help | --version\n"
    "A simulated cutter answering the command language on a pseudo-terminal or on loopback.\n"
    "\n"
    "serial: opens a pseudo-terminal and prints the device path of its slave side on one line.\n"
    "  --link PATH        also make PATH a symbolic link to that device (removed on exit)\n"
    "  --baud N           pace both directions at the wire time of N baud, 8N1 (10 bits a byte)\n"
    "  --silent NAME      never answer reads or writes of the variable NAME, nor the command NAME\n"
    "                     (ESC \".c\" NAME) or the plain instruction NAME (\"ec32770\"); may be repeated\n"
    "  --reply-delay MS   hold every reply back for MS milliseconds\n"
    "  --garbage          line noise: 1 to 4 bytes in the range 0x80-0xFE (never CR, LF, ESC,\n"
    "                     XON or XOFF) go out just ahead of every reply, on the same line\n"
    "  --xmodem-nak-first N  the firmware loader (ESC \".cload38400;1:\") refuses its first N\n"
    "                     frames, whatever they hold\n"
    "  --xmodem-never-ack the firmware loader answers no frame; only its NAK after a second of\n"
    "                     silence asks for the block again\n"
    "  --flood KB         pour out KB kilobytes of status lines unasked as soon as it starts\n"
    "  --vanish-after BYTES  the cutter is unplugged once it has received BYTES bytes: the\n"
    "                     pseudo-terminal closes (the client sees a hang-up) and nothing more is served\n"
    "  --vanish-after-ms MS  the same, MS milliseconds after the first byte from the host came\n"
    "  With --baud the line is paced at 38400 baud while the firmware loader runs.\n"
    "Stops on SIGINT, SIGTERM or SIGHUP. It uses no network.\n"
    "\n"
    "lan: serves the packet protocol on TCP 127.0.0.1 (port 2323) and answers discovery on UDP\n"
    "127.0.0.1 (port 32001); 0 picks a free port. Prints \"tcp PORT udp PORT\" once it listens.\n"
    "  --corrupt-every N  every Nth packet sent goes out damaged\n"
    "  --drop-ack-every N every Nth good packet received is not acknowledged\n"
    "  --vanish-after BYTES, --vanish-after-ms MS  the connection drops once BYTES command bytes\n"
    "                     came, or MS milliseconds after the first; no new one is taken\n"
    "  --silent, --reply-delay and --garbage as for serial. Never listens off loopback.\n";

int usage_error(const char* why) {
  std::fprintf(stderr, "zelsim: %s\n%s", why, kUsage);
  return 2;
}

bool parse_int(const char* s, long lo, long hi, long& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno || end == s || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Points `link` at `target`, replacing an older symbolic link but never a real file.
bool make_link(const std::string& link, const std::string& target) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    std::fprintf(stderr, "zelsim: %s exists and is not a symbolic link\n", link.c_str());
    return false;
  }
  std::string tmp = link + ".zelsim" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  if (::symlink(target.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "zelsim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

int run_serial(int argc, char** argv) {
  std::string link;
  zel::sim::SerialOptions options;
  auto model = std::make_shared<zel::sim::CutterModel>();
  zel::sim::Faults faults;

  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    long n = 0;
    if (a == "--link") {
      const char* v = value();
      if (!v || !*v) return usage_error("--link needs a path");
      link = v;
    } else if (a == "--baud") {
      const char* v = value();
      if (!v || !parse_int(v, 50, 4000000, n)) return usage_error("--baud needs a rate of 50 to 4000000");
      options.baud = static_cast<int>(n);
    } else if (a == "--silent") {
      const char* v = value();
      if (!v || !*v) return usage_error("--silent needs a variable name");
      faults.silent.insert(v);
    } else if (a == "--reply-delay") {
      const char* v = value();
      if (!v || !parse_int(v, 0, 3600000, n)) return usage_error("--reply-delay needs milliseconds");
      faults.reply_delay = std::chrono::milliseconds(n);
    } else if (a == "--garbage") {
      faults.garbage = true;
    } else if (a == "--xmodem-nak-first") {
      const char* v = value();
      if (!v || !parse_int(v, 0, 1000000, n)) return usage_error("--xmodem-nak-first needs a count");
      faults.xmodem_nak_first = static_cast<int>(n);
    } else if (a == "--flood") {
      const char* v = value();
      if (!v || !parse_int(v, 1, 1000, n)) return usage_error("--flood needs kilobytes, 1 to 1000");
      faults.flood_bytes = static_cast<size_t>(n) * 1024;
    } else if (a == "--xmodem-never-ack") {
      faults.xmodem_never_ack = true;
    } else if (a == "--vanish-after") {
      const char* v = value();
      if (!v || !parse_int(v, 1, 1000000000, n)) return usage_error("--vanish-after needs a byte count");
      faults.vanish_after = static_cast<uint64_t>(n);
    } else if (a == "--vanish-after-ms") {
      const char* v = value();
      if (!v || !parse_int(v, 1, 3600000, n)) return usage_error("--vanish-after-ms needs milliseconds");
      faults.vanish_after_time = std::chrono::milliseconds(n);
    } else {
      return usage_error(("unknown option " + a).c_str());
    }
  }
  model->set_faults(faults);

  // Signals are taken by sigwait below; the serving thread inherits the mask and never sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::unique_ptr<zel::sim::PtyServer> server;
  try {
    server = std::make_unique<zel::sim::PtyServer>(model, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelsim: %s\n", e.what());
    return 1;
  }
  if (!link.empty() && !make_link(link, server->slave_path())) return 1;
  server->start();
  std::printf("%s\n", server->slave_path().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  server->stop();
  if (!link.empty()) {
    // Remove only our own link: another simulator may have taken the name since.
    char buf[4096];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == server->slave_path()) ::unlink(link.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("%s\n", zel::version_text("zelsim").c_str());
      return 0;
    }
  }
  if (argc >= 2 && !std::strcmp(argv[1], "serial")) return run_serial(argc, argv);
  if (argc >= 2 && !std::strcmp(argv[1], "lan")) return zel::sim::run_lan_command(argc, argv);
  std::fputs(kUsage, stderr);
  return 2;
}
