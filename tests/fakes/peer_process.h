// A third-party peer program started by a test: it must print one line "listening {base url}"
// on its standard output once it serves. Its standard input stays an open pipe for its whole
// life, so a peer started with a lifeline option ends with the test even when the test dies.
// Stopped by its pid: SIGTERM, then SIGKILL after five seconds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fakes {

class PeerProcess {
 public:
  // `argv[0]` is looked up in PATH; `dir` is its working directory. Its standard error goes to
  // a file whose tail is part of the error text when it does not start.
  static std::unique_ptr<PeerProcess> start(const std::vector<std::string>& argv,
                                            const std::filesystem::path& dir,
                                            std::chrono::milliseconds timeout, std::string* error);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& base_url() const { return base_url_; }
  std::string url(std::string_view path) const { return base_url_ + std::string(path); }
  // The peer's standard error so far.
  std::string log() const;
  void stop();

 private:
  PeerProcess() = default;

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::filesystem::path log_path_;
  std::string base_url_;
};

// The path of a program in PATH, or none.
std::optional<std::filesystem::path> find_program(const std::string& name);

// The SDK peer of tests/peers/a2a (VANTOR_A2A_PEER_DIR in the environment names another folder),
// or the reason it cannot run here (no node, packages not installed).
struct SdkPeerSetup {
  std::filesystem::path dir;
  std::filesystem::path node;
};
std::optional<SdkPeerSetup> sdk_peer_setup(std::string* why_not);

// Starts tests/peers/a2a/server.mjs on 127.0.0.1 with a free port; `extra` are its options.
std::unique_ptr<PeerProcess> start_sdk_peer(const SdkPeerSetup& setup, const std::vector<std::string>& extra,
                                            std::string* error);

}  // namespace fakes
