// Our URL parser against the URL class of Node over corpus.json (hand-picked cases, every
// setter on a set of URLs, and deterministic mutants of the parse cases) and standard_cases.json
// (cases with the standard's own answer). A difference fails the test unless
// expected_differences.json or the case itself names the reason.
//
// Node's parser predates two changes of 2025: "^" joined the path percent-encode set, and an
// opaque path's blank right before "?" or "#" became "%20". Node's answers over the corpus are
// brought up to both before comparing; standard_cases.json shows each against plain Node.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "base/url.h"
#include "checkout/checkout.h"

namespace {

using nlohmann::json;

std::filesystem::path data_file(const char* name) { return checkout::source("tests/base/url") / name; }

json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

json case_json(std::string_view input, const std::optional<std::string>& base = std::nullopt,
               std::string_view setter = {}, std::string_view value = {}) {
  json c = {{"input", input}};
  if (base) c["base"] = *base;
  if (!setter.empty()) {
    c["setter"] = setter;
    c["value"] = value;
  }
  return c;
}

json describe(const base::Url& u) {
  return {{"href", u.href()},
          {"protocol", u.protocol()},
          {"username", u.username()},
          {"password", u.password()},
          {"host", u.host()},
          {"hostname", u.hostname()},
          {"port", u.port() ? std::to_string(*u.port()) : ""},
          {"pathname", u.pathname()},
          {"search", u.search()},
          {"hash", u.hash()},
          {"origin", u.origin().value_or("null")}};
}

bool apply_setter(base::Url& u, const std::string& setter, const std::string& value) {
  if (setter == "href") return u.set_href(value).has_value();
  if (setter == "protocol") u.set_protocol(value);
  if (setter == "username") u.set_username(value);
  if (setter == "password") u.set_password(value);
  if (setter == "host") u.set_host(value);
  if (setter == "hostname") u.set_hostname(value);
  if (setter == "port") u.set_port(value);
  if (setter == "pathname") u.set_pathname(value);
  if (setter == "search") u.set_search(value);
  if (setter == "hash") u.set_hash(value);
  return true;  // the other setters ignore what they cannot use, as the API's do
}

json run_ours(const json& c) {
  const json failure = {{"failure", true}};
  base::Result<base::Url> url = base::fail("");
  if (c.contains("base")) {
    auto base = base::Url::parse(c["base"].get<std::string>());
    if (!base) return failure;
    url = base::Url::parse(c["input"].get<std::string>(), *base);
  } else {
    url = base::Url::parse(c["input"].get<std::string>());
  }
  if (!url) return failure;
  if (c.contains("setter") && !apply_setter(*url, c["setter"], c["value"])) return failure;
  return describe(*url);
}

// Pieces that mutants are made of: URL syntax, numbers in host forms, characters that IDNA
// maps or refuses, controls that the parser strips or encodes.
const std::vector<std::string> TOKENS = {
    "/",    "\\", "?",   "#",   "@",   ":",     "%",  ".",      "[",    "]",         "-",
    "_",    " ",  "\t",  "0",   "1",   "9",     "x",  "X",      "a",    "Z",         "~",
    "!",    "$",  "&",   "'",   "(",   "*",     "+",  ",",      ";",    "=",         "<",
    ">",    "^",  "|",   "`",   "{",   "\"",    "ß",  "ü",      "。",   "\u00ad",    std::string(1, '\0'),
    "\x7f", "１", "%2e", "%2E", "..",  "0x",    "::", "[::1]",  "xn--", "localhost", "C:",
    "C|",   "//", "%41", "%zz", "255", "65536", "Ａ", "\u200d", "\n"};

std::string encode(const std::u32string& cps) {
  std::string out;
  for (char32_t c : cps) base::append_utf8(out, c);
  return out;
}

std::string mutate(const std::string& seed, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  std::u32string s = base::decode_utf8(seed);
  for (size_t ops = 1 + pick(3); ops > 0; --ops) {
    std::u32string token = base::decode_utf8(TOKENS[pick(TOKENS.size())]);
    size_t at = pick(s.size() + 1);
    switch (pick(5)) {
      case 0:
        s.insert(at, token);
        break;
      case 1:
        s.erase(std::min(at, s.size()), 1 + pick(3));
        break;
      case 2:
        if (at < s.size()) s.replace(at, 1, token);
        break;
      case 3: {
        size_t from = pick(s.size() + 1);
        std::u32string piece = s.substr(from, 1 + pick(8));
        s.insert(pick(s.size() + 1), piece);
        break;
      }
      default:
        if (s.size() > 8) s.resize(8 + pick(s.size() - 8));
        break;
    }
  }
  return encode(s);
}

uint32_t fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// The case part of a standard_cases.json entry: everything but the answer and the reason.
json case_of(const json& entry) {
  json c = entry;
  for (const char* key : {"href", "failure", "node"}) c.erase(key);
  return c;
}

json standard_answer(const json& entry) {
  if (entry.value("failure", false)) return {{"failure", true}};
  return {{"href", entry["href"]}};
}

// Only as much of an answer as standard_cases.json states.
json answer_of(const json& described) {
  if (described.contains("failure")) return {{"failure", true}};
  return {{"href", described["href"]}};
}

// Every case of the corpus: the parse cases, the standard cases, the setter cross product and
// the mutants of the parse cases.
std::vector<json> all_cases() {
  json corpus = read_json(data_file("corpus.json"));
  std::vector<json> cases;
  for (const json& p : corpus["parse"]) {
    cases.push_back(case_json(p[0].get<std::string>(),
                              p.size() > 1 ? std::optional(p[1].get<std::string>()) : std::nullopt));
  }
  std::vector<json> setter_cases;
  for (const json& entry : read_json(data_file("standard_cases.json"))) {
    (entry.contains("setter") ? setter_cases : cases).push_back(case_of(entry));
  }
  const size_t parse_cases = cases.size();
  for (const json& u : corpus["setter_urls"]) {
    for (const auto& [setter, values] : corpus["setter_values"].items()) {
      for (const json& v : values) {
        cases.push_back(case_json(u.get<std::string>(), std::nullopt, setter, v.get<std::string>()));
      }
    }
  }
  cases.insert(cases.end(), setter_cases.begin(), setter_cases.end());
  for (size_t i = 0; i < parse_cases; ++i) {
    // Seeded by the case itself, so adding a case leaves the other cases' mutants alone.
    std::mt19937 rng(fnv1a(cases[i].dump()));
    for (int k = 0; k < 3; ++k) {
      json m = cases[i];
      m["input"] = mutate(m["input"].get<std::string>(), rng);
      cases.push_back(std::move(m));
    }
  }
  return cases;
}

std::optional<std::filesystem::path> find_node() {
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "node";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  if (access("/usr/bin/node", X_OK) == 0) return "/usr/bin/node";
  return std::nullopt;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What Node's URL class makes of each case, one answer per case.
json run_node(const std::filesystem::path& node, const std::vector<json>& cases) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vantor-url-diff-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / "cases.json");
    out << json(cases).dump();
  }
  std::string command = shell_quote(node.string()) + " " + shell_quote(data_file("node_oracle.js").string()) +
                        " " + shell_quote((dir / "cases.json").string()) + " " +
                        shell_quote((dir / "node.json").string());
  int status = std::system(command.c_str());
  json theirs = status == 0 ? read_json(dir / "node.json") : json();
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0) << command;
  EXPECT_EQ(theirs.size(), cases.size());
  return theirs;
}

