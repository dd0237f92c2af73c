/*
 * Checks how coordinator and agent addresses are cleaned up, joined and compared, along with the
 * UI locale tag and the registry of service hosts. Most tests run a table of inputs through one
 * function and compare the exact text that comes back, since callers see that text. Three pieces
 * of state belong to the whole process: the environment's base, the locale with its native source,
 * and the shared host registry. The first is set in a child process because it cannot be changed
 * again; the other two stay as their tests leave them.
 */
#include "coordinator/urls.h"

#include <cstdlib>

namespace {

using namespace coordinator;
using namespace account;

const std::string DEFAULT(DEFAULT_COORDINATOR_BASE);
const std::string LEGACY(LEGACY_COORDINATOR_BASE);

// A test that falls through to a built-in base thus stays on this machine. The two must differ, or
// the legacy cases below would prove nothing.
TEST(CoordinatorBase, BuiltInBasesOfATestBuildAreLoopback) {
  EXPECT_TRUE(DEFAULT.starts_with("http://127.")) << DEFAULT;
  EXPECT_TRUE(LEGACY.starts_with("http://127.")) << LEGACY;
  EXPECT_NE(DEFAULT, LEGACY);
}

TEST(CoordinatorBase, Normalises) {
  std::string upper_legacy = LEGACY;
  // The cast to `unsigned char` is needed because `toupper` is undefined for negative values,
  // which a plain `char` may have.
  for (char& c : upper_legacy) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // White space and trailing slashes go first, and what is left is then compared: nothing, or the
  // legacy base, becomes the default. That comparison minds case, so the upper-case legacy base
  // comes back as it was. Text that is no URL is trimmed like the rest and not refused.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, DEFAULT},
      {"", DEFAULT},
      {" \t\n ", DEFAULT},
      {"/", DEFAULT},
      {"///", DEFAULT},
      {"  " + LEGACY + "///  ", DEFAULT},
      {upper_legacy, upper_legacy},
      {"https://Coord.Example:8443/base//", "https://Coord.Example:8443/base"},
      // Unicode white space goes too: no-break space, ideographic space, line separator.
      {"\u00a0https://c.example/\u3000\u2028", "https://c.example"},
      {"not a url/", "not a url"},
  };
  for (const auto& [candidate, expected] : cases) {
    EXPECT_EQ(normalize_coordinator_base(candidate), expected) << candidate.value_or("(none)");
  }
}

