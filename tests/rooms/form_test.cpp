/*
 * Checks form encoding, where a blank becomes + and bytes outside a small set become %XX, and how
 * pairs join into a query.
 */
#include "base/form.h"

#include <gtest/gtest.h>

namespace {

TEST(FormUrlencode, KeepsOnlyTheUnreservedBytes) {
  // The explicit length 1 keeps the NUL byte, which a plain literal would end at.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"aZ09*-._", "aZ09*-._"},
      {"a b", "a+b"},
      {"+&=%~/?#", "%2B%26%3D%25%7E%2F%3F%23"},
      {"\xC3\xA9\t", "%C3%A9%09"},
      {std::string_view("\0", 1), "%00"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base::form_urlencode(in), out) << in;
}

TEST(FormUrlencode, QueryKeepsThePairsInOrder) {
  EXPECT_EQ(base::form_query({}), "");
  EXPECT_EQ(base::form_query({{"since", "-3"}, {"a b", "c&d"}}), "since=-3&a+b=c%26d");
}

}  // namespace
