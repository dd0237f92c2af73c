// The dev service's fake Host: where it listens, what it says about this computer's agent and
// the window in front, and the control route that sets them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "dev_service.h"

namespace {

namespace fs = std::filesystem;
using dev_service::DevService;
using nlohmann::json;

// One request over the Unix socket, and the body of the answer.
std::string ask_host(const fs::path& path, const std::string& target) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and the copy stops one byte short of sun_path, so the path stays
  // terminated whatever its length.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return "no connection";
  }
  // "Connection: close" matters: the read loop below ends when the Host closes, so a connection
  // kept open would hang it.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: host\r\nConnection: close\r\n\r\n";
  (void)::write(fd, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  // Everything behind the first blank line is the body; an answer without one comes back whole, so
  // that a failed expectation shows it.
  auto body = answer.find("\r\n\r\n");
  return body == std::string::npos ? answer : answer.substr(body + 4);
}

class DevServiceHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart.
    dir_ = fs::temp_directory_path() / ("vantor-dev-host-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied, because the pointer from getenv may not survive the setenv below; nullopt remembers
    // that the variable was not set, so TearDown unsets it rather than leaving it empty.
    old_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_)
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(dir_);
  }
  // The path that start() is expected to derive from XDG_RUNTIME_DIR, which SetUp points at dir_.
  fs::path socket() const { return dir_ / "vantor-host-daemon.sock"; }

  fs::path dir_;
  std::optional<std::string> old_;
};

TEST_F(DevServiceHost, ServesTheDemoAgentAndTheFrontWindowSetOverItsRoute) {
  std::ofstream(socket()) << "left by a Host that crashed";
  // A plain file is not a Host's socket; it is left alone.
  EXPECT_FALSE(DevService::start({.control = true, .host = true}));
  fs::remove(socket());

  auto service = DevService::start({.control = true, .host = true});
  ASSERT_TRUE(service) << service.error().message;
  const json described = (*service)->describe();
  EXPECT_EQ(described["host"], socket().string());
  EXPECT_EQ(json::parse(ask_host(socket(), "/host-agent"))["agent_name"], "demo");
  EXPECT_NE(ask_host(socket(), "/desktop/front-window").find("no_front_window"), std::string::npos);

  const json xterm = {{"id", 4194305}, {"app", "XTerm"}, {"title", "xterm"}, {"x", 100},
                      {"y", 100},      {"width", 800},   {"height", 600}};
  httplib::Client control((*service)->coordinator().base_url());
  auto set = control.Post("/dev/host", json{{"front", xterm}, {"windows", json::array({xterm})}}.dump(),
                          "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200) << set->body;
  EXPECT_EQ(json::parse(ask_host(socket(), "/desktop/front-window/for/demo"))["window"], xterm);
  EXPECT_EQ(json::parse(ask_host(socket(), "/desktop/windows"))["windows"], json::array({xterm}));
  auto record = control.Get("/dev/host");
  ASSERT_TRUE(record);
  // Four are the ask_host calls: /host-agent, /desktop/front-window, the same for demo, and
  // /desktop/windows. The POST and this GET on /dev/host are not counted.
  EXPECT_EQ(json::parse(record->body)["requests"].size(), 4u);

  // A live Host is never taken over.
  auto second = DevService::start({.host = true});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("already listens"), std::string::npos);

  // Dropping the service must also remove its socket file, or the next start would find a stale
  // one.
  service->reset();
  EXPECT_FALSE(fs::exists(socket()));
}

TEST_F(DevServiceHost, ReplacesAStaleSocketAndIsOffByDefault) {
  {
    // bind creates the socket file and close does not remove it, so the path exists but refuses
    // connections, unlike the live Host of the test above, whose socket still answers.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);  // bound, never listened: what a crashed Host leaves
  }
  auto plain = DevService::start({.control = true});
  ASSERT_TRUE(plain);
  // Without .host both the address and its control entry are JSON null, even with control on.
  EXPECT_TRUE((*plain)->describe()["host"].is_null());
  EXPECT_TRUE((*plain)->describe()["control"]["host"].is_null());
  plain->reset();

  auto service = DevService::start({.host = true});
  ASSERT_TRUE(service) << service.error().message;
  EXPECT_EQ(json::parse(ask_host(socket(), "/host-agent"))["agent_name"], "demo");
}

}  // namespace
