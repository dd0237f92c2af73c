// The asset table linked into this binary, against the folder it was built from.
#include "context/assets.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "checkout/checkout.h"
#include "context/description.h"
#include "embed.h"

namespace {

namespace fs = std::filesystem;

// Maps each file's table path to its bytes. The path is relative to the asset folder with a "/" in
// front, so assets/a.js below the root becomes "/assets/a.js". The read is binary because the
// bytes are compared exactly.
std::map<std::string, std::string> source_files() {
  std::map<std::string, std::string> files;
  fs::path root = checkout::built(VANTOR_ASSET_DIR);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files["/" + e.path().lexically_relative(root).generic_string()] = {std::istreambuf_iterator<char>(in),
                                                                       {}};
  }
  return files;
}

TEST(AssetTable, EveryFileRoundTripsWithItsType) {
  auto files = source_files();
  ASSERT_FALSE(files.empty());
  // Equal counts, every file found by its path below, and no path twice at the end together prove
  // that the table holds these files and nothing else.
  ASSERT_EQ(context::assets().size(), files.size());
  for (const auto& [path, bytes] : files) {
    auto r = context::serve_asset(path);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, bytes) << path;
    EXPECT_EQ(r.content_type, context::content_type_for(path));
    // Only pages carry a policy. For "/index.html" both sides are false, for "/a.js" both are
    // true, so a missing policy and a needless one fail alike.
    EXPECT_EQ(r.content_security_policy.empty(), !path.ends_with(".html")) << path;
  }
  std::vector<std::string_view> paths;
  for (const auto& a : context::assets()) paths.push_back(a.path);
  // The order is checked first because adjacent_find sees only neighbours: in a sorted list equal
  // paths stand side by side, so the next line then proves that no path occurs twice.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
}

TEST(AssetTable, StreamsDeclareWindowBits22) {
  for (const auto& a : context::assets()) {
    ASSERT_FALSE(a.brotli.empty()) << a.path;
    // A Brotli stream opens with its window size in a variable-length code, read from the lowest
    // bit. The four bits 1011, 0x0B, stand for 22; the upper half of the byte belongs to what
    // follows and is masked off.
    EXPECT_EQ(static_cast<unsigned char>(a.brotli[0]) & 0x0F, 0x0B) << a.path;
  }
}

TEST(AssetTable, OneSortedHashPerScript) {
  std::vector<std::string> expected;
  for (const auto& [path, bytes] : source_files()) {
    if (path.ends_with(".js")) expected.push_back(embed::script_hash_source(bytes));
  }
  // Only the expected list is sorted here. The table's list is compared as it comes, so it must
  // already be in order of hash text, not of path, and two scripts with the same bytes would need
  // their hash twice.
  std::sort(expected.begin(), expected.end());
  auto hashes = context::script_hashes();
  ASSERT_FALSE(hashes.empty());
  EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
}

TEST(AssetTable, PagePolicyIsSelfThenTheHashes) {
  std::string script_src = "script-src 'self'";
  for (auto h : context::script_hashes()) script_src += fmt::format(" {}", h);
  std::string expected(context::CSP);
  // 17 is the length of "script-src 'self'": 10 for the name, 1 for the space, 6 for the quoted
  // word. The new text starts with the same 17 characters, so the hashes are in effect inserted
  // after 'self' and the rest of the policy stays as it was.
  expected.replace(expected.find("script-src 'self'"), 17, script_src);

  EXPECT_EQ(context::page_policy(), expected);
  EXPECT_EQ(context::serve_asset("/index.html").content_security_policy, expected);
  std::string dev(context::DEV_CSP);
  EXPECT_EQ(context::dev_page_policy(), dev.replace(dev.find("script-src 'self'"), 17, script_src));
}

TEST(AssetTable, LookupIsExactAfterQueryAndFragment) {
  struct Case {
    std::string_view request;
    int status;
  };
  // The path ends at the first "?" or "#", so "/index.html?x=1#frag?y" looks up "/index.html"
  // while "?/index.html" looks up an empty path and misses. What is left must match byte for byte:
  // no case folding, no joining of slashes, no resolving of "." or "..", and no default page for
  // "/".
  const Case cases[] = {
      {"/index.html", 200},
      {"/index.html?v=2", 200},
      {"/index.html#desktop/agent-1", 200},
      {"/index.html?x=1#frag?y", 200},
      {"/index.html?", 200},
      {"/vantor-favicon.svg#", 200},
      {"index.html", 404},
      {"/INDEX.HTML", 404},
      {"/index.html/", 404},
      {"//index.html", 404},
      {"/./index.html", 404},
      {"/assets/../index.html", 404},
      {"/", 404},
      {"", 404},
      {"?/index.html", 404},
      {"/missing.js", 404},
      {"/zzzz", 404},
  };
  for (const auto& c : cases) {
    auto r = context::serve_asset(c.request);
    EXPECT_EQ(r.status, c.status) << c.request;
    if (c.status == 404) {
      EXPECT_FALSE(context::find_asset(c.request)) << c.request;
      EXPECT_TRUE(r.body.empty());
    }
  }
  // Every entry is found by its own path, the first and last included.
  for (const auto& a : context::assets()) {
    auto found = context::find_asset(a.path);
    ASSERT_TRUE(found) << a.path;
    // Comparing the data pointers shows that the very same entry was found, not another one with
    // equal bytes.
    EXPECT_EQ(found->brotli.data(), a.brotli.data());
  }
}