// Node's answer as the standard gives it since 2025. A hierarchical path never keeps a literal
// "^" now, and an opaque path followed by a query or fragment never ends in a blank.
json with_2025_changes(json answer) {
  if (answer.contains("failure")) return answer;
  std::string href = answer["href"];
  std::string path = answer["pathname"];
  // Userinfo and host encode "?" and "#", and the path does too: the first one ends the path.
  const size_t path_end = std::min(href.find_first_of("?#"), href.size());
  if (path.size() > path_end || href.compare(path_end - path.size(), path.size(), path) != 0) return answer;
  const size_t path_start = path_end - path.size();
  std::string updated = path;
  if (path.starts_with('/')) {
    updated.clear();
    for (char c : path) updated += c == '^' ? std::string("%5E") : std::string(1, c);
  } else if (path.ends_with(' ') && path_end < href.size()) {
    updated = path.substr(0, path.size() - 1) + "%20";
  }
  href.replace(path_start, path.size(), updated);
  answer["href"] = href;
  answer["pathname"] = updated;
  return answer;
}

TEST(UrlAgainstNode, EveryDifferenceIsListed) {
  auto node = find_node();
  if (!node) GTEST_SKIP() << "node not found on PATH or at /usr/bin/node: the differential URL test needs it";

  std::vector<json> cases = all_cases();
  ASSERT_GE(cases.size(), 300u);
  json theirs = run_node(*node, cases);
  ASSERT_EQ(theirs.size(), cases.size());

  std::map<std::string, std::string> expected;  // case → reason
  for (const json& d : read_json(data_file("expected_differences.json"))) {
    ASSERT_FALSE(d.value("reason", "").empty()) << d.dump();
    expected[d["case"].dump()] = d["reason"];
  }
  // The standard cases name their own differences; the other test shows those against plain
  // Node, so here they need not differ once Node's answer is brought up to date.
  std::set<std::string> named_in_case;
  for (const json& entry : read_json(data_file("standard_cases.json"))) {
    if (!entry.contains("node")) continue;
    expected[case_of(entry).dump()] = entry["node"];
    named_in_case.insert(case_of(entry).dump());
  }

  std::set<std::string> seen_expected;
  int unexpected = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    json ours = run_ours(cases[i]);
    std::string key = cases[i].dump();
    if (ours == with_2025_changes(theirs[i])) continue;
    if (expected.contains(key)) {
      seen_expected.insert(key);
      continue;
    }
    ++unexpected;
    ADD_FAILURE() << "case " << key << "\n  ours: " << ours.dump() << "\n  node: " << theirs[i].dump();
  }
  for (const auto& [key, reason] : expected) {
    if (!seen_expected.contains(key) && !named_in_case.contains(key))
      std::printf("listed difference no longer differs: %s\n", key.c_str());
  }
  std::printf("%zu cases against node %s: %d unexpected, %zu listed differences\n", cases.size(),
              node->c_str(), unexpected, seen_expected.size());
}

