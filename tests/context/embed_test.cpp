// The build step that turns the UI's build output into the asset table.
#include "embed.h"

#include <brotli/decode.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "context/assets.h"
#include "context/description.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own for one test, removed with everything in it when the object goes out of
// scope. The random name keeps tests that run at the same time out of each other's files.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / fmt::format("vantor-embed-{:x}{:x}", rd(), rd());
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The overload with an error code does not throw for a failed removal, which in a destructor
    // would end the process; the folder is then just left behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void write(const std::string& rel, std::string_view bytes) const {
    // Creates the folders in between, so a name such as "assets/a.js" works in an empty directory.
    fs::create_directories((path_ / rel).parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so a later
    // read sees the whole file.
    std::ofstream(path_ / rel, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path path_;
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The size goes in as the room available and comes back as the bytes written. A stream that
// decodes to more fails the expectation; one that decodes to less gives a shorter string, which
// the caller's comparison catches.
std::string decode(std::string_view stream, std::size_t plain_size) {
  std::string out(plain_size, '\0');
  std::size_t n = out.size();
  EXPECT_EQ(BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()), &n,
                                    reinterpret_cast<std::uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(n);
  return out;
}

constexpr std::string_view PAGE = "<!doctype html><script type=\"module\" src=\"/a.js\"></script>";

TEST(EmbedCheckPage, RefusesInlineScriptsOnly) {
  struct Case {
    std::string_view html;
    bool ok;
  };
  // What counts is an attribute named exactly src on a real script tag. Case, quoting and line
  // breaks do not matter, and a ">" inside a quoted value does not end the tag. Comments and other
  // tags such as noscript are passed over. "data-src" and a "src=" inside another attribute's
  // value do not count, and a script without src is refused even when its body is empty.
  const Case cases[] = {
      {"<html><head><script src=\"/v.js\"></script></head></html>", true},
      {"<script type=\"module\" crossorigin src=\"/assets/index-Du-qW5AN.js\"></script>", true},
      {"<script src=/v.js></script>", true},
      {"<SCRIPT SRC='/v.js'>\n</SCRIPT>", true},
      {"<script\n  type=\"module\"\n  src=\"/v.js\"\n></script>", true},
      {"<script src=\"/v.js\" data-x=\"a > b\"></script>", true},
      {"<!-- <script>alert(1)</script> --><p>ok</p>", true},
      {"<noscript>no</noscript><scripts></scripts>", true},
      {"<link rel=\"modulepreload\" href=\"/x.js\"><p>script</p>", true},
      {"<script>alert(1)</script>", false},
      {"<Script>alert(1)</Script>", false},
      {"<script type=\"module\">import '/x.js'</script>", false},
      {"<script data-src=\"/v.js\">alert(1)</script>", false},
      {"<script type=\"text/javascript\"></script>", false},
      {"<script data-x=\"src=/v.js\">alert(1)</script>", false},
      {"<script src=\"/v.js\"></script><script>alert(2)</script>", false},
  };
  for (const auto& c : cases) {
    auto r = embed::check_page(c.html, "/index.html");
    EXPECT_EQ(r.has_value(), c.ok) << c.html;
    if (!r) {
      EXPECT_THAT(r.error().message, testing::StartsWith("/index.html: inline script at byte "));
    }
  }
}

TEST(EmbedScriptHash, IsThePolicyHashSourceOfTheBytes) {
  // An empty script has a hash too, the SHA-256 of no bytes.
  EXPECT_EQ(embed::script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  auto h = embed::script_hash_source("export const a = 1;\n");
  EXPECT_EQ(h, "'sha256-A37NHbOMIwwkh4fmD9e/wMsBAbGHtZU1tudIO+di01A='");
  // 53 characters: 8 for the opening quote and "sha256-", 44 for 32 bytes in Base64, and 1 for the
  // closing quote.
  EXPECT_EQ(h.size(), 53u);
}

TEST(EmbedTable, KeysSortedHashesPerScriptStreamsDecode) {
  TempDir dir;
  dir.write("index.html", PAGE);
  dir.write("b.js", "export const b = 2;\n");
  dir.write("assets/a.js", "export const a = 1;\n");
  dir.write("assets/empty.js", "");
  dir.write("B.css", "p{}");
  dir.write("assets/font-Bt6ehdp-.woff2", std::string(3000, '\x7f'));
  dir.write("vantor-touch-icon.png", "\x89PNG\r\n");

  auto table = embed::build_table(dir.path());
  ASSERT_TRUE(table) << table.error().message;

  std::vector<std::string> keys;
  for (const auto& a : table->assets) keys.push_back(a.key);
  // Keys are in byte order, where capitals come before small letters: "/B.css" leads although
  // "/assets/a.js" would be first in a dictionary.
  EXPECT_THAT(
      keys, testing::ElementsAre("/B.css", "/assets/a.js", "/assets/empty.js", "/assets/font-Bt6ehdp-.woff2",
                                 "/b.js", "/index.html", "/vantor-touch-icon.png"));
  for (const auto& a : table->assets) {
    // WBITS of the stream header: 22, for empty and tiny files as well.
    ASSERT_FALSE(a.brotli.empty());
    EXPECT_EQ(static_cast<unsigned char>(a.brotli[0]) & 0x0F, 0x0B) << a.key;
    // The key without its leading "/" is the path in the folder, so each stream is checked against
    // the file it was made from.
    EXPECT_EQ(decode(a.brotli, a.plain.size()), read(dir.path() / a.key.substr(1))) << a.key;
  }
  EXPECT_THAT(table->script_hashes,
              testing::ElementsAre("'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",
                                   "'sha256-A37NHbOMIwwkh4fmD9e/wMsBAbGHtZU1tudIO+di01A='",
                                   "'sha256-tdVGdT0zcJ3/UIpvLC5Uf0MiZ/uwW2jT2nT6X3van3o='"));

  // The served policy for this set, byte for byte.
  std::vector<std::string_view> hashes(table->script_hashes.begin(), table->script_hashes.end());
  EXPECT_EQ(
      context::with_script_sources(context::CSP, hashes),
      "default-src 'self'; base-uri 'none'; object-src 'none'; frame-ancestors 'none'; form-action 'none'; "
      "script-src 'self' 'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=' "
      "'sha256-A37NHbOMIwwkh4fmD9e/wMsBAbGHtZU1tudIO+di01A=' "
      "'sha256-tdVGdT0zcJ3/UIpvLC5Uf0MiZ/uwW2jT2nT6X3van3o='; "
      "style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
      "img-src 'self' asset: http://asset.localhost data: blob:; "
      "media-src 'self' asset: http://asset.localhost blob:; "
      "connect-src 'self' ipc: http://ipc.localhost https: wss: blob:; frame-src 'self' https: blob:; "
      "worker-src 'self' blob:");
}

TEST(EmbedTable, RefusesWhatCouldNotBeServed) {
  struct Case {
    std::string name;
    std::string_view bytes;
    std::string error;
  };
  // The names hold a space or one of "#", "?" and "%", which in a URL would need escaping or would
  // change what the path means. Each text is only the start of the message, so a row can give as
  // much of it as it wants to pin.
  const Case cases[] = {
      {"index.html", "<script>boot()</script>", "/index.html: inline script at byte 0"},
      {"a b.js", "", "/a b.js: the file name needs escaping in a URL path; rename it"},
      {"x#y.js", "", "/x#y.js: the file name needs escaping"},
      {"x?y.js", "", "/x?y.js: the file name needs escaping"},
      {"%41.js", "", "/%41.js: the file name needs escaping"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Every other case gets a good page, so that the bad name is the one reason to refuse. Without
    // it the missing index.html could be reported instead.
    if (c.name != "index.html") dir.write("index.html", PAGE);
    dir.write(c.name, c.bytes);
    auto table = embed::build_table(dir.path());
    ASSERT_FALSE(table) << c.name;
    EXPECT_THAT(table.error().message, testing::StartsWith(c.error));
  }

  TempDir no_page;
  no_page.write("a.js", "1");
  auto table = embed::build_table(no_page.path());
  ASSERT_FALSE(table);
  EXPECT_THAT(table.error().message, testing::EndsWith(": no index.html, the page every window loads"));
}

TEST(EmbedOutputs, DeterministicAndUntouchedWhenUnchanged) {
  TempDir in;
  in.write("index.html", PAGE);
  in.write("assets/a.js", "export const a = 1;\n");
  in.write("assets/b.css", "p{}");

  auto first = embed::build_table(in.path());
  auto second = embed::build_table(in.path());
  ASSERT_TRUE(first && second);
  // Two separate builds of the same folder must render to the same bytes; the check on time stamps
  // below depends on it, as it writes the second table over the first.
  EXPECT_EQ(embed::render_blob(*first), embed::render_blob(*second));
  EXPECT_EQ(embed::render_index(*first, "/g/assets.bin"), embed::render_index(*second, "/g/assets.bin"));

  TempDir out;
  ASSERT_TRUE(embed::write_outputs(*first, out.path()));
  auto blob = out.path() / "assets.bin";
  auto index = out.path() / "asset_table.cpp";
  EXPECT_EQ(read(blob), embed::render_blob(*first));
  EXPECT_THAT(read(index),
              testing::HasSubstr(fmt::format(".incbin \\\"{}\\\"", fs::absolute(blob).string())));
  // An older time stamp survives a rewrite of the same bytes, so nothing downstream rebuilds.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // An hour back, so that any rewrite would show whatever the resolution of the file system's
  // clock.
  fs::last_write_time(blob, old);
  fs::last_write_time(index, old);
  ASSERT_TRUE(embed::write_outputs(*second, out.path()));
  EXPECT_EQ(fs::last_write_time(blob), old);
  EXPECT_EQ(fs::last_write_time(index), old);
  // The temporary name must not be left beside the blob after a write.
  EXPECT_FALSE(fs::exists(out.path() / "assets.bin.tmp"));

  // The counterpart: one changed digit in one script has to reach the blob, so writing cannot be
  // skipped just because the outputs exist.
  in.write("assets/a.js", "export const a = 3;\n");
  auto changed = embed::build_table(in.path());
  ASSERT_TRUE(changed && embed::write_outputs(*changed, out.path()));
  EXPECT_NE(fs::last_write_time(blob), old);
  EXPECT_EQ(read(blob), embed::render_blob(*changed));
}

TEST(EmbedOutputs, RefusesAnOutputPathTheAssemblerCannotQuote) {
  embed::Table table;
  // An empty table is enough, because the path alone is refused: its quote would end the quoted
  // file name of the .incbin directive early.
  auto r = embed::render_index(table, "/tmp/we\"ird/assets.bin");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, testing::HasSubstr("must not hold quotes"));
}

}  // namespace