// The first value set wins: the second call changes nothing, and no candidate, the legacy base and
// a user's own base all give the first. The child hands its result back as an exit code, since a
// failed expectation inside it would not reach the parent.
TEST(CoordinatorBase, AnActiveEnvironmentOverridesEveryCandidate) {
  // The environment is set once per process, so this runs in a child of its own.
  EXPECT_EXIT(
      {
        set_environment_global("http://localhost:8787");
        set_environment_global("https://second.example");
        bool ok = normalize_coordinator_base(std::nullopt) == "http://localhost:8787" &&
                  normalize_coordinator_base(LEGACY) == "http://localhost:8787" &&
                  normalize_coordinator_base("https://user.example") == "http://localhost:8787";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// All slashes at the seam become one, and an empty path still gets its slash. The rest is plain
// text joining: the blank in `a=b c` is not encoded.
TEST(JoinUrl, JoinsWithExactlyOneSlash) {
  EXPECT_EQ(join_url("https://c.example///", "//v1/cells/discovery"), "https://c.example/v1/cells/discovery");
  EXPECT_EQ(join_url("https://c.example", ""), "https://c.example/");
  EXPECT_EQ(join_url("https://c.example/", "v1/x?a=b c#f"), "https://c.example/v1/x?a=b c#f");
}

TEST(CoordinatorUrlWithSegments, AppendsEncodedSegments) {
  struct Case {
    const char* base;
    std::vector<std::string_view> segments;
    const char* href;
  };
  // Segments `.` and `..` are dropped, but a tab followed by a dot is data and stays. An empty
  // segment leaves a trailing slash. A base path that already ends in a slash keeps it, hence
  // `/v1//a`. Query and fragment of the base stay behind the added path.
  const Case cases[] = {
      {"https://c.example", {"rooms", "a b", "a/b"}, "https://c.example/rooms/a%20b/a%2Fb"},
      {"https://c.example", {"rooms", ".", "..", "x"}, "https://c.example/rooms/x"},
      {"https://c.example", {"rooms", ""}, "https://c.example/rooms/"},
      {"https://c.example", {"agents", "Zoë"}, "https://c.example/agents/Zo%C3%AB"},
      {"https://c.example/v1?x=1#f", {"a"}, "https://c.example/v1/a?x=1#f"},
      {"https://c.example", {}, "https://c.example/"},
      {"https://c.example/v1/", {"a"}, "https://c.example/v1//a"},
      {"https://c.example", {"a?b#c", "50%", "a\\b"}, "https://c.example/a%3Fb%23c/50%25/a%5Cb"},
      // A segment is data: the controls that the parser would strip from a whole URL are kept.
      {"https://c.example", {"a\tb\nc\rd", "\t."}, "https://c.example/a%09b%0Ac%0Dd/%09."},
      {"https://c.example", {"^[]|;=@:&+,"}, "https://c.example/^[]|;=@:&+,"},
      {"HTTPS://C.Example:443", {"x"}, "https://c.example/x"},
  };
  for (const auto& c : cases) {
    auto url = coordinator_url_with_segments(c.base, c.segments);
    ASSERT_TRUE(url) << c.base << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href) << c.base;
    // Both functions must build the same URL; they differ in their error texts, which the next
    // test pins down.
    auto same = coordinator_url_with_path(c.base, c.segments);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, *url);
  }
  EXPECT_EQ(coordinator_url_with_segments("https://c.example/v1", {"a", "b"})->href(),
            "https://c.example/v1/a/b");
}

// Two ways to fail: a base without a scheme does not parse, while `mailto:` and `data:` URLs parse
// but have an opaque path to which no segment can be added.
TEST(CoordinatorUrlWithSegments, ErrorTexts) {
  EXPECT_EQ(coordinator_url_with_segments("c.example", {"x"}).error().message,
            "invalid coordinator URL: relative URL without a base");
  EXPECT_EQ(coordinator_url_with_path("c.example", {"x"}).error().message,
            "coordinator url: relative URL without a base");
  EXPECT_EQ(coordinator_url_with_segments("mailto:ops@c.example", {"x"}).error().message,
            "coordinator URL cannot hold path segments");
  EXPECT_EQ(coordinator_url_with_path("data:,x", {"x"}).error().message,
            "coordinator url cannot take a path");
}

TEST(AgentUrlWithSegments, EndsThePathInASlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://A.Example:443/agents/bob", "https://a.example/agents/bob/"},
      {"https://a.example/agents/bob/", "https://a.example/agents/bob/"},
      {"https://a.example/agents/bob?x=1#f", "https://a.example/agents/bob/?x=1#f"},
      {"https://a.example", "https://a.example/"},
      {"http://a.example:8080/x", "http://a.example:8080/x/"},
      {"sc://h", "sc://h/"},
  };
  for (const auto& [endpoint, canonical] : cases) {
    auto url = agent_url_with_segments(endpoint);
    ASSERT_TRUE(url) << endpoint << ": " << url.error().message;
    EXPECT_EQ(*url, canonical) << endpoint;
  }
  EXPECT_EQ(agent_url_with_segments("agents/bob").error().message,
            "invalid agent endpoint URL: relative URL without a base");
  EXPECT_EQ(agent_url_with_segments("mailto:bob").error().message,
            "agent endpoint URL cannot hold path segments");
}

