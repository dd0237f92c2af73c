/*
 * Decides which window a point hits, whether an agent name is acceptable and whether a window is
 * likely to show secrets, and writes the two answers that carry a window row as JSON. The rules
 * work on their arguments and constant tables alone, with no shared state and no required call
 * order. Both window_at_point overloads end in the one over a span, which gathers the rows under
 * the point and then picks the front one if the stacking order can be relied on.
 */
#include "attach/window_rules.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/record.h"

namespace {

// A row is written by its own module's table.
struct RowByItsWriter {
  static void write(nlohmann::ordered_json& j, const desktop::WindowRow& row) { desktop::to_json(j, row); }
};

}  // namespace

namespace base::record {

template <>
struct Fields<attach::SharePrepareAnswer> {
  using T = attach::SharePrepareAnswer;
  static constexpr std::string_view NAME = "SharePrepareAnswer";
  static constexpr std::array LIST = {field<&T::window, RowByItsWriter>("window")};
};

template <>
struct Fields<attach::WindowAttachAnswer> {
  using T = attach::WindowAttachAnswer;
  static constexpr std::string_view NAME = "WindowAttachAnswer";
  static constexpr std::array LIST = {field<&T::window, RowByItsWriter>("window"), field<&T::grant>("grant"),
                                      field<&T::reason>("reason")};
};

}  // namespace base::record

namespace attach {
namespace {

// Leaves bytes outside A to Z alone, so UTF-8 sequences survive and the locale has no influence.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Compared as whole ids with both sides lowered, so entries may keep their mixed case.
constexpr std::array<std::string_view, 17> SENSITIVE_APPLICATION_IDS = {
    "com.apple.keychainaccess",
    "com.apple.Passwords",
    "com.apple.systempreferences",
    "com.apple.SecurityAgent",
    "com.apple.coreservices.uiagent",
    "com.1password.1password",
    "com.agilebits.onepassword7",
    "com.bitwarden.desktop",
    "com.lastpass.lastpassmacdesktop",
    "com.dashlane.dashlanephonefinal",
    "org.keepassxc.keepassxc",
    "org.keepassxc.KeePassXC.desktop",
    "1password.desktop",
    "bitwarden.desktop",
    "org.gnome.seahorse.Application.desktop",
    "gnome-control-center.desktop",
    "org.gnome.Settings.desktop",
};

// Compared as endings, so an id that is a full path matches too: "C:/Apps/KeePass.exe" ends in
// "keepass.exe". Only the window's id is lowered, so entries here must be lower case.
constexpr std::array<std::string_view, 5> SENSITIVE_EXECUTABLES = {
    "1password.exe", "bitwarden.exe", "keepassxc.exe", "keepass.exe", "credentialuibroker.exe"};

}  // namespace

WindowHit window_at_point(const desktop::HostWindows& windows, double px, double py,
                          const std::vector<std::uint64_t>& exclude) {
  return window_at_point(windows.windows, windows.order_known, windows.stale, px, py, exclude);
}

WindowHit window_at_point(std::span<const WindowRow> rows, bool order_known, bool stale, double px, double py,
                          const std::vector<std::uint64_t>& exclude) {
  // Holds pointers into `rows`, in list order, which the stable sort below relies on for ties.
  std::vector<const WindowRow*> candidates;
  // The right and bottom edges lie outside: a row with x = 100 and width = 50 holds px = 100 but
  // not 150, so windows side by side never both claim their shared edge.
  for (const WindowRow& row : rows) {
    // Written so that NaN geometry never counts as inside.
    bool inside = row.width > 0 && row.height > 0 && row.x <= px && px < row.x + row.width && row.y <= py &&
                  py < row.y + row.height;
    if (inside && std::find(exclude.begin(), exclude.end(), row.id) == exclude.end())
      candidates.push_back(&row);
  }
  // Without a fresh order nobody can tell which candidate is in front. One of our own windows
  // anywhere among them is then enough for Own, and another application's window is never named.
  if (!order_known || stale) {
    bool own =
        std::any_of(candidates.begin(), candidates.end(), [](const WindowRow* r) { return r->vantor; });
    return own ? WindowHit::own() : WindowHit::nothing();
  }
  if (candidates.empty()) return WindowHit::nothing();
  // A missing z sorts as the largest value. With z of 3, none, 1 and 1, the first of the two rows
  // with 1 wins.
  auto key = [](const WindowRow* r) { return r->z.value_or(std::numeric_limits<std::int64_t>::max()); };
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const WindowRow* a, const WindowRow* b) { return key(a) < key(b); });
  const WindowRow& top = *candidates.front();
  return top.vantor ? WindowHit::own() : WindowHit::of(top);
}

base::Result<std::string> validate_agent_name(std::string_view name) {
  auto allowed = [](char c) {
    return ascii_letter_or_digit(c) || c == '-' || c == '.' || c == ':' || c == '@' || c == '_';
  };
  // The empty test must come first, since front() on an empty view is undefined.
  if (name.empty() || name.size() > AGENT_NAME_MAX || !ascii_letter_or_digit(name.front()) ||
      !std::all_of(name.begin(), name.end(), allowed))
    return base::fail(std::string(INVALID_AGENT));
  return std::string(name);
}

// An empty application id skips both tables, but the test on the application's name runs either
// way, so "My Passwords" is caught without an id.
bool is_sensitive_window(const WindowRow& window) {
  if (!window.application_id.empty()) {
    std::string id = ascii_lowered(window.application_id);
    for (std::string_view known : SENSITIVE_APPLICATION_IDS) {
      if (id == ascii_lowered(known)) return true;
    }
    for (std::string_view executable : SENSITIVE_EXECUTABLES) {
      if (std::string_view(id).ends_with(executable)) return true;
    }
  }
  return ascii_lowered(window.app).find("password") != std::string::npos;
}

void to_json(nlohmann::ordered_json& j, const SharePrepareAnswer& a) { j = base::record::write(a); }

void to_json(nlohmann::ordered_json& j, const WindowAttachAnswer& a) { j = base::record::write(a); }

}  // namespace attach
