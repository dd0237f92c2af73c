// What the differential test cannot show: error texts, the record behind the text (host kind,
// addresses, empty versus absent query), bytes that are not UTF-8, and the segment encoder.
#include "base/url.h"

namespace {

using base::HostKind;
using base::Url;

// Owning strings, because some rows are built at run time and run to 100,000 characters.
struct Parsed {
  std::string input;
  std::string href;
};

// The count is of pieces, not bytes: repeated("ü", 1001) is 1,001 letters but 2,002 bytes of
// UTF-8, which std::string(n, c) cannot build.
std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

TEST(Url, ParsesToTheStandardSerialisation) {
  const Parsed cases[] = {
      {"HTTP://Example.COM:80/a/../b?x#y", "http://example.com/b?x#y"},
      {"  https://h/\t\n x ", "https://h/%20x"},
      {"http://h/a%2Fb/%2e/c/%2E%2e/d", "http://h/a%2Fb/d"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"http://u:p@h:0/", "http://u:p@h:0/"},
      {"file:///C|/x/../../y", "file:///C:/y"},
      {"sc:/.//x", "sc:/.//x"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      // Labels of any length (no DNS length check), mapped first: ICU alone cannot encode these.
      {"http://" + repeated("ü", 1001) + ".example/",
       "http://xn--tda" + std::string(1000, 'a') + ".example/"},
      {"http://" + repeated("Ü", 5000) + "/", "http://xn--tda" + std::string(4999, 'a') + "/"},
      {"http://" + std::string(100000, 'a') + "/", "http://" + std::string(100000, 'a') + "/"},
      // Bytes that are not UTF-8 read as U+FFFD, which every component percent-encodes.
      {"http://h/\xff?\xc3#\xed\xa0\x80", "http://h/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
  };
  // Inputs are cut to 80 bytes in messages, since the longest rows would flood the log. A row that
  // fails to parse ends the whole test, because the error is fatal.
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input.substr(0, 80) << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href) << c.input.substr(0, 80);
  }
}

TEST(Url, PunycodeEncodesAsRfc3492AndAsIcuDoesForShortLabels) {
  // The encoder works on one bare label and adds no "xn--". ASCII characters are copied first and
  // closed with a "-", so a label of nothing but ASCII still gains one: "<-" ends as "<--".
  const std::pair<std::u32string, const char*> samples[] = {
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A"
       U"\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
      {U"b\u00FCcher", "bcher-kva"},
  };
  for (const auto& [label, encoded] : samples) EXPECT_EQ(base::punycode_encode(label), encoded) << encoded;

  // Mixed labels of up to 1,000 code points: the same as ICU's own encoding.
  const char32_t pool[] = {U'a',      U'z',      U'0',      U'-',      U'\u00FC',
                           U'\u00E9', U'\u03B1', U'\u0431', U'\u4E2D', U'\U0001F600'};
  // A fixed seed gives the same labels on every run, so a failure can be repeated. The unsigned
  // type matters, as its overflow wraps by definition.
  std::uint32_t seed = 7;
  for (int i = 0; i < 300; ++i) {
    std::u32string label;
    // Lengths go 1, 38, 75 and so on, reaching 1,000 at i = 27 (27 * 37 = 999). As 37 and 1,000
    // share no factor, no length repeats within the 300 rounds.
    std::size_t length = 1 + (i * 37) % 1000;
    for (std::size_t k = 0; k < length; ++k) {
      // The index is taken from the upper 16 bits, because the low bits of a generator of this
      // form repeat after very short cycles.
      seed = seed * 1103515245u + 12345u;
      label.push_back(pool[(seed >> 16) % std::size(pool)]);
    }
    std::string utf8;
    for (char32_t c : label) base::append_utf8(utf8, c);
    auto url = Url::parse("http://" + utf8 + "/");
    if (!url || !url->hostname().starts_with("xn--")) continue;  // refused, or all ASCII
    // The raw label can be encoded for the comparison because IDNA mapping leaves every character
    // of the pool as it is. An upper-case letter added to the pool would break this.
    EXPECT_EQ(url->hostname(), "xn--" + base::punycode_encode(label)) << length;
  }
}

TEST(Url, FailuresCarryAReadableReason) {
  // Several rows differ by one detail: 65536 is one above the largest port, and 256 does not fit
  // the single byte left for the last IPv4 part. A space is refused under both http and sc, with a
  // different text for each. The soft hyphen \xc2\xad is mapped away, which leaves an empty host.
  // Some literals are split because a hex escape would otherwise swallow the "a" or "b" that
  // follows it.
  const std::pair<std::string, std::string> cases[] = {
      {"coordinator.example", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://u@/", "missing host"},
      {"http://h:65536/", "invalid port number"},
      {"http://h:8a/", "invalid port number"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://a b/", "invalid domain character"},
      {"sc://a b/", "invalid host character"},
      {"http://%ff/", "invalid international domain name (disallowed character)"},
      {"http://xn--ls8h\xc3\xbc.la/", "invalid international domain name (invalid Punycode)"},
      {"http://xn--abc-.com/", "invalid international domain name (invalid xn-- label)"},
      {"http://xn--xn---epa.com/", "invalid international domain name (invalid xn-- label)"},
      {"http://\xcc\x81"
       "a.com/",
       "invalid international domain name (label begins with a combining mark)"},
      {"http://a\xd7\x90.com/",
       "invalid international domain name (right-to-left text breaks the Bidi rule)"},
      {"http://a\xe2\x80\x8d"
       "b.com/",
       "invalid international domain name (joiner outside its allowed context)"},
      {"http://\xc2\xad/", "empty host"},
      // A long label is still checked.
      {"http://" + repeated("ü", 1001) + "\xe2\x80\x8d.com/",
       "invalid international domain name (joiner outside its allowed context)"},
      // A NUL must not cut the host short on its way through IDNA.
      {"http://\xc3\xa4.evil%00.good.example/", "invalid domain character"},
  };
  for (const auto& [input, reason] : cases) {
    auto url = Url::parse(input);
    // The streamed href() is evaluated only when the assertion fails, which is just when url holds
    // a value.
    ASSERT_FALSE(url) << input.substr(0, 80) << " parsed as " << url->href();
    EXPECT_EQ(url.error().message, reason) << input.substr(0, 80);
  }
}

TEST(Url, HostRecordTellsTheKindAndTheAddress) {
  // A leading zero makes a part octal: 0300 is 192, 0250 is 168 and 020 is 16. The first part
  // lands in the highest byte of the number.
  auto v4 = Url::parse("http://0300.0250.1.020/");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host_record()->kind, HostKind::Ipv4);
  EXPECT_EQ(v4->host_record()->ipv4, 0xC0A80110u);
  EXPECT_EQ(v4->hostname(), "192.168.1.16");

  auto v6 = Url::parse("http://[FC00::1]:8080/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host_record()->kind, HostKind::Ipv6);
  // The array holds eight 16-bit pieces as numbers, first piece first. Here "::" stands for the
  // six zero pieces between index 0 and index 7.
  EXPECT_EQ(v6->host_record()->ipv6[0], 0xfc00);
  EXPECT_EQ(v6->host_record()->ipv6[7], 1);
  EXPECT_EQ(v6->hostname(), "[fc00::1]");
  EXPECT_EQ(v6->port(), 8080);

  // A scheme outside the special ones keeps its host as written, so the capital H survives.
  auto opaque = Url::parse("sc://Host/");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->host_record()->kind, HostKind::Opaque);
  EXPECT_EQ(opaque->hostname(), "Host");

  // For file, "localhost" turns into an empty host. That is still a host record, unlike the mailto
  // case below, which has none.
  auto file = Url::parse("file://localhost/x");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host_record()->kind, HostKind::Empty);

  auto none = Url::parse("mailto:x@y");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_host());
  EXPECT_TRUE(none->has_opaque_path());
}

