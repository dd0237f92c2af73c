/*
 * Keeps a port wish per thread that the next bind uses up, with any free port as the fallback.
 */
#include "fakes/fake_server_ports.h"

#include <httplib.h>

namespace fakes {
namespace {

thread_local int preferred_port = 0;

}  // namespace

PreferredPort::PreferredPort(int port) : previous_(preferred_port) { preferred_port = port; }

PreferredPort::~PreferredPort() { preferred_port = previous_; }

int bind_loopback_port(httplib::Server& server) {
  int wanted = preferred_port;
  // Cleared before the attempt, so even a failed bind uses the wish up.
  preferred_port = 0;
  if (wanted > 0 && wanted < 65536 && server.bind_to_port("127.0.0.1", wanted)) return wanted;
  return server.bind_to_any_port("127.0.0.1");
}

}  // namespace fakes
