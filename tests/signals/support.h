// Shared pieces of the signals tests: a private folder, whole-file reads and a fixture that
// starts every test with the process-wide signals state empty.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "signals/init.h"
#include "signals/records.h"
#include "signals/spool.h"

namespace signals_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "signals-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A sanitised-looking signal with fixed times, for the spool's pure operations.
inline signals::Signal make_signal(std::string code, double first_ts = 100, double last_ts = 100,
                                   std::uint64_t count = 1) {
  signals::Signal s;
  s.code = std::move(code);
  s.count = count;
  s.first_ts = first_ts;
  s.last_ts = last_ts;
  return s;
}

// The groups of the process-wide spool, in key order.
inline std::vector<signals::Signal> spool_groups() {
  std::vector<signals::Signal> out;
  auto spool = signals::lock_spool();
  for (const auto& [key, g] : spool->groups) out.push_back(g);
  return out;
}

// Every test starts and ends with no config, no panic path and an empty spool.
class GlobalSignals : public testing::Test {
 protected:
  void SetUp() override { signals::detail::reset_for_testing(); }
  void TearDown() override { signals::detail::reset_for_testing(); }
  TempDir dir_;
};

}  // namespace signals_test