// Each case of standard_cases.json gives the standard's answer here; plain Node gives the same
// one unless the case names why not.
TEST(UrlStandardCases, GiveTheStandardsAnswer) {
  std::vector<json> entries = read_json(data_file("standard_cases.json"));
  std::vector<json> cases;
  for (const json& entry : entries) {
    cases.push_back(case_of(entry));
    EXPECT_EQ(answer_of(run_ours(cases.back())), standard_answer(entry)) << cases.back().dump();
  }
  auto node = find_node();
  if (!node) GTEST_SKIP() << "node not found on PATH or at /usr/bin/node: cannot compare with Node";
  json theirs = run_node(*node, cases);
  ASSERT_EQ(theirs.size(), cases.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool same = answer_of(theirs[i]) == standard_answer(entries[i]);
    if (!entries[i].contains("node")) {
      EXPECT_TRUE(same) << cases[i].dump() << "\n  node: " << theirs[i].dump();
    } else if (same) {
      std::printf("named difference no longer differs: %s\n", cases[i].dump().c_str());
    }
  }
}

// Needs no oracle: whatever parses serialises to a text that parses back to the same record.
TEST(UrlAgainstNode, SerialisationReparsesToTheSameUrl) {
  for (const json& c : all_cases()) {
    json ours = run_ours(c);
    if (ours.contains("failure")) continue;
    std::string href = ours["href"];
    auto again = base::Url::parse(href);
    ASSERT_TRUE(again) << c.dump() << " gave " << href << " which fails: " << again.error().message;
    EXPECT_EQ(describe(*again), ours) << c.dump();
  }
}

}  // namespace
