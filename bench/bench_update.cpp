// Verification of a 100 MB prehashed update package: our check's throughput and its time next
// to the minisign tool's own "-V" on the same file and signature (best of several runs each, the
// file in the page cache).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/encoding.h"
#include "update/signature.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Not a multiple of the 1 MiB block written in main: 95 full blocks make 99,614,720 bytes and the
// 96th supplies the last 385,280.
constexpr std::size_t PACKAGE_SIZE = 100'000'000;
constexpr int RUNS = 5;

bool run(const std::string& command) {
  // With stdin at /dev/null a command that asks a question gets end of file instead of hanging the
  // benchmark.
  int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class F>
double best_seconds(F&& f) {
  double best = 1e300;
  for (int i = 0; i < RUNS; ++i) {
    auto start = Clock::now();
    // One failed run ends the measurement. main recognises it by the negative value, which no
    // measured time can have.
    if (!f()) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  if (!run("command -v minisign")) {
    std::printf("minisign is not installed (script/bootstrap installs it): nothing to compare with\n");
    return 0;
  }
  std::string tmpl = (fs::temp_directory_path() / "vantor-bench-update-XXXXXX").string();
  // mkdtemp replaces the X's inside tmpl itself, so dir may be built from it only afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  fs::path dir = tmpl;
  fs::path pub = dir / "k.pub", sec = dir / "k.key", package = dir / "package", sig = dir / "package.minisig";
  {
    // The inner scope closes the stream, so the whole package is on disk before minisign signs it.
    std::string block(1 << 20, '\0');
    std::ofstream out(package, std::ios::binary);
    for (std::size_t written = 0, n = 0; written < PACKAGE_SIZE; written += block.size(), ++n) {
      for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 2654435761u + n) >> 13);
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), PACKAGE_SIZE - written)));
    }
  }
  // -W makes a key without a password, so signing needs no input.
  if (!run("minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "'") ||
      !run("minisign -S -s '" + sec.string() + "' -m '" + package.string() + "' -x '" + sig.string() + "'")) {
    std::fprintf(stderr, "minisign could not make a key pair or sign\n");
    fs::remove_all(dir);
    return 1;
  }
  std::string key = base::base64_encode(read_all(pub));
  std::string signature = base::base64_encode(read_all(sig));
  int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);

  std::string failure;
  // This time covers only the call in this process, while the tool's below also includes starting
  // a shell and minisign.
  double ours = best_seconds([&] {
    auto r = update::verify_package_fd(fd, key, signature);
    if (!r) failure = r.error().message;
    return r.has_value();
  });
  double tool = best_seconds([&] {
    return run("minisign -V -q -p '" + pub.string() + "' -m '" + package.string() + "' -x '" + sig.string() +
               "'");
  });
  ::close(fd);
  // Runs before the results are judged, so a failed verification leaves no 100 MB file behind
  // either.
  fs::remove_all(dir);
  if (ours < 0 || tool < 0) {
    std::fprintf(stderr, "verification failed: %s\n", ours < 0 ? failure.c_str() : "minisign -V");
    return 1;
  }
  // Decimal megabytes: 100,000,000 / 1e6 = 100, so a best time of 0.05 s prints as 50.0 ms and
  // 2000 MB/s.
  double mb = PACKAGE_SIZE / 1e6;
  std::printf("package: %.0f MB, prehashed; best of %d runs each\n", mb, RUNS);
  std::printf("verify_package_fd: %.1f ms, %.0f MB/s\n", ours * 1e3, mb / ours);
  std::printf("minisign -V:       %.1f ms, %.0f MB/s\n", tool * 1e3, mb / tool);
  std::printf("time ratio (ours / minisign -V): %.2f\n", ours / tool);
  return 0;
}
