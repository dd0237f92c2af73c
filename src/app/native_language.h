// The native language: the language in which the web UI last handed the client its native texts
// (tray and menu labels). It is kept in a one-line file so that the next start knows it before
// the web UI has loaded, and it is what requests carry as their UI language until the UI sets one.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace app {

inline constexpr char NATIVE_LANGUAGE_FILE[] = "native-language";

// The tag a "native-language" file holds: its content trimmed of white space at both ends, when
// that is a valid tag (1 to 35 ASCII letters, digits or "-").
std::optional<std::string> native_language_from_file(std::string_view content);

class NativeLanguageStore {
 public:
  // Remembers `dir` for later writes and takes the tag its file holds. Never writes, never reports.
  void load(std::optional<std::filesystem::path> dir);
  // Keeps a valid tag (not trimmed first) and writes it when it differs from the stored one; write
  // failures leave the new tag in memory only.
  void set(std::string_view tag);
  std::optional<std::string> tag() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::filesystem::path> dir_;
  std::optional<std::string> tag_;
};

// The process's store.
NativeLanguageStore& native_language_store();

// Setup step 8: `dir` is the configuration directory, none when it cannot be resolved.
void load_native_language(std::optional<std::filesystem::path> dir);
// The locale the UI sends with its native texts.
void set_native_language(std::string_view tag);
// Read by the request headers (a copy).
std::optional<std::string> native_ui_locale();

}  // namespace app
