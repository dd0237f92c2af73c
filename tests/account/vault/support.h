// A vault over the in-memory store whose every call checks that the vault lock is not held.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "account/vault.h"
#include "platform/memory_credential_store.h"
#include "platform/temp_dir.h"

namespace signin_test {

using namespace test_files;

inline constexpr char SERVICE[] = "com.vantor.test";

inline std::shared_ptr<platform::MemoryCredentialStore> checked_store() {
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  store->set_call_hook([](std::string_view operation, std::string_view account) {
    EXPECT_FALSE(account::vault_lock_held_by_this_thread())
        << operation << " " << account << " under the vault lock";
  });
  return store;
}

}  // namespace signin_test
