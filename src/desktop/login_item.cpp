/*
 * Turns start at login on and off through one desktop entry file; no copy of the setting is kept,
 * so the file itself is the state. Writing goes from the executable's path through quoting to the
 * whole entry, and reading takes the raw Exec text back out. The refresh compares that raw text
 * with a freshly built one, so both sides must stay in the same escaped form.
 */
#include "desktop/login_item.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/fs.h"
#include "base/url.h"
#include "context/description.h"
#include "desktop/background.h"

namespace desktop {
namespace {

constexpr std::size_t ENTRY_MAX_BYTES = 64 * 1024;

// Unset, empty and relative values all fail, which sends login_item_path on to its next choice.
bool absolute(const std::optional<std::string>& v) { return v && !v->empty() && v->front() == '/'; }

// Inside a quoted Exec argument '"', '`', '$' and '\' take a backslash; the value level then
// doubles every backslash, and "%" is written "%%" so it is no field code.
std::string quote_exec_argument(std::string_view arg) {
  // Two passes: the first quotes the argument, the second escapes the result for the file. The
  // path /a$b becomes "/a\$b" with its quotes, then "/a\\$b"; in a single pass the added backslash
  // would not be doubled.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else if (c == '\n') {
      value += "\\n";
    } else if (c == '\r') {
      value += "\\r";
    } else if (c == '\t') {
      value += "\\t";
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

std::optional<std::filesystem::path> login_item_path(const EnvLookup& env) {
  std::filesystem::path base;
  if (auto xdg = env("XDG_CONFIG_HOME"); absolute(xdg)) {
    base = *xdg;
  } else if (auto home = env("HOME"); absolute(home)) {
    base = std::filesystem::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / "autostart" / (std::string(context::IDENTIFIER) + ".desktop");
}

base::Result<std::string> login_item_command() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::fail(ec.message());
  // The entry is UTF-8 text: bytes that are no UTF-8 become U+FFFD, here, so that the repair
  // compares the very text that was written.
  std::string text;
  for (char32_t c : base::decode_utf8(exe.native())) base::append_utf8(text, c);
  return text;
}

std::string login_item_exec(std::string_view executable) {
  return quote_exec_argument(executable) + " --background";
}

std::string login_item_entry(std::string_view executable) {
  // The path is an argument of the format, so braces in it are copied as they are.
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={}\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
      context::PRODUCT_NAME, login_item_exec(executable));
}

std::optional<std::string> login_item_value(const std::filesystem::path& path) {
  auto bytes = base::read_file_capped(path, ENTRY_MAX_BYTES);
  if (!bytes || !*bytes) return std::nullopt;
  std::string_view text = **bytes;
  bool in_entry = false;
  while (!text.empty()) {
    // A last line without a newline gives npos: the line takes the rest and the text becomes
    // empty, which ends the loop.
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('[')) {
      // Each group header sets this anew, so an Exec line in another group is passed over.
      in_entry = line == "[Desktop Entry]";
    } else if (in_entry && line.starts_with("Exec=")) {
      return std::string(line.substr(5));
    }
  }
  return std::nullopt;
}

bool is_login_item_enabled(const EnvLookup& env) {
  auto path = login_item_path(env);
  return path && login_item_value(*path).has_value();
}

base::Result<> set_login_item(const std::filesystem::path& path, bool enable, std::string_view executable) {
  if (enable) {
    std::filesystem::path tmp = path;
    // Extends the file name without adding a folder level, so the temporary file sits beside the
    // entry.
    tmp += ".tmp";
    return write_then_rename(path, tmp, login_item_entry(executable));
  }
  if (!login_item_value(path)) return {};
  // An entry that vanished since the read above is already the wanted result, so ENOENT is no
  // error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::fail(std::strerror(errno));
  return {};
}

base::Result<> set_login_item(bool enable, std::string_view executable, const EnvLookup& env) {
  auto path = login_item_path(env);
  if (!path) return base::fail("no autostart folder: neither XDG_CONFIG_HOME nor HOME is an absolute path");
  return set_login_item(*path, enable, executable);
}

void refresh_login_item(const EnvLookup& env) {
  auto executable = login_item_command();
  if (!executable) return;
  auto path = login_item_path(env);
  if (!path) return;
  auto current = login_item_value(*path);
  // No Exec value means start at login is off, and an equal one needs no write; only a differing
  // value, as after the executable moved, goes on to the rewrite.
  if (!current || *current == login_item_exec(*executable)) return;
  (void)set_login_item(*path, true, *executable);
}

}  // namespace desktop
