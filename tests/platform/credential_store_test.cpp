/*
 * Tests the credential stores that share one interface: the file store, the Secret Service store
 * and the choice between them from environment variables. The file store tests write through the
 * interface, then look at the folder itself for modes, links and leftover files. Throughout, "no
 * such entry" is kept apart from "could not look", because a caller that mixes them up would take
 * a broken store for an empty one. The Secret Service tests cover only failures, so they need no
 * working keyring.
 */
#include "platform/credential_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <vector>

#include "platform/temp_dir.h"

namespace {

using namespace test_files;
using platform::CredentialStore;

constexpr char SERVICE[] = "com.vantor.test";

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the setuid,
// setgid and sticky bits, so a stray one also fails a comparison with 0700.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Directory order is unspecified, so callers pick an element only where a single file is expected.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

class FileStore : public testing::Test {
 protected:
  fs::path folder() const { return tmp_.path() / "data" / "com.vantor.test" / "credential-store"; }
  TempDir tmp_;
  // Must stay below tmp_: members are initialized in order of declaration, and folder() reads
  // tmp_. The fixture only names the folder and does not create it.
  std::shared_ptr<CredentialStore> store_ = platform::make_file_store(folder());
};

TEST_F(FileStore, RoundTripDistinguishesNoEntryFromFailure) {
  auto missing = store_->get(SERVICE, "n");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found);
  // Opening succeeds although the entry does not exist yet.
  ASSERT_TRUE(store_->open(SERVICE, "n"));
  ASSERT_TRUE(store_->set(SERVICE, "n", R"({"bearer_token":"one"})"));
  EXPECT_EQ(store_->get(SERVICE, "n").value(), R"({"bearer_token":"one"})");
  ASSERT_TRUE(store_->set(SERVICE, "n", "two"));
  EXPECT_EQ(store_->get(SERVICE, "n").value(), "two");
  // The service is part of the key, so the same entry name under another service finds nothing.
  EXPECT_FALSE(store_->get("other.service", "n"));
  ASSERT_TRUE(store_->remove(SERVICE, "n"));
  auto again = store_->remove(SERVICE, "n");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().not_found);
  EXPECT_TRUE(store_->get(SERVICE, "n").error().not_found);
}

TEST_F(FileStore, FolderIs0700AndFiles0600WhateverTheUmask) {
  // With a umask of 0 nothing is masked off, so the tight modes must come from the store itself.
  // The umask belongs to the whole process and is put back right after the write.
  mode_t old = ::umask(0);
  ASSERT_TRUE(store_->set(SERVICE, "n", "secret"));
  ::umask(old);
  EXPECT_EQ(mode_of(folder()), 0700u);
  auto files = files_in(folder());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(mode_of(files[0]), 0600u);

  // A folder someone widened is narrowed again before use.
  ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
  // A plain read is enough to bring the folder back to 0700.
  ASSERT_TRUE(store_->get(SERVICE, "n"));
  EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(FileStore, ReplaceIsAtomicAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(store_->set(SERVICE, "n", "old"));
  fs::path file = files_in(folder()).at(0);
  // A reader holding the old file keeps reading it whole: the new text arrives as a new file.
  int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A leftover temporary file must neither block the next write nor survive it.
  write_file(file.string() + ".tmp", "stale from a crash");
  ASSERT_TRUE(store_->set(SERVICE, "n", "new and longer"));
  char buf[32] = {};
  // Three bytes is the length of "old". Had the store rewritten the file in place, this descriptor
  // would see the new text.
  EXPECT_EQ(::read(fd, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf), "old");
  ::close(fd);
  EXPECT_EQ(read_file(file), "new and longer");
  EXPECT_EQ(files_in(folder()), std::vector<fs::path>{file});
}

TEST_F(FileStore, EntryNamesNeverReachOutsideTheFolder) {
  // The 4000-character name exceeds the usual 255-byte limit for file names, and "", "." and ".."
  // cannot name a file, so entry names cannot serve as file names directly.
  const std::vector<std::string> names = {"../../escape",
                                          "/etc/passwd",
                                          "a/b",
                                          "",
                                          ".",
                                          "..",
                                          "x\ny",
                                          "coordinator-session:https://c.example/",
                                          std::string(4000, 'n')};
  for (const auto& name : names) ASSERT_TRUE(store_->set(SERVICE, name, "s:" + name)) << name;
  // Reads start only after every name is written, so two names sharing a file would show up as a
  // wrong value.
  for (const auto& name : names) EXPECT_EQ(store_->get(SERVICE, name).value(), "s:" + name) << name;
  EXPECT_EQ(files_in(folder()).size(), names.size());
  std::vector<fs::path> outside;
  for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
    // The folder's own path passes the prefix test too, so only its parents are collected.
    if (!e.path().string().starts_with(folder().string())) outside.push_back(e.path());
  }
  EXPECT_EQ(outside.size(), 2u);  // data/ and data/com.vantor.test/
}

