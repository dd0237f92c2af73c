// A fake Host on a socket in a private folder of its own, and the client's view of it.
#pragma once

#include <unistd.h>

#include <memory>

#include "fakes/fake_host.h"
#include "platform/host_socket.h"
#include "platform/temp_dir.h"

namespace host_test {

class HostTest : public testing::Test {
 protected:
  HostTest() : host_(std::make_unique<fakes::FakeHost>(dir_.path() / "host.sock")) {}

  fakes::FakeHost& host() { return *host_; }
  platform::HostSocket socket() const { return {dir_.path() / "host.sock", {}}; }

  test_files::TempDir dir_;
  std::unique_ptr<fakes::FakeHost> host_;
};

}  // namespace host_test
