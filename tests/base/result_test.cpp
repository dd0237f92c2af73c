/*
 * Checks that TRY and TRY_CTX hand on a value or leave the function with the first error, and that
 * an error keeps its kind and errno on the way.
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace {

base::Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return base::failf("not a digit: {}", c);
  return c - '0';
}

base::Result<int> sum_two(const char* s) {
  int a = TRY(parse_digit(s[0]));
  // The context goes in front of the message: "3y" gives "second: not a digit: y", while a fault
  // in the first digit has no prefix.
  int b = TRY_CTX("second", parse_digit(s[1]));
  return a + b;
}

base::Result<> check(bool ok) {
  if (!ok) return base::fail("refused");
  return {};
}

base::Result<int> after_void(bool ok) {
  // With Result<> there is no value to take, so TRY stands as a statement.
  TRY(check(ok));
  return 7;
}

TEST(Result, TryReturnsValueOrFirstError) {
  EXPECT_EQ(sum_two("34").value(), 7);
  EXPECT_EQ(sum_two("x4").error().message, "not a digit: x");
  EXPECT_EQ(sum_two("3y").error().message, "second: not a digit: y");
  EXPECT_EQ(after_void(true).value(), 7);
  EXPECT_EQ(after_void(false).error().message, "refused");
}

TEST(Result, TheKindTravelsWithTheTextThroughAContext) {
  auto inner = [] { return base::Result<int>(base::fail_system("open x: No such file or directory", 2)); };
  auto outer = [&]() -> base::Result<int> { return TRY_CTX("load", inner()); };
  const base::Error error = outer().error();
  EXPECT_EQ(error.message, "load: open x: No such file or directory");
  EXPECT_EQ(error.kind, base::ErrorKind::System);
  // Adding "load: " changes the text and leaves the errno, 2, as it was.
  EXPECT_EQ(error.system_errno, 2);
  EXPECT_EQ(base::Error("x").kind, base::ErrorKind::Plain);
}

}  // namespace