TEST(AssetTable, ContentTypesByKind) {
  // The last two rows are the fallback: an extension that is not known, and a name that ends in
  // "js" without a dot and so has no extension at all.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/App-DFtmyU37.js", "text/javascript"},
      {"/vantor-appearance.js", "text/javascript"},
      {"/assets/index-Bfy6hRhh.css", "text/css"},
      {"/vantor-favicon.svg", "image/svg+xml"},
      {"/vantor-touch-icon.png", "image/png"},
      {"/assets/notosanshebrew-hebrew-var-Bt6ehdp-.woff2", "font/woff2"},
      {"/assets/x.bin", "application/octet-stream"},
      {"/assets/js", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(context::content_type_for(path), type) << path;
}

TEST(AssetTable, StreamThatDoesNotDecodeFails) {
  auto page = context::find_asset("/index.html");
  ASSERT_TRUE(page);
  struct Case {
    std::string_view brotli;
    std::size_t plain_size;
  };
  // Four ways to fail: bytes that are no stream, a stream cut in half, and an intact stream whose
  // stated size is one too small or one too large. The size has to match exactly, so output that
  // falls short is refused just like output that does not fit.
  const Case cases[] = {
      {"not a stream", page->plain_size},
      {page->brotli.substr(0, page->brotli.size() / 2), page->plain_size},
      {page->brotli, page->plain_size - 1},
      {page->brotli, page->plain_size + 1},
  };
  for (const auto& c : cases) {
    auto r = context::decompress({"/index.html", c.brotli, c.plain_size});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "decompress /index.html: the stored stream does not decode");
  }
}

TEST(AssetTable, FileNamesCarryEightCharacterTags) {
  // The tag is the eight characters before the extension and may itself hold a hyphen: in
  // "notosanshebrew-hebrew-var-Bt6ehdp-.woff2" it is "Bt6ehdp-".
  std::regex tagged(R"(/assets/[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.[a-z0-9]+)");
  std::size_t tagged_count = 0;
  for (const auto& a : context::assets()) {
    if (!a.path.starts_with("/assets/")) continue;
    EXPECT_TRUE(std::regex_match(std::string(a.path), tagged)) << a.path;
    ++tagged_count;
  }
  // Without this the test would pass on a table with nothing under /assets/.
  EXPECT_GT(tagged_count, 0u);
}

// The page loads, in this order: its icons, the blocking appearance script, the entry module,
// then preloads and style sheets; everything it names is a path of the table.
TEST(AssetTable, PageLoadsOnlyTablePathsInOrder) {
  auto page = context::serve_asset("/index.html").body;
  std::regex ref(R"(<(link|script)\b([^>]*)>)");
  // The pattern contains a quote right after a closing parenthesis, which would end a plain raw
  // string, hence the "re" delimiter.
  std::regex attr(R"re(\b(rel|src|href|type)="([^"]*)")re");
  std::vector<std::string> order;
  for (std::sregex_iterator it(page.begin(), page.end(), ref), end; it != end; ++it) {
    std::string tag = (*it)[1], attrs = (*it)[2];
    std::map<std::string, std::string> a;
    for (std::sregex_iterator at(attrs.begin(), attrs.end(), attr), e; at != e; ++at) a[(*at)[1]] = (*at)[2];
    // operator[] gives an empty string for an attribute the tag lacks. No entry has an empty path,
    // so a script without src stops the test at the next line.
    std::string target = tag == "script" ? a["src"] : a["href"];
    ASSERT_TRUE(context::find_asset(target)) << target;
    if (tag == "script") {
      order.push_back(a["type"] == "module" ? "module" : "classic:" + target);
    } else {
      // Icons and classic scripts are recorded with their path because the check below names them;
      // the module, preloads and style sheets count by kind only.
      order.push_back(a["rel"] == "icon" || a["rel"] == "apple-touch-icon" ? "icon:" + target : a["rel"]);
    }
  }
  // Guards the begin() + 4 below, which would run past the end of a shorter list.
  ASSERT_GE(order.size(), 4u);
  EXPECT_THAT(std::vector(order.begin(), order.begin() + 4),
              testing::ElementsAre("icon:/vantor-favicon.svg", "icon:/vantor-touch-icon.png",
                                   "classic:/vantor-appearance.js", "module"));
  for (std::size_t i = 4; i < order.size(); ++i)
    EXPECT_THAT(order[i], testing::AnyOf("modulepreload", "stylesheet"));
  auto first_sheet = std::find(order.begin(), order.end(), "stylesheet");
  // From the first style sheet on there may be no preload. With no style sheet at all the search
  // starts at end() and the check holds.
  EXPECT_EQ(std::find(first_sheet, order.end(), "modulepreload"), order.end());
  EXPECT_THAT(page, testing::HasSubstr(fmt::format("<title>{}</title>", context::PRODUCT_NAME)));
  EXPECT_THAT(page, testing::HasSubstr("<div id=\"root\"></div>"));
}

}  // namespace