TEST(RelayToDirectUrl, MovesRelayAppPagesOntoTheAgentPath) {
  // Rewritten if `/a/` follows the proxy prefix directly: `/v1/cells/proxy/a/bob` becomes
  // `/a/bob`. Without the closing slash, or with another segment between, the input comes back as
  // given, and so does text that is no absolute URL. A rewritten URL is also normalised, with its
  // host in lower case and the default port gone.
  const std::pair<const char*, const char*> cases[] = {
      {"https://c.example/v1/cells/proxy/a/bob/app/page?x=1#top", "https://c.example/a/bob/app/page?x=1#top"},
      {"HTTPS://C.EXAMPLE:443/v1/cells/proxy/a/", "https://c.example/a/"},
      {"https://c.example/v1/cells/proxy/x/a/", "https://c.example/v1/cells/proxy/x/a/"},
      {"https://c.example/v1/cells/proxy/a", "https://c.example/v1/cells/proxy/a"},
      {"https://c.example/v1/cells/proxya/b", "https://c.example/v1/cells/proxya/b"},
      {"https://c.example/a/bob/", "https://c.example/a/bob/"},
      {"/v1/cells/proxy/a/bob", "/v1/cells/proxy/a/bob"},
      {"not a url", "not a url"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(relay_to_direct_url(input), output) << input;
}

// What the native source answers. It is a variable so that the test can change the answer after
// the source has been installed.
std::optional<std::string> native_language_for_tests;
std::optional<std::string> test_native_language() { return native_language_for_tests; }

TEST(UiLocale, SetClearsOrKeepsTheTag) {
  set_native_ui_locale_source(test_native_language);
  native_language_for_tests = "fr";
  const std::string tag35(35, 'a');
  // The rows build on each other: `de_CH` comes after an accepted `---` and gives `fr`, so a
  // refused value clears the earlier tag instead of keeping it. 35 characters are accepted and 36
  // are not. `---` shows that the characters are checked and not the structure of a language tag.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"  de-CH \n", "de-CH"}, {tag35, tag35}, {"---", "---"},       {"de_CH", "fr"},
      {"de.CH", "fr"},         {"", "fr"},     {std::nullopt, "fr"}, {tag35 + "a", "fr"},
  };
  for (const auto& [value, expected] : cases) {
    set_ui_locale_value(std::optional<std::string_view>(value));
    EXPECT_EQ(ui_locale(), expected) << value.value_or("(null)");
  }
  // The last row left no tag of its own, so the native source decides. It is asked again on this
  // call, and the earlier `fr` is not remembered.
  native_language_for_tests.reset();
  EXPECT_EQ(ui_locale(), std::nullopt);
}

TEST(UiLocale, HeaderOnlyForAValidTag) {
  EXPECT_EQ(ui_locale_header("pt-BR"), (HeaderSet{{"x-a2a-ui-locale", "pt-BR"}}));
  // Unlike the setter, the header function does not trim: a leading blank makes the tag invalid
  // and no header is sent.
  EXPECT_TRUE(ui_locale_header(" pt-BR").empty());
  EXPECT_TRUE(ui_locale_header("").empty());
  EXPECT_TRUE(ui_locale_header(std::nullopt).empty());
}

TEST(UrlOriginKey, SerialisesTheOriginOfNetworkSchemesOnly) {
  // Default ports drop out (443 for https, 80 for ws, 21 for ftp) while others stay. International
  // host names appear in their ASCII form and IPv6 addresses keep their brackets. A `blob:` URL
  // gets no key, even with an https address inside it.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://Svc.Example:443/x?y#z", "https://svc.example"},
      {"https://svc.example:8443/", "https://svc.example:8443"},
      {"http://bücher.example/", "http://xn--bcher-kva.example"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"ws://h:80/", "ws://h"},
      {"wss://h/", "wss://h"},
      {"ftp://h:21/", "ftp://h"},
      {"file:///x", std::nullopt},
      {"blob:https://h/uuid", std::nullopt},
      {"mailto:x@h", std::nullopt},
  };
  for (const auto& [input, key] : cases) {
    auto url = base::Url::parse(input);
    // The URL must parse, so that a missing key below is due to its scheme.
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url_origin_key(*url), key) << input;
  }
}

// Takes the parse result without a check, so `url` has to be a valid absolute URL.
bool listed(const ServiceHostRegistry& r, const char* url) { return r.contains(*base::Url::parse(url)); }

TEST(ServiceHostRegistry, MatchesByOrigin) {
  ServiceHostRegistry r;
  r.register_host("https://svc.example/v1/cells/proxy");
  r.register_host("ws://sock.example/");
  r.register_host("ftp://files.example/");
  r.register_host("not a url");
  // Of the four entries one is kept, reduced to its origin; the ws and ftp addresses and the text
  // that is no URL are passed over without an error.
  EXPECT_EQ(r.origins(), std::vector<std::string>{"https://svc.example"});
  EXPECT_TRUE(listed(r, "https://svc.example:443/anything"));
  EXPECT_TRUE(listed(r, "HTTPS://SVC.EXAMPLE/"));
  EXPECT_FALSE(listed(r, "https://svc.example:8443/"));
  EXPECT_FALSE(listed(r, "http://svc.example/"));
  // Same host and same default port, but another scheme is another origin.
  EXPECT_FALSE(listed(r, "wss://svc.example/"));
  EXPECT_FALSE(listed(r, "https://other.example/"));
  EXPECT_FALSE(listed(r, "file:///svc.example"));
}

// The registry holds 16 origins and drops them in the order they first came in. Registering `h0`
// again does not renew its place, so it is still the one that `h16` pushes out, and `h1` becomes
// the oldest.
TEST(ServiceHostRegistry, SeventeenthOriginPushesOutTheOldest) {
  ServiceHostRegistry r;
  for (int i = 0; i < 16; ++i) r.register_host(fmt::format("https://h{}.example/", i));
  r.register_host("https://h0.example:443/again");  // already listed: keeps its place
  EXPECT_EQ(r.origins().size(), 16u);
  EXPECT_EQ(r.origins().front(), "https://h0.example");
  r.register_host("https://h16.example/");
  EXPECT_EQ(r.origins().size(), 16u);
  EXPECT_FALSE(listed(r, "https://h0.example/"));
  EXPECT_TRUE(listed(r, "https://h1.example/"));
  EXPECT_TRUE(listed(r, "https://h16.example/"));
  EXPECT_EQ(r.origins().front(), "https://h1.example");
}

// What is registered here stays for the rest of the process, hence a host name that the other
// tests do not use.
TEST(ServiceHostRegistry, ProcessWideRegistryIsSharedByTheFreeFunctions) {
  register_service_host("https://shared.example/base");
  EXPECT_TRUE(is_service_host(*base::Url::parse("https://shared.example:443/x")));
  EXPECT_FALSE(is_service_host(*base::Url::parse("http://shared.example/x")));
}

}  // namespace
