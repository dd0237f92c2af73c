// Which loopback port the next fake server on this thread binds. A long-lived fake (the dev
// service) asks for the ports it had before, so that the client's stored sessions and cached
// route, which name them, stay valid across restarts. Tests never need it.
#pragma once

namespace httplib {
class Server;
}

namespace fakes {

// While one lives, the first FakeServer constructed on this thread tries `port` first; a port
// that is taken, or 0, falls back to one the system picks.
class PreferredPort {
 public:
  explicit PreferredPort(int port);
  ~PreferredPort();
  PreferredPort(const PreferredPort&) = delete;
  PreferredPort& operator=(const PreferredPort&) = delete;

 private:
  int previous_;
};

// Binds `server` to 127.0.0.1 on the preferred port when there is one (and consumes it), else on
// any free port; the port, or a value <= 0 on failure.
int bind_loopback_port(httplib::Server& server);

}  // namespace fakes
