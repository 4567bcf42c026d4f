#include <cstdio>
#include <cstring>

static const char* kUsage =
    "usage: zelctl [-p PORT] [-b BAUD] [-t SECONDS] COMMAND [ARGS]\n"
    "  PORT  com1..com8, a device path, none, lptN, lpt:FILE, sim, LanHOST[:PORT]; default: the stored \"Port\"\n"
    "  BAUD  default: the stored \"Baud\";  -t reply time-out in seconds (default 2)\n"
    "commands:\n"
    "  get NAME             read a device variable and print the reply line\n"
    "  set NAME VALUE...    write a device variable and print the reply line\n"
    "  run COMMAND [ARG...] run a device command and print the reply line\n"
    "  send TEXT            send TEXT (\\e \\r \\n \\xHH escapes allowed) and print the reply line\n"
    "  batch                read get/set/run/send lines from standard input over one open link\n"
    "  terminal             interactive terminal; Ctrl-] quits\n";

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  std::fputs(kUsage, stderr);
  return 2;
}
