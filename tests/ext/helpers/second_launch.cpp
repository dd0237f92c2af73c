// A second launch: hands its whole command line (argv[0] included) and working directory to the
// instance listening at SOCKET, as the client does before it would open a display.
//   vantor_ext_second_launch SOCKET [ARG...]
//   exit 0: handed over (a failed hand-over is reported on stderr, and still ends with 0)
//   exit 3: no instance ran, this one would have become the first; exit 2: no guard possible
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "platform/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vantor_ext_second_launch SOCKET [ARG...]\n");
    return 64;
  }
  platform::SingleInstanceOptions options;
  options.socket_path = argv[1];
  std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  auto r = platform::try_hand_over(args, std::filesystem::current_path(ec).string(), options);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message.c_str());
    return 2;
  }
  if (auto* over = std::get_if<platform::HandedOver>(&*r)) {
    if (over->failure) std::fprintf(stderr, "hand-over failed: %s\n", over->failure->c_str());
    return 0;
  }
  return 3;
}
