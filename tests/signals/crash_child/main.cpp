// Fails the way its second argument names, with panic capture installed and the panic file in
// the folder of its first argument, as the client would after start-up.
#include <signal.h>
#include <sys/mman.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "rt/rt.h"
#include "signals/constants.h"
#include "signals/panic.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  signals::install_panic_capture();
  signals::set_panic_record_path(std::filesystem::path(argv[1]) / signals::PANIC_FILE_NAME);
  const std::string_view mode = argv[2];

  if (mode == "fatal") {
    // A stack below the minimum cannot be had: rt ends the process as a fatal error, from src/.
    rt::spawn_thread(
        "doomed", [] {}, "cannot start the doomed thread", 1);
  } else if (mode == "task-throw") {
    auto task =
        rt::TaskPool::global().spawn([](std::stop_token) { throw std::runtime_error("boom in a task"); });
    task.wait();
    return 0;  // the process outlives its task
  } else if (mode == "thread-throw") {
    std::thread([] { throw std::runtime_error("boom in a thread"); }).join();
  } else if (mode == "abort") {
    std::abort();
  } else if (mode == "segv") {
    // A page that may not be touched: a real fault, which no sanitizer check catches first.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) *static_cast<volatile int*>(page) = 1;
  } else if (mode == "fpe") {
    ::raise(SIGFPE);
  }
  return 3;
}
