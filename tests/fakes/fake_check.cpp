/*
 * Checks what a test client sends to a fake server against a description of each route. Chained
 * calls build a Shape, RequestChecks::expect stores it under a method and a path pattern, and
 * RequestChecks::fault finds the best fitting route for a request and asks its shapes for faults.
 * The query is checked before the body, and a query fault leaves the body unread. Bodies report
 * their faults together, queries just the first. Storing and looking up share one mutex, so routes
 * may be described while requests arrive.
 */
#include "fakes/fake_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "base/url.h"

namespace fakes {
namespace {

using Json = nlohmann::json;

// NUMBER contains the INTEGER bit, so it is recognised by comparing the whole mask; testing for a
// shared bit would call a plain INTEGER "a number". For example NUMBER | NUL gives "a number or
// null", INTEGER alone "an integer".
std::string kind_words(unsigned kinds) {
  std::vector<std::string> words;
  if ((kinds & NUMBER) == NUMBER) {
    words.emplace_back("a number");
  } else if (kinds & INTEGER) {
    words.emplace_back("an integer");
  }
  if (kinds & STRING) words.emplace_back("a string");
  if (kinds & BOOLEAN) words.emplace_back("a boolean");
  if (kinds & OBJECT) words.emplace_back("an object");
  if (kinds & ARRAY) words.emplace_back("a list");
  if (kinds & NUL) words.emplace_back("null");
  return fmt::format("{}", fmt::join(words, " or "));
}

// The integer test has to come before is_number(), which is true for integers as well.
std::string kind_of(const Json& value) {
  if (value.is_string()) return "a string";
  if (value.is_number_integer()) return "an integer";
  if (value.is_number()) return "a number";
  if (value.is_boolean()) return "a boolean";
  if (value.is_object()) return "an object";
  if (value.is_array()) return "a list";
  return "null";
}

// A whole number needs just the INTEGER bit, which NUMBER carries too, so 3 fits both kinds. A
// value parsed as floating point, such as 3.0, needs the full NUMBER mask and does not fit
// INTEGER.
bool fits(const Json& value, unsigned kinds) {
  if (value.is_string()) return kinds & STRING;
  if (value.is_number_integer()) return kinds & INTEGER;
  if (value.is_number()) return (kinds & NUMBER) == NUMBER;
  if (value.is_boolean()) return kinds & BOOLEAN;
  if (value.is_object()) return kinds & OBJECT;
  if (value.is_array()) return kinds & ARRAY;
  return kinds & NUL;
}

// Query values have no JSON type, so the text itself decides, and STRING takes whatever came. For
// INTEGER one sign may lead, but a digit must follow: "-5" fits, "-" and "" do not. The size of
// the number is not limited.
bool text_fits(const std::string& text, unsigned kinds) {
  if (kinds & STRING) return true;
  if (kinds & BOOLEAN && (text == "true" || text == "false" || text == "1" || text == "0")) return true;
  if (kinds & INTEGER) {
    std::string_view digits = text;
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    if (!digits.empty() &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return true;
  }
  return false;
}

std::string joined(const std::string& at, const std::string& name) {
  return at.empty() ? name : at + "." + name;
}

// A pattern without braces must equal the segment exactly. The regex starts after the first colon,
// so it may hold colons itself, and the length leaves out the closing brace: in "{id:[0-9]+}" the
// colon is at 3 of 11 characters, so 6 are taken, "[0-9]+". An empty segment is refused even if
// the regex would match it.
bool segment_fits(const std::string& pattern, const std::string& segment) {
  if (!pattern.starts_with('{') || !pattern.ends_with('}')) return pattern == segment;
  if (segment.empty()) return false;
  const auto colon = pattern.find(':');
  if (colon == std::string::npos) return true;
  return std::regex_match(segment, std::regex(pattern.substr(colon + 1, pattern.size() - colon - 2)));
}

bool is_placeholder(const std::string& segment) { return segment.starts_with('{') && segment.ends_with('}'); }

}  // namespace

Shape& Shape::add(Member member) {
  members_.push_back(std::move(member));
  return *this;
}

Shape& Shape::need(std::string name, unsigned kinds) {
  return add({std::move(name), kinds, false, nullptr, 0});
}

Shape& Shape::may(std::string name, unsigned kinds) {
  return add({std::move(name), kinds, true, nullptr, 0});
}

// OBJECT is added to whatever the caller passes, so passing NUL alone means an object or null. The
// inner shape is held by a shared pointer to const, so copies of the outer shape share it.
Shape& Shape::need(std::string name, Shape inner, unsigned kinds) {
  return add({std::move(name), kinds | OBJECT, false, std::make_shared<const Shape>(std::move(inner)), 0});
}

Shape& Shape::may(std::string name, Shape inner, unsigned kinds) {
  return add({std::move(name), kinds | OBJECT, true, std::make_shared<const Shape>(std::move(inner)), 0});
}

Shape& Shape::need_list(std::string name, unsigned items) {
  return add({std::move(name), ARRAY, false, nullptr, items});
}

Shape& Shape::may_list(std::string name, unsigned items) {
  return add({std::move(name), ARRAY, true, nullptr, items});
}

// Items get the kind OBJECT alone, so a null among them is a fault.
Shape& Shape::need_list(std::string name, Shape items) {
  return add({std::move(name), ARRAY, false, std::make_shared<const Shape>(std::move(items)), OBJECT});
}

Shape& Shape::may_list(std::string name, Shape items) {
  return add({std::move(name), ARRAY, true, std::make_shared<const Shape>(std::move(items)), OBJECT});
}

// Opens this level only; an inner shape keeps its own flag.
Shape& Shape::open() {
  open_ = true;
  return *this;
}

// A discarded value is what the non-throwing parse yields for text that is not JSON, an empty body
// included. It is tested first so that it gets its own message.
std::optional<std::string> Shape::fault(const Json& body) const {
  if (body.is_discarded()) return "the body is not JSON";
  if (!body.is_object()) return fmt::format("the body must be an object, not {}", kind_of(body));
  std::vector<std::string> faults;
  faults_at(body, "", faults);
  if (faults.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(faults, "; "));
}

// Every fault, so that a misnamed member reads as both the one not expected and the one missing.
void Shape::faults_at(const Json& body, const std::string& at, std::vector<std::string>& faults) const {
  if (!open_) {
    for (const auto& [name, value] : body.items()) {
      const bool known =
          std::any_of(members_.begin(), members_.end(), [&](const Member& m) { return m.name == name; });
      if (!known) faults.push_back(fmt::format("member \"{}\" is not expected", joined(at, name)));
    }
  }
  for (const Member& m : members_) {
    const std::string name = joined(at, m.name);
    auto it = body.find(m.name);
    if (it == body.end()) {
      if (!m.optional) faults.push_back(fmt::format("member \"{}\" is missing", name));
      continue;
    }
    // A member of the wrong type gives one fault, and nothing inside it is looked at.
    if (!fits(*it, m.kinds)) {
      faults.push_back(
          fmt::format("member \"{}\" must be {}, not {}", name, kind_words(m.kinds), kind_of(*it)));
      continue;
    }
    // A permitted null has no members, so the inner shape applies only to real objects.
    if (it->is_object() && m.inner) m.inner->faults_at(*it, name, faults);
    if (it->is_array() && m.items != 0) {
      for (std::size_t i = 0; i < it->size(); ++i) {
        const Json& item = (*it)[i];
        // The index becomes part of the path handed down, so a fault deeper in reads
        // "segments[2].id".
        const std::string item_name = fmt::format("{}[{}]", name, i);
        if (!fits(item, m.items)) {
          faults.push_back(
              fmt::format("member \"{}\" must be {}, not {}", item_name, kind_words(m.items), kind_of(item)));
        } else if (item.is_object() && m.inner) {
          m.inner->faults_at(item, item_name, faults);
        }
      }
    }
  }
}

// Described parameters are checked before unknown ones, so a misnamed required parameter is
// reported as missing, not as unexpected.
std::optional<std::string> Shape::query_fault(const std::map<std::string, std::string>& query) const {
  for (const Member& m : members_) {
    auto it = query.find(m.name);
    if (it == query.end()) {
      if (m.optional) continue;
      return fmt::format("query parameter \"{}\" is missing", m.name);
    }
    if (!text_fits(it->second, m.kinds)) {
      return fmt::format("query parameter \"{}\" must be {}, not \"{}\"", m.name, kind_words(m.kinds),
                         it->second);
    }
  }
  if (open_) return std::nullopt;
  for (const auto& [name, value] : query) {
    const bool known =
        std::any_of(members_.begin(), members_.end(), [&](const Member& m) { return m.name == name; });
    if (!known) return fmt::format("query parameter \"{}\" is not expected", name);
  }
  return std::nullopt;
}

// The pattern is split as a request target is, so a regex in it must not contain "/" or "?".
// Describing the same method and pattern again replaces the earlier check.
void RequestChecks::expect(std::string method, std::string pattern, RequestCheck check) {
  std::vector<std::string> segments = target_segments(pattern);
  std::lock_guard lock(mu_);
  for (Described& d : routes_) {
    if (d.method == method && d.pattern == pattern) {
      d.check = std::move(check);
      return;
    }
  }
  routes_.push_back({std::move(method), std::move(pattern), std::move(segments), std::move(check)});
}

std::optional<std::string> RequestChecks::fault(std::string_view method, std::string_view target,
                                                std::string_view body) const {
  const std::vector<std::string> segments = target_segments(target);
  // Held to the end, because best points into routes_, which a concurrent expect could reallocate.
  std::lock_guard lock(mu_);
  // Of the routes a path fits, the one with the most fixed segments: "/rooms/{room}/message"
  // before "/rooms/{room}/{action}".
  const Described* best = nullptr;
  // Starts below zero so that a route made of placeholders alone, with no fixed segment, can still
  // be chosen. On a tie the route described first stays.
  long best_fixed = -1;
  for (const Described& d : routes_) {
    if (d.method != method || d.segments.size() != segments.size()) continue;
    long fixed = 0;
    bool fit = true;
    for (std::size_t i = 0; fit && i < segments.size(); ++i) {
      fit = segment_fits(d.segments[i], segments[i]);
      fixed += is_placeholder(d.segments[i]) ? 0 : 1;
    }
    if (fit && fixed > best_fixed) {
      best = &d;
      best_fixed = fixed;
    }
  }
  if (!best) return std::nullopt;
  std::optional<std::string> f;
  if (best->check.query) f = best->check.query->query_fault(target_query(target));
  if (!f && best->check.body) f = best->check.body->fault(Json::parse(body, nullptr, false));
  if (!f) return std::nullopt;
  return fmt::format("{} {}: {}", best->method, best->pattern, *f);
}

// Splits before decoding, so an encoded slash stays inside its segment. A trailing slash adds an
// empty last segment: "/a/" gives "a" and "", which does not fit the pattern "/a".
std::vector<std::string> target_segments(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string> out;
  while (true) {
    auto slash = path.find('/');
    out.push_back(base::percent_decode(path.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::map<std::string, std::string> target_query(std::string_view target) {
  std::map<std::string, std::string> out;
  auto q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    std::string_view pair = rest.substr(0, rest.find('&'));
    rest = pair.size() < rest.size() ? rest.substr(pair.size() + 1) : std::string_view();
    auto eq = pair.find('=');
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // Must come before percent-decoding, or a plus sent as "%2B" would turn into a blank too. A
    // parameter without "=" gets an empty value, and of repeated names the last one stays.
    std::replace(value.begin(), value.end(), '+', ' ');
    out[base::percent_decode(pair.substr(0, eq))] = base::percent_decode(value);
  }
  return out;
}

void report_mismatch(const std::string& text) {
  std::fprintf(stderr, "fake: request does not fit its route: %s\n", text.c_str());
  std::fflush(stderr);
  // Without a running test there is nothing to attach a failure to, so the line on standard error
  // is then the only trace.
  if (testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
    ADD_FAILURE() << "a fake was sent what its route does not accept: " << text;
  }
}

}  // namespace fakes