TEST_F(FileStore, SymlinkedFolderIsRefused) {
  fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(folder().parent_path());
  fs::create_directory_symlink(elsewhere, folder());
  EXPECT_FALSE(store_->open(SERVICE, "n"));
  EXPECT_FALSE(store_->set(SERVICE, "n", "secret"));
  auto got = store_->get(SERVICE, "n");
  ASSERT_FALSE(got);
  // Reporting a refused folder as "not found" would look like an empty store.
  EXPECT_FALSE(got.error().not_found);
  EXPECT_FALSE(store_->remove(SERVICE, "n"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(FileStore, SymlinkedEntryFileIsRefusedAndItsTargetUntouched) {
  ASSERT_TRUE(store_->set(SERVICE, "n", "secret"));
  fs::path file = files_in(folder()).at(0);
  fs::path target = tmp_.path() / "target";
  write_file(target, "not yours");
  fs::remove(file);
  fs::create_symlink(target, file);

  auto got = store_->get(SERVICE, "n");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().not_found);
  // Writing must fail too, rather than follow the link or replace it with a new file.
  EXPECT_FALSE(store_->set(SERVICE, "n", "overwrite"));
  auto removed = store_->remove(SERVICE, "n");
  ASSERT_FALSE(removed);
  EXPECT_FALSE(removed.error().not_found);
  EXPECT_EQ(read_file(target), "not yours");
  EXPECT_TRUE(fs::is_symlink(file));
}

TEST(CredentialStoreChoice, OnlyTheVariableSelectsTheFileStore) {
  TempDir tmp;
  struct Case {
    std::map<std::string, std::string> env;
    std::string kind;
    std::string error_part;  // for an unusable store: a part of its error text
  };
  const std::string data = (tmp.path() / "xdg").string();
  const std::string home = (tmp.path() / "home").string();
  // An empty variable counts as unset, and the value is case-sensitive, so "File" is refused. A
  // relative XDG_DATA_HOME is passed over in favour of HOME. With neither directory given, the
  // file store has nowhere to live and is unusable.
  const std::vector<Case> cases = {
      {{{"XDG_DATA_HOME", data}, {"HOME", home}}, "secret-service", ""},
      {{{"VANTOR_CREDENTIAL_STORE", ""}, {"XDG_DATA_HOME", data}}, "secret-service", ""},
      {{{"VANTOR_CREDENTIAL_STORE", "file"}, {"XDG_DATA_HOME", data}, {"HOME", home}}, "file", ""},
      {{{"VANTOR_CREDENTIAL_STORE", "file"}, {"XDG_DATA_HOME", "relative"}, {"HOME", home}}, "file", ""},
      {{{"VANTOR_CREDENTIAL_STORE", "file"}}, "unusable", "VANTOR_CREDENTIAL_STORE=file"},
      {{{"VANTOR_CREDENTIAL_STORE", "File"}, {"HOME", home}}, "unusable", "VANTOR_CREDENTIAL_STORE=\"File\""},
      {{{"VANTOR_CREDENTIAL_STORE", "memory"}, {"HOME", home}}, "unusable", "VANTOR_CREDENTIAL_STORE"},
  };
  for (const auto& c : cases) {
    // The lookup is passed in, so the test does not touch the process environment. An absent name
    // gives nullopt, which differs from a variable set to "".
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto store = platform::credential_store_from_environment("com.vantor.test", env);
    ASSERT_EQ(store->kind(), c.kind) << testing::PrintToString(c.env);
    if (c.kind == "unusable") {
      // A bad setting still yields a store object; the reason comes out when it is opened.
      auto opened = store->open(SERVICE, "n");
      ASSERT_FALSE(opened);
      EXPECT_NE(opened.error().message.find(c.error_part), std::string::npos) << opened.error().message;
    }
    if (c.kind == "file") {
      ASSERT_TRUE(store->set(SERVICE, "n", "s"));
    }
  }
  // Choosing never creates a folder; the file store writes only where it was asked to.
  EXPECT_TRUE(fs::exists(tmp.path() / "xdg" / "com.vantor.test" / "credential-store"));
  // Written by the row with the relative XDG_DATA_HOME, which fell back to HOME.
  EXPECT_TRUE(fs::exists(tmp.path() / "home" / ".local" / "share" / "com.vantor.test" / "credential-store"));
  EXPECT_FALSE(fs::exists("relative"));
}

TEST(SecretServiceStore, UnreachableServiceFailsNamingTheVariable) {
  // A bus address that leads nowhere, so this never touches a real keyring.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied, because the pointer from getenv may no longer be valid after setenv.
  std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantor-test-bus", 1);
  auto store = platform::make_secret_service_store();
  auto opened = store->open(SERVICE, "n");
  auto got = store->get(SERVICE, "n");
  auto set = store->set(SERVICE, "n", "s3cret");
  // Restored before the assertions, since a failing ASSERT would return and leave the dead address
  // to later tests.
  if (restore) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", restore->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message.find("VANTOR_CREDENTIAL_STORE=file"), std::string::npos)
      << opened.error().message;
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().not_found);
  EXPECT_NE(got.error().description.find("VANTOR_CREDENTIAL_STORE"), std::string::npos);
  ASSERT_FALSE(set);
  // The error text must not repeat the secret that could not be stored.
  EXPECT_EQ(set.error().message.find("s3cret"), std::string::npos);
}

TEST(SecretServiceStore, NamesThatAreNotUtf8AreRefusedAtOpen) {
  auto store = platform::make_secret_service_store();
  // The byte 0xff never occurs in UTF-8. The exact text is expected whether or not a service is
  // running, so the name has to be checked before the connection matters.
  auto opened = store->open(SERVICE, "bad\xff");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "Secret Service: the entry name is not UTF-8 text");
}

}  // namespace
