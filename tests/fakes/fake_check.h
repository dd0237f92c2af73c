// What a fake route accepts, described once per route: the members of a JSON body (their JSON
// types, which are optional, whether others may appear), the query parameters and the path
// segments. A request that does not fit is answered 400 with a text that names the member, and the
// text is reported (see report_mismatch), so a client that sends a misnamed or mistyped member
// fails its test instead of passing against a lenient fake.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fakes {

// The JSON types a member may take; combine with |.
enum Kinds : unsigned {
  STRING = 1,
  INTEGER = 2,
  NUMBER = 4 | INTEGER,
  BOOLEAN = 8,
  OBJECT = 16,
  ARRAY = 32,
  NUL = 64,
  ANY = STRING | NUMBER | BOOLEAN | OBJECT | ARRAY | NUL,
};

class Shape {
 public:
  // A required member; an optional one (may be left out; null only when `kinds` allows it).
  Shape& need(std::string name, unsigned kinds);
  Shape& may(std::string name, unsigned kinds);
  // An object member of the given shape (add NUL to `kinds` to allow null).
  Shape& need(std::string name, Shape inner, unsigned kinds = OBJECT);
  Shape& may(std::string name, Shape inner, unsigned kinds = OBJECT);
  // A list member whose items are of `items` kinds, or objects of `items` shape.
  Shape& need_list(std::string name, unsigned items);
  Shape& may_list(std::string name, unsigned items);
  Shape& need_list(std::string name, Shape items);
  Shape& may_list(std::string name, Shape items);
  // Members not described may appear too.
  Shape& open();

  // The faults of `body`, each naming its member by its path ("edit.kind", "segments[2].id"),
  // joined by "; "; none when it fits.
  std::optional<std::string> fault(const nlohmann::json& body) const;
  // The same for query parameters, whose values are text: an INTEGER one must be a decimal
  // number, a BOOLEAN one "true", "false", "1" or "0".
  std::optional<std::string> query_fault(const std::map<std::string, std::string>& query) const;

 private:
  struct Member {
    std::string name;
    unsigned kinds = ANY;
    bool optional = false;
    std::shared_ptr<const Shape> inner;  // of the object, or of each item of a list
    unsigned items = 0;                  // the kinds of a list's items; 0: not a list
  };
  Shape& add(Member member);
  void faults_at(const nlohmann::json& body, const std::string& at, std::vector<std::string>& faults) const;

  std::vector<Member> members_;
  bool open_ = false;
};

// One route's description. `pattern` is the path, segment by segment: "{name}" takes any one
// non-empty segment, "{name:regex}" one that matches the regex whole.
struct RequestCheck {
  std::optional<Shape> body;   // none: the body is not looked at
  std::optional<Shape> query;  // none: the query is not looked at
};

// The descriptions of one fake server's routes.
class RequestChecks {
 public:
  void expect(std::string method, std::string pattern, RequestCheck check);
  // The fault of a request, prefixed with its method and route; none when it fits or no route
  // is described. `target` is the path with its query, as the request line gave it.
  std::optional<std::string> fault(std::string_view method, std::string_view target,
                                   std::string_view body) const;

 private:
  struct Described {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    RequestCheck check;
  };
  mutable std::mutex mu_;
  std::vector<Described> routes_;
};

// The target's path split into percent-decoded segments (without the leading "/"), and its query
// pairs decoded as a form ("+" a blank).
std::vector<std::string> target_segments(std::string_view target);
std::map<std::string, std::string> target_query(std::string_view target);

// Says that a fake was sent what its route does not accept: on standard error, and as a failure
// of the test running now (from whichever thread).
void report_mismatch(const std::string& text);

}  // namespace fakes
