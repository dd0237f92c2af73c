// vantor-dev-service [--state DIR]: the local dev service on loopback until SIGINT or SIGTERM.
// Its first line on standard output is one JSON object with its bases (DevService::describe).
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "dev_service.h"

int main(int argc, char** argv) {
  dev_service::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--state" && i + 1 < argc) {
      options.state_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--state DIR]\n", argv[0]);
      return 2;
    }
  }
  // A shell starts background jobs with SIGINT ignored; an ignored signal never reaches sigwait.
  std::signal(SIGINT, SIG_DFL);
  // Blocked before any thread starts, so every thread inherits the mask and sigwait gets them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto service = dev_service::DevService::start(options);
  if (!service) {
    std::fprintf(stderr, "dev service: %s\n", service.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", (*service)->describe().dump().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  service->reset();
  return 0;
}