TEST(Url, EmptyQueryAndFragmentAreKeptApartFromAbsentOnes) {
  auto bare = Url::parse("https://h");
  auto empty = Url::parse("https://h?#");
  ASSERT_TRUE(bare && empty);
  EXPECT_EQ(bare->pathname(), "/");
  EXPECT_FALSE(bare->query());
  EXPECT_FALSE(bare->fragment());
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  // search() gives an empty text for "?" alone, so it takes query() or href() to tell an empty
  // query from an absent one.
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->href(), "https://h/?#");
  EXPECT_EQ(Url::parse("https://H:443")->origin(), "https://h");
}

TEST(Url, OriginIsATupleOnlyForTheNetworkSchemes) {
  // Default ports drop out of the origin (443, 21, 80), others stay. A blob takes the origin of
  // the URL inside it, so one that wraps a file URL has none.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://h:443/x", "https://h"},
      {"wss://h:444/", "wss://h:444"},
      {"ftp://h:21/", "ftp://h"},
      {"http://[::1]:80/", "http://[::1]"},
      {"blob:https://h:8443/uuid", "https://h:8443"},
      {"blob:file:///x", std::nullopt},
      {"file:///x", std::nullopt},
      {"sc://h/", std::nullopt},
      {"data:,x", std::nullopt},
  };
  for (const auto& [input, origin] : cases) {
    auto url = Url::parse(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->origin(), origin) << input;
  }
}

