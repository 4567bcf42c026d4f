#include <cstdio>
#include <cstring>

static const char* kUsage =
    "usage: zelsim serial [--link PATH] [--baud N] [--silent NAME] [--reply-delay MS] [--garbage]\n"
    "       zelsim lan [--port N] [--udp-port N]\n"
    "A simulated cutter answering the command language on a pseudo-terminal or on loopback.\n";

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
