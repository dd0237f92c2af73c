// A temporary install folder holding a stand-in executable, and what an update left in it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/temp_dir.h"

namespace update_test {

class InstallFolder {
 public:
  explicit InstallFolder(std::string old_bytes = "#!/bin/sh\necho old\n") : old_bytes_(std::move(old_bytes)) {
    test_files::write_file(exe(), old_bytes_);
    std::filesystem::permissions(exe(), std::filesystem::perms(0755));
    old_inode_ = inode();
  }

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path exe() const { return dir_.path() / "vantor-client"; }
  std::string bytes() const { return test_files::read_file(exe()); }
  ino_t inode() const {
    struct stat st {};
    return ::stat(exe().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  unsigned mode() const {
    struct stat st {};
    return ::stat(exe().c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // The stand-in as it was: the same file with the same bytes.
  bool untouched() const { return inode() == old_inode_ && bytes() == old_bytes_; }
  // Every name in the folder besides the executable (temporary files an update forgot).
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir())) {
      if (e.path().filename() != "vantor-client") names.push_back(e.path().filename().string());
    }
    return names;
  }

 private:
  test_files::TempDir dir_;
  std::string old_bytes_;
  ino_t old_inode_ = 0;
};

}  // namespace update_test