TEST(Url, PushedSegmentsStayOneSegmentEach) {
  struct Case {
    const char* base;
    const char* segment;
    const char* href;
  };
  const Case cases[] = {
      {"https://h", "a b", "https://h/a%20b"},
      {"https://h", "a/b?c#d%e", "https://h/a%2Fb%3Fc%23d%25e"},
      {"https://h", "\t\n\r", "https://h/%09%0A%0D"},
      {"https://h", "a\\b", "https://h/a%5Cb"},
      {"sc://h", "a\\b", "sc://h/a\\b"},
      {"https://h", "^[]|;=@:&+,!$'()*~", "https://h/^[]|;=@:&+,!$'()*~"},
      {"https://h", "\"<>`{}\x7f", "https://h/%22%3C%3E%60%7B%7D%7F"},
      {"https://h", "ü", "https://h/%C3%BC"},
      {"https://h", "%2e", "https://h/%252e"},
      {"https://h", "", "https://h/"},
      {"https://h/x", "", "https://h/x/"},
      {"https://h/x/", "y", "https://h/x//y"},
      {"https://h/x?q#f", "y", "https://h/x/y?q#f"},
      {"file:///", "C|", "file:///C%7C"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.base);
    ASSERT_TRUE(url) << c.base;
    ASSERT_TRUE(url->push_path_segment(c.segment)) << c.segment;
    EXPECT_EQ(url->href(), c.href) << c.base << " + " << c.segment;
    // The parser writes a pushed "^" "%5E", the same segment to a server; nothing else changes.
    std::string read_back = c.href;
    // The loop ends because the replacement text contains no "^" of its own.
    for (size_t at; (at = read_back.find('^')) != std::string::npos;) read_back.replace(at, 1, "%5E");
    auto again = Url::parse(url->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), read_back);
    // Whole records are compared only where the text survives parsing unchanged; a "^" row differs
    // in its path.
    if (read_back == c.href) {
      EXPECT_EQ(*again, *url) << c.href;
    }
  }
  // Dot segments would vanish or remove their neighbour on the next parse, and an opaque path has
  // no segments to add to. A refused push leaves the URL as it was.
  auto url = Url::parse("https://h/x");
  EXPECT_FALSE(url->push_path_segment("."));
  EXPECT_FALSE(url->push_path_segment(".."));
  EXPECT_FALSE(Url::parse("mailto:x")->push_path_segment("y"));
  EXPECT_EQ(url->href(), "https://h/x");
}

TEST(Url, PercentCoding) {
  // Both cases of hex digit decode. A "%" without two hex digits after it stays as it is, so "%zz"
  // and "%4%" pass through.
  EXPECT_EQ(base::percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
  // The length is given because the text begins with a NUL, at which a plain C string would end.
  EXPECT_EQ(base::percent_decode("%00%FF"), std::string("\0\xff", 2));
  EXPECT_EQ(base::percent_encode(std::string("a \0\x7f\x80", 5), base::EncodeSet::C0Control), "a %00%7F%80");
  EXPECT_EQ(base::percent_encode("'#", base::EncodeSet::Query), "'%23");
  // The apostrophe is what separates the two query sets: kept by Query, encoded by SpecialQuery.
  EXPECT_EQ(base::percent_encode("'#", base::EncodeSet::SpecialQuery), "%27%23");
  EXPECT_EQ(base::percent_encode("@:/", base::EncodeSet::Userinfo), "%40%3A%2F");
}

}  // namespace
