// application/x-www-form-urlencoded writing for query strings.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

// A blank becomes "+"; every byte other than ASCII letters, digits, "*", "-", "." and "_"
// becomes "%" and two upper-case hex digits.
std::string form_urlencode(std::string_view value);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// "k=v&k=v" in the order given, keys and values encoded; "" for no pairs.
std::string form_query(const FormPairs& pairs);

}  // namespace base
