// Whatever our URL parser accepts must serialise to a text that parses back to the same record
// and the same text, also after a relative parse and after any setter (push_path_segment's "^"
// aside, which reads back as "%5E").
//
// Input: one mode byte, then the text. Mode % 4: 0 parses the text; 1 parses it against one of
// a few bases; 2 and 3 parse the text up to the first NUL and hand the rest to a setter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/url.h"

namespace {

const char* const BASES[] = {"http://u:p@h.example:8080/a/b?q#f",
                             "file:///C:/x/y",
                             "sc://h/a/b",
                             "sc:/a/b",
                             "sc:opaque",
                             "https://[::1]/"};

void check_round_trip(const base::Url& url, std::string_view what) {
  const std::string href = url.href();
  auto again = base::Url::parse(href);
  if (!again || !(*again == url) || again->href() != href) {
    std::fprintf(stderr, "%.*s: %s does not read back (%s)\n", static_cast<int>(what.size()), what.data(),
                 href.c_str(), again ? again->href().c_str() : again.error().message.c_str());
    std::abort();
  }
}

// push_path_segment keeps a "^" that the parser writes "%5E"; the URL must read back with
// exactly that change in its path and nothing else, and then stay as it is.
void check_pushed_round_trip(const base::Url& url) {
  const std::string href = url.href();
  const std::string path = url.pathname();
  if (url.has_opaque_path() || path.find('^') == std::string::npos) {
    return check_round_trip(url, "push_path_segment");
  }
  size_t suffix = 0;
  if (url.query()) suffix += 1 + url.query()->size();
  if (url.fragment()) suffix += 1 + url.fragment()->size();
  std::string expected = href.substr(0, href.size() - suffix - path.size());
  for (char c : path) expected += c == '^' ? std::string("%5E") : std::string(1, c);
  expected += href.substr(href.size() - suffix);
  auto again = base::Url::parse(href);
  if (!again || again->href() != expected) {
    std::fprintf(stderr, "push_path_segment: %s reads back as %s, not %s\n", href.c_str(),
                 again ? again->href().c_str() : again.error().message.c_str(), expected.c_str());
    std::abort();
  }
  check_round_trip(*again, "push_path_segment, read back");
}

void apply_setter(base::Url& url, unsigned which, std::string_view value) {
  switch (which % 11) {
    case 0:
      (void)url.set_href(value);
      break;
    case 1:
      url.set_protocol(value);
      break;
    case 2:
      url.set_username(value);
      break;
    case 3:
      url.set_password(value);
      break;
    case 4:
      url.set_host(value);
      break;
    case 5:
      url.set_hostname(value);
      break;
    case 6:
      url.set_port(value);
      break;
    case 7:
      url.set_pathname(value);
      break;
    case 8:
      url.set_search(value);
      break;
    case 9:
      url.set_hash(value);
      break;
    default:
      url.push_path_segment(value);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (mode % 4) {
    case 0: {
      if (auto url = base::Url::parse(text)) check_round_trip(*url, "parse");
      break;
    }
    case 1: {
      auto base = base::Url::parse(BASES[(mode / 4) % std::size(BASES)]);
      if (auto url = base::Url::parse(text, *base)) check_round_trip(*url, "relative parse");
      break;
    }
    default: {
      size_t nul = text.find('\0');
      std::string_view input = text.substr(0, nul);
      std::string_view value = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
      auto url = base::Url::parse(input);
      if (!url) break;
      apply_setter(*url, mode / 4, value);
      if ((mode / 4) % 11 == 10) {
        check_pushed_round_trip(*url);
      } else {
        check_round_trip(*url, "setter");
      }
      break;
    }
  }
  return 0;
}
