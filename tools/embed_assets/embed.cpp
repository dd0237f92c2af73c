#include "embed.h"

#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <system_error>

namespace embed {
namespace {

namespace fs = std::filesystem;

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals_at(std::string_view s, std::size_t pos, std::string_view word) {
  if (pos + word.size() > s.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(s[pos + i]) != word[i]) return false;
  }
  return true;
}

std::size_t ifind(std::string_view s, std::string_view word, std::size_t from) {
  for (std::size_t i = from; i + word.size() <= s.size(); ++i) {
    if (iequals_at(s, i, word)) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A key must reach the table as the webview writes it in a request path: no escaping, no
// query or fragment characters, nothing the lookup could never match.
bool url_safe(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

BrotliEncoderMode mode_for(std::string_view key) {
  for (auto ext : {".html", ".js", ".css", ".svg", ".json", ".txt"}) {
    if (ends_with(key, ext)) return BROTLI_MODE_TEXT;
  }
  if (ends_with(key, ".woff2")) return BROTLI_MODE_FONT;
  return BROTLI_MODE_GENERIC;
}

base::Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::failf("read {}: {}", path.string(), std::strerror(errno));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return base::failf("read {}: {}", path.string(), std::strerror(errno));
  return std::move(out).str();
}

// Replaces `path` only when its bytes differ; the temporary keeps a crash from leaving half a file.
base::Result<void> write_if_changed(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto old = read_file(path);
    if (old && *old == bytes) return {};
  }
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return base::failf("write {}: {}", tmp.string(), std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return base::failf("write {}: {}", tmp.string(), std::strerror(errno));
  }
  fs::rename(tmp, path, ec);
  if (ec) return base::failf("rename {}: {}", path.string(), ec.message());
  return {};
}

}  // namespace

std::string script_hash_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return fmt::format("'sha256-{}'", std::string_view(reinterpret_cast<const char*>(b64), n));
}

base::Result<std::string> compress(std::string_view plain, std::string_view key) {
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> enc(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
  if (!enc) return base::failf("compress {}: out of memory", key);
  // The streaming encoder keeps the window bits as set even for an empty file, for which the
  // one-shot call writes a 16-bit window into the header.
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_QUALITY, BROTLI_QUALITY);
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_LGWIN, BROTLI_WINDOW_BITS);
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_MODE, mode_for(key));

  std::string out;
  std::size_t avail_in = plain.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(plain.data());
  std::uint8_t buffer[1 << 16];
  while (true) {
    std::size_t avail_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    if (!BrotliEncoderCompressStream(enc.get(), BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out,
                                     &next_out, nullptr)) {
      return base::failf("compress {}: encoder failed", key);
    }
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    if (BrotliEncoderIsFinished(enc.get())) break;
  }
  // WBITS in the first bits of the stream: 1, then 22 - 17 in three bits.
  if (out.empty() || (static_cast<unsigned char>(out[0]) & 0x0F) != (1 | ((BROTLI_WINDOW_BITS - 17) << 1))) {
    return base::failf("compress {}: stream header does not declare window bits {}", key, BROTLI_WINDOW_BITS);
  }
  return out;
}

base::Result<void> check_page(std::string_view html, std::string_view key) {
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.compare(i, 4, "<!--") == 0) {
      std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) return {};
      i = end + 3;
      continue;
    }
    std::size_t name_end = i + 1;
    while (name_end < html.size() &&
           (std::isalnum(static_cast<unsigned char>(html[name_end])) || html[name_end] == '-')) {
      ++name_end;
    }
    if (name_end - (i + 1) != 6 || !iequals_at(html, i + 1, "script")) {
      i = name_end;
      continue;
    }
    // Attributes up to the closing ">", quoted values skipped whole.
    bool has_src = false;
    std::size_t p = name_end;
    while (p < html.size() && html[p] != '>') {
      if (is_space(html[p]) || html[p] == '/') {
        ++p;
        continue;
      }
      std::size_t a = p;
      while (p < html.size() && !is_space(html[p]) && html[p] != '=' && html[p] != '>' && html[p] != '/') ++p;
      if (p - a == 3 && iequals_at(html, a, "src")) has_src = true;
      while (p < html.size() && is_space(html[p])) ++p;
      if (p < html.size() && html[p] == '=') {
        ++p;
        while (p < html.size() && is_space(html[p])) ++p;
        if (p < html.size() && (html[p] == '"' || html[p] == '\'')) {
          std::size_t close = html.find(html[p], p + 1);
          p = close == std::string_view::npos ? html.size() : close + 1;
        } else {
          while (p < html.size() && !is_space(html[p]) && html[p] != '>') ++p;
        }
      }
    }
    if (!has_src) {
      return base::failf("{}: inline script at byte {}; the page policy only admits script files", key, i);
    }
    std::size_t close = ifind(html, "</script", p);
    if (close == std::string_view::npos) return {};
    i = close + 8;
  }
  return {};
}

