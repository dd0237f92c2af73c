// An ordered list of header fields; names compare without regard to ASCII case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// A field name must be a token (RFC 9110): one or more of ALPHA, DIGIT and !#$%&'*+-.^_`|~.
bool is_token(std::string_view name);
// A value may hold any byte except the control bytes 0x00-0x08, 0x0A-0x1F and 0x7F.
bool is_valid_header_value(std::string_view value);
bool iequals(std::string_view a, std::string_view b);

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}

  // Appends without replacing; the list keeps every value of a repeated name.
  void add(std::string name, std::string value);
  // Replaces every value of `name` with one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  bool contains(std::string_view name) const;
  // The first value of `name`.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;

  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  void clear() { fields_.clear(); }

  bool operator==(const Headers&) const = default;

 private:
  std::vector<Field> fields_;
};

}  // namespace http
