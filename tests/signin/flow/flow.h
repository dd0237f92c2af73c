// An account of its own for each test (made the process-wide one), the fake coordinator with its
// sign-in pages, and a browser that follows the login page's redirect to the loopback callback.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/account_store.h"
#include "account/session.h"
#include "fakes/fake_coordinator.h"
#include "platform/memory_credential_store.h"
#include "platform/temp_dir.h"
#include "shell/extensions.h"
#include "shell/fake/fake_app.h"
#include "state/app_state.h"

namespace signin_flow {

namespace fs = std::filesystem;

struct Fetched {
  long status = 0;
  std::string body;
  std::string location;
  std::string error;
};

// One GET with libcurl; `follow` follows redirects, `pad` adds a header of that many bytes.
Fetched fetch(const std::string& url, bool follow, std::size_t pad = 0);

// Opens the URL the way a browser would, on its own thread, and keeps what it was shown.
class CurlBrowser : public shell::Opener {
 public:
  explicit CurlBrowser(std::size_t pad = 0) : pad_(pad) {}
  ~CurlBrowser() override;
  base::Result<void> open_url(std::string_view url) override;
  base::Result<void> open_path(const std::filesystem::path&) override { return base::fail("no"); }
  base::Result<void> reveal_item_in_dir(const std::filesystem::path&) override { return base::fail("no"); }

  std::vector<std::string> opened() const;
  // Waits for every page load to end.
  std::vector<Fetched> shown();

 private:
  std::size_t pad_;
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
  std::vector<Fetched> shown_;
  std::vector<std::thread> threads_;
};

class Flow : public ::testing::Test {
 protected:
  void SetUp() override;

  fs::path config() const { return root_.path() / "config"; }
  account::AccountStore store() const { return {config(), vault_}; }
  account::AppHandle handle() { return {&app_, &state_, store()}; }
  std::optional<std::string> stored_session(std::string_view base) const;
  // A code the fake's login page issued for this verifier, as the loopback redirect would carry it.
  std::string issue_code(const std::string& verifier, const std::string& redirect);

  test_files::TempDir root_;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_ =
      std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<const account::CredentialVault> vault_ = std::make_shared<const account::CredentialVault>(
      credentials_, "com.vantor.test", root_.path() / "vault");
  fakes::FakeCoordinator coord_;
  shell::FakeApp app_;
  state::AppState state_;
};

}  // namespace signin_flow
