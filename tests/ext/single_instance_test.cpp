/*
 * Exercises the single-instance guard over real Unix sockets in temporary folders. The fixture's
 * primary() takes the role of the running instance, and a later launch is then played by a real
 * child process, by a direct try_hand_over call or by raw bytes on the socket. What the running
 * instance accepts goes through its handler into a locked list that the tests wait on. The last
 * tests cover where the socket is placed and how long its path may be.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "checkout/checkout.h"
#include "platform/scoped_env.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using platform::HandedOver;
using platform::HandOver;
using platform::Primary;
using platform::SecondLaunch;
using platform::SingleInstanceOptions;

// What the running instance was handed, as its handler saw it.
class Received {
 public:
  void add(SecondLaunch launch) {
    std::lock_guard lock(mu_);
    launches_.push_back(std::move(launch));
    cv_.notify_all();
  }
  // Returns whatever has arrived, also after a timeout, so callers check the size themselves. That
  // lets a test show that nothing came: wait for one launch briefly and expect an empty list.
  std::vector<SecondLaunch> wait_for(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return launches_.size() >= count; });
    return launches_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SecondLaunch> launches_;
};

class SingleInstance : public testing::Test {
 protected:
  // Replacing peer_uid lets either side believe that the other belongs to a different user, so no
  // second account is needed.
  SingleInstanceOptions options(
      std::function<base::Result<uid_t>(int)> peer_uid = platform::socket_peer_uid) {
    SingleInstanceOptions o;
    o.socket_path = socket_path();
    o.peer_uid = std::move(peer_uid);
    o.timeout = 3s;
    return o;
  }
  std::filesystem::path socket_path() const { return tmp_.path() / "instance.sock"; }

  // Returns null when the call failed or handed over to another instance, so callers assert on the
  // result. The caller owns the listener, and destroying it frees the socket path for the next
  // one.
  std::unique_ptr<platform::InstanceListener> primary(const SingleInstanceOptions& o) {
    auto r = platform::try_hand_over({"first"}, "/", o);
    EXPECT_TRUE(r) << r.error().message;
    if (!r || !std::holds_alternative<Primary>(*r)) return nullptr;
    return std::move(std::get<Primary>(*r).listener);
  }

  // The helper passes on its whole argv, so the running instance sees the program path and the
  // socket path ahead of args.
  ext_test::Finished second_launch(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    std::vector<std::string> argv = {checkout::built(VANTOR_SECOND_LAUNCH).string(), socket_path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return ext_test::run(argv, cwd);
  }

  // One raw exchange with the listener: what it answers to `message`.
  std::string exchange(std::string_view message) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The struct is zeroed and one byte is held back, so the path stays terminated.
    std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return "connect failed";
    }
    for (std::size_t off = 0; off < message.size();) {
      // send may take only part of the message. The listener may also refuse and close before it
      // has read everything; MSG_NOSIGNAL turns the resulting SIGPIPE into an error, and the reply
      // is still read below.
      ssize_t n = ::send(fd, message.data() + off, message.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[256];
    // The reply ends when the listener closes the connection; a receive error ends it too, keeping
    // what came before.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
  }

  ext_test::TempDir tmp_;
};

TEST_F(SingleInstance, SecondProcessHandsOverArgsAndCwdAndEndsWithZero) {
  auto listener = primary(options());
  ASSERT_TRUE(listener);
  // The space in the folder name, like the spaces and non-ASCII letters in the arguments, shows
  // that nothing is split or re-encoded on the way.
  std::filesystem::path cwd = tmp_.path() / "somewhere else";
  std::filesystem::create_directory(cwd);
  std::vector<std::string> first = {"ombrelclient://auth?code=abc&state=x", "--background", "two words",
                                    "ünïcödé"};
  std::vector<std::string> second = {"ombrelclient://rooms/7"};

  // Launches that come before the shell takes them wait for it.
  auto r1 = second_launch(first, cwd);
  auto r2 = second_launch(second, tmp_.path());
  EXPECT_EQ(r1.exit_code, 0) << r1.err;
  // The helper ends with 0 for a failed hand-over too, so only the empty stderr shows that this
  // one succeeded.
  EXPECT_EQ(r1.err, "");
  EXPECT_EQ(r2.exit_code, 0) << r2.err;

  Received got;
  listener->set_handler([&](SecondLaunch l) { got.add(std::move(l)); });
  auto launches = got.wait_for(2);
  ASSERT_EQ(launches.size(), 2u);
  std::vector<std::string> want_args = {checkout::built(VANTOR_SECOND_LAUNCH).string(),
                                        socket_path().string()};
  want_args.insert(want_args.end(), first.begin(), first.end());
  // The launches were made one after the other, and the handler must receive them in that order.
  EXPECT_EQ(launches[0], (SecondLaunch{want_args, cwd.string()}));
  EXPECT_EQ(launches[1].args.back(), "ombrelclient://rooms/7");
  EXPECT_EQ(launches[1].cwd, tmp_.path().string());

  // The handler in place: the next one arrives directly.
  EXPECT_EQ(second_launch({"ombrelclient://now"}, cwd).exit_code, 0);
  EXPECT_EQ(got.wait_for(3).size(), 3u);
}

TEST_F(SingleInstance, RefusesPeersOfAnotherUser) {
  // Any uid that differs from ours will do, since it is only returned by the fake peer_uid
  // functions.
  uid_t other = ::geteuid() + 4242;
  Received got;
  {
    // The running instance refuses a launch from someone else, without reading it.
    auto listener = primary(options([other](int) -> base::Result<uid_t> { return other; }));
    ASSERT_TRUE(listener);
    listener->set_handler([&](SecondLaunch l) { got.add(std::move(l)); });
    auto r = platform::try_hand_over({"second", "ombrelclient://auth?code=stolen"}, "/", options());
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(std::holds_alternative<HandedOver>(*r));
    // The refusal comes back inside HandedOver, not as an error: an instance does run, so this
    // launch must not become the primary.
    EXPECT_TRUE(std::get<HandedOver>(*r).failure) << "a refused hand-over is reported";
  }
  {
    // A launch does not hand its command line to a socket someone else listens on.
    auto listener = primary(options());
    ASSERT_TRUE(listener);
    listener->set_handler([&](SecondLaunch l) { got.add(std::move(l)); });
    auto r = platform::try_hand_over({"second", "ombrelclient://auth?code=secret"}, "/",
                                     options([other](int) -> base::Result<uid_t> { return other; }));
    // Here the launching side distrusts the listener, and the result is an error instead of a
    // HandedOver with a failure.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              fmt::format("single instance: refused the socket {}: the peer belongs to uid {}",
                          socket_path().string(), other));
  }
  // Both handlers feed the same list, so one short wait covers both refusals.
  EXPECT_TRUE(got.wait_for(1, 300ms).empty());
}

TEST_F(SingleInstance, StaleSocketIsReplacedAndOtherFilesAreLeftAlone) {
  {
    // An instance that died without cleaning up leaves its socket file behind.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
    // Bound but never listened on: closing the descriptor leaves the file in place, and connecting
    // to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(std::filesystem::exists(socket_path()));
  auto listener = primary(options());
  ASSERT_TRUE(listener);
  // Exit code 0 and not 3 shows that the replacement socket really is being listened on.
  EXPECT_EQ(second_launch({}, tmp_.path()).exit_code, 0);
  listener.reset();
  EXPECT_FALSE(std::filesystem::exists(socket_path())) << "the listener removes its socket";

  std::ofstream(socket_path()) << "not a socket";
  auto r = platform::try_hand_over({"x"}, "/", options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, fmt::format("single instance: {} is in the way and is not a socket of ours",
                                           socket_path().string()));
  // The refusal must come without deleting or truncating the file, so its content is read back.
  std::ifstream kept(socket_path());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a socket");
}

TEST_F(SingleInstance, MalformedAndOversizedHandOversAreRefused) {
  auto listener = primary(options());
  ASSERT_TRUE(listener);
  Received got;
  listener->set_handler([&](SecondLaunch l) { got.add(std::move(l)); });

  struct Case {
    std::string message;
    std::string reply;
  };
  // Replies are compared by prefix, which leaves the JSON parser's own wording for "not json"
  // open. The first message is 65537 bytes, one over the limit.
  const Case cases[] = {
      {std::string(platform::HAND_OVER_MAX_BYTES + 1, ' '), "refused: larger than 65536 bytes"},
      {"not json", "refused: "},
      {R"({"args": "one", "cwd": "/"})", "refused: args: invalid type: string, expected a sequence"},
      {R"({"args": ["a", 1], "cwd": "/"})", "refused: args: invalid type: integer, expected a string"},
      {R"({"args": ["a"]})", "refused: cwd: missing field `cwd`"},
      {R"(["a"])", "refused: invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(exchange(c.message).starts_with(c.reply))
        << c.message.substr(0, 40) << " -> " << exchange(c.message);
  }

  // A command line too large to hand over is not sent at all.
  std::vector<std::string> huge = {"second", std::string(platform::HAND_OVER_MAX_BYTES, 'x')};
  auto r = platform::try_hand_over(huge, "/", options());
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<HandedOver>(*r).failure, "the command line is larger than 65536 bytes");

  // The listener goes on taking good ones.
  EXPECT_EQ(exchange(R"({"args": ["second", "ombrelclient://now"], "cwd": "/home"})"), "ok");
  auto launches = got.wait_for(1);
  // Exactly one launch: none of the refused messages above reached the handler.
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], (SecondLaunch{{"second", "ombrelclient://now"}, "/home"}));
}

using test_files::ScopedEnv;

// lstat looks at the entry itself and not at a link's target. The mask keeps the setuid, setgid
// and sticky bits, so comparing with 0700 also rules those out.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(InstanceSocketPath, PrivateFolderInTheRuntimeFolderElseInTmp) {
  ext_test::TempDir runtime;
  // The process id keeps simultaneous runs apart, which matters for the fallback folder in the
  // shared /tmp.
  std::string id = fmt::format("vantor-test-{}", ::getpid());
  {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    auto p = platform::instance_socket_path(id);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(*p, runtime.path() / id / "instance.sock");
    EXPECT_EQ(mode_of(p->parent_path()), 0700u);

    // A folder of ours that others could enter is made private again.
    ::chmod(p->parent_path().c_str(), 0755);
    ASSERT_TRUE(platform::instance_socket_path(id));
    EXPECT_EQ(mode_of(p->parent_path()), 0700u);

    // Only root can give a folder away, so other users skip this part.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(p->parent_path().c_str(), 4242, 4242), 0);
      auto theirs = platform::instance_socket_path(id);
      ASSERT_FALSE(theirs);
      EXPECT_EQ(theirs.error().message, fmt::format("single instance: the folder {} belongs to another user",
                                                    p->parent_path().string()));
    }
    // As folder names these would be empty, reach into a subfolder, or mean the parent or the
    // runtime folder itself.
    for (const char* bad : {"", "a/b", "..", "."}) EXPECT_FALSE(platform::instance_socket_path(bad)) << bad;
  }
  // No runtime folder, or one that others can enter: a private folder in /tmp.
  std::filesystem::path fallback = fmt::format("/tmp/{}-{}", id, ::geteuid());
  ::chmod(runtime.path().c_str(), 0755);
  // The cases are unset, empty, relative and, after the chmod to 0755, open to others. The cast
  // gives the list one element type, as a bare nullptr would not deduce to const char*.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir", runtime.path().c_str()}) {
    ScopedEnv env("XDG_RUNTIME_DIR", value);
    auto p = platform::instance_socket_path(id);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(*p, fallback / "instance.sock") << (value ? value : "unset");
    EXPECT_EQ(mode_of(fallback), 0700u);
  }
  // The fallback lies outside the TempDir, so nothing else removes it.
  std::filesystem::remove_all(fallback);
}

TEST(InstanceSocketPath, TooLongForASocketIsAnError) {
  SingleInstanceOptions o;
  // The path has 5 + 120 = 125 characters, while sun_path holds 108 bytes on Linux. It must be
  // reported, not cut short.
  o.socket_path = "/tmp/" + std::string(120, 'x');
  auto r = platform::try_hand_over({"x"}, "/", o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("single instance: the socket path")) << r.error().message;
}

}  // namespace
