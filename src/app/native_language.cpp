#include "app/native_language.h"

#include "base/fs.h"
#include "base/text.h"
#include "base/url.h"
#include "coordinator/urls.h"

namespace app {
namespace {

// A valid tag is short, so a larger file cannot hold one, however much white space surrounds it.
constexpr std::size_t NATIVE_LANGUAGE_MAX_BYTES = 64 * 1024;

}  // namespace

std::optional<std::string> native_language_from_file(std::string_view content) {
  // Invalid UTF-8 decodes to U+FFFD, which is neither white space nor part of a tag.
  std::u32string text = base::decode_utf8(content);
  std::size_t begin = 0, end = text.size();
  while (begin < end && base::is_unicode_white_space(text[begin])) ++begin;
  while (end > begin && base::is_unicode_white_space(text[end - 1])) --end;
  std::string tag;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] > 0x7F) return std::nullopt;
    tag.push_back(static_cast<char>(text[i]));
  }
  if (!coordinator::is_language_tag(tag)) return std::nullopt;
  return tag;
}

void NativeLanguageStore::load(std::optional<std::filesystem::path> dir) {
  std::optional<std::string> tag;
  if (dir) {
    auto content = base::read_file_capped(*dir / NATIVE_LANGUAGE_FILE, NATIVE_LANGUAGE_MAX_BYTES);
    if (content && *content) tag = native_language_from_file(**content);
  }
  std::lock_guard lock(mu_);
  dir_ = std::move(dir);
  tag_ = std::move(tag);
}

void NativeLanguageStore::set(std::string_view tag) {
  if (!coordinator::is_language_tag(tag)) return;
  std::lock_guard lock(mu_);
  if (tag_ && *tag_ == tag) return;
  tag_ = std::string(tag);
  if (!dir_) return;
  // Readers wait for this short write; the file then never disagrees with the memory for long.
  if (!base::ensure_dir(*dir_)) return;
  (void)base::write_file_atomic(*dir_ / NATIVE_LANGUAGE_FILE, tag);
}

std::optional<std::string> NativeLanguageStore::tag() const {
  std::lock_guard lock(mu_);
  return tag_;
}

NativeLanguageStore& native_language_store() {
  static NativeLanguageStore* store = new NativeLanguageStore();  // request threads may outlive main
  return *store;
}

void load_native_language(std::optional<std::filesystem::path> dir) {
  native_language_store().load(std::move(dir));
}

void set_native_language(std::string_view tag) { native_language_store().set(tag); }

std::optional<std::string> native_ui_locale() { return native_language_store().tag(); }

}  // namespace app
