// vantor-dev-service [--state DIR] [--sign-in-record FILE]: the local dev service on loopback until
// SIGINT or SIGTERM. Its first line on standard output is one JSON object with its bases
// (DevService::describe). With --sign-in-record it writes, as it ends, what browser sign-ins handed
// out and were sent (codes, exchange bodies, sessions, cell sessions) to FILE, for tests that look
// for them. With --control the coordinator also serves the /dev/ routes that end every session,
// script answers, push stream frames, shape the demo reply, change the needs-you queue and show
// the requests (DevService's Options::control, dev_service.h). With --localhost the coordinator and the
// cell's route are announced as http://localhost:{port} (Options::localhost). With --host the
// tests' fake Host listens where the client looks for the local Host (Options::host).
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "dev_service.h"

namespace {

void write_sign_in_record(dev_service::DevService& service, const std::string& path) {
  nlohmann::json codes = nlohmann::json::array(), exchanges = nlohmann::json::array();
  for (const auto& login : service.coordinator().logins()) codes.push_back(login.code);
  for (const auto& body : service.sign_in_exchanges()) exchanges.push_back(body);
  nlohmann::json record{{"codes", codes},
                        {"exchanges", exchanges},
                        {"sessions", service.coordinator().sessions_issued()},
                        {"cell_sessions", service.cell().issued()}};
  std::ofstream(path, std::ios::trunc) << record.dump() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  dev_service::Options options;
  std::string sign_in_record;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--state" && i + 1 < argc) {
      options.state_dir = argv[++i];
    } else if (arg == "--sign-in-record" && i + 1 < argc) {
      sign_in_record = argv[++i];
    } else if (arg == "--control") {
      options.control = true;
    } else if (arg == "--localhost") {
      options.localhost = true;
    } else if (arg == "--host") {
      options.host = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--state DIR] [--sign-in-record FILE] [--control] [--localhost] [--host]\n",
                   argv[0]);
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
  if (!sign_in_record.empty()) write_sign_in_record(**service, sign_in_record);
  service->reset();
  return 0;
}