base::Result<Table> build_table(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return base::failf("{}: not a directory", dir.string());

  std::vector<std::pair<std::string, fs::path>> files;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    if (!it->is_regular_file(ec)) return base::failf("{}: not a regular file", it->path().string());
    std::string key = "/" + it->path().lexically_relative(dir).generic_string();
    for (char c : key) {
      if (!url_safe(c)) {
        return base::failf("{}: the file name needs escaping in a URL path; rename it", key);
      }
    }
    files.emplace_back(std::move(key), it->path());
  }
  if (ec) return base::failf("walk {}: {}", dir.string(), ec.message());
  std::sort(files.begin(), files.end());

  Table table;
  for (auto& [key, path] : files) {
    Asset asset{key, TRY(read_file(path)), {}};
    if (asset.plain.size() > std::numeric_limits<std::uint32_t>::max()) {
      return base::failf("{}: larger than 4 GiB", key);
    }
    if (ends_with(key, ".html")) TRY(check_page(asset.plain, key));
    if (ends_with(key, ".js")) table.script_hashes.push_back(script_hash_source(asset.plain));
    asset.brotli = TRY(compress(asset.plain, key));
    table.assets.push_back(std::move(asset));
  }
  if (!std::any_of(table.assets.begin(), table.assets.end(),
                   [](const Asset& a) { return a.key == "/index.html"; })) {
    return base::failf("{}: no index.html, the page every window loads", dir.string());
  }
  std::sort(table.script_hashes.begin(), table.script_hashes.end());
  std::size_t total = 0;
  for (const auto& a : table.assets) total += a.key.size() + a.brotli.size();
  if (total > std::numeric_limits<std::uint32_t>::max()) return base::fail("asset blob larger than 4 GiB");
  return table;
}

std::string render_blob(const Table& table) {
  std::string blob;
  for (const auto& a : table.assets) {
    blob += a.key;
    blob += a.brotli;
  }
  return blob;
}

base::Result<std::string> render_index(const Table& table, const fs::path& blob_path) {
  std::string path = blob_path.string();
  if (path.find_first_of("\"\\\n\r") != std::string::npos) {
    return base::failf("{}: the output folder's path must not hold quotes, backslashes or line breaks", path);
  }
  std::string out;
  auto add = [&out](std::string_view s) { out += s; };
  add("// Generated by embed_assets from the web UI's build output. Do not edit.\n");
  add("#include <array>\n\n#include \"context/asset_index.h\"\n\n");
  add("__asm__(\n");
  add("    \".pushsection .rodata\\n\"\n");
  add("    \".balign 16\\n\"\n");
  add("    \".globl vantor_asset_blob\\n\"\n");
  add("    \".hidden vantor_asset_blob\\n\"\n");
  add("    \"vantor_asset_blob:\\n\"\n");
  out += fmt::format("    \".incbin \\\"{}\\\"\\n\"\n", path);
  add("    \".popsection\\n\");\n\n");
  add("extern \"C\" const unsigned char vantor_asset_blob[];\n\n");
  add("namespace context::detail {\nnamespace {\n\n");

  out += fmt::format("constexpr std::array<AssetRecord, {}> RECORDS{{{{\n", table.assets.size());
  std::size_t offset = 0;
  for (const auto& a : table.assets) {
    out += fmt::format("    {{{}u, {}u, {}u, {}u, {}u}},  // {}\n", offset, a.key.size(),
                       offset + a.key.size(), a.brotli.size(), a.plain.size(), a.key);
    offset += a.key.size() + a.brotli.size();
  }
  add("}};\n\n");
  out += fmt::format("constexpr std::array<std::string_view, {}> SCRIPT_HASHES{{{{\n",
                     table.script_hashes.size());
  for (const auto& h : table.script_hashes) out += fmt::format("    \"{}\",\n", h);
  add("}};\n\n}  // namespace\n\n");
  out += fmt::format(
      "constinit const AssetIndex ASSET_INDEX{{vantor_asset_blob, {}u, RECORDS, SCRIPT_HASHES}};\n\n",
      offset);
  add("}  // namespace context::detail\n");
  return out;
}

base::Result<void> write_outputs(const Table& table, const fs::path& out_dir) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return base::failf("create {}: {}", out_dir.string(), ec.message());
  fs::path blob_path = fs::absolute(out_dir / "assets.bin", ec);
  if (ec) return base::failf("resolve {}: {}", out_dir.string(), ec.message());
  auto index = TRY(render_index(table, blob_path));
  TRY(write_if_changed(blob_path, render_blob(table)));
  TRY(write_if_changed(out_dir / "asset_table.cpp", index));
  return {};
}

}  // namespace embed
