/*
 * Checks the standard and URL forms of base64 in both directions, then what their decoders refuse,
 * and last the hex encoder. The decoders are strict: each byte string has exactly one accepted
 * text in each alphabet, so padding, spare bits and foreign characters all matter.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, Rfc4648VectorsRoundTrip) {
  struct Case {
    const char* bytes;
    const char* standard;
    const char* url;
  };
  // The last row reaches the characters in which the alphabets differ: FB FF splits into the
  // six-bit values 62, 63 and 60, which gives "+/8" or "-_8".
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base::base64url_encode(c.bytes), c.url);
    EXPECT_EQ(base::base64_decode(c.standard).value(), c.bytes) << c.standard;
    EXPECT_EQ(base::base64url_decode(c.url).value(), c.bytes) << c.url;
  }
}

TEST(Base64, StrictDecodersRefuse) {
  struct Case {
    bool url;
    const char* text;
    const char* why;
  };
  // Spare bits are the low bits of the last character that belong to no byte. In "Zg==" the g is
  // 100000 and its last four bits are spare; h is 100001, so "Zh==" would decode to the same "f".
  const Case cases[] = {
      {false, "Zg", "padding missing"},
      {false, "Zg=", "length not a multiple of four"},
      {false, "Z===", "three padding characters"},
      {false, "====", "padding only"},
      {false, "Zg=a", "padding inside"},
      {false, "Zh==", "spare bits set"},
      {false, "Zm9=", "spare bits set, two bytes"},
      {false, "Zm-v", "url alphabet"},
      {false, "Zm9v\n", "line break"},
      {false, "Zm 9", "blank"},
      {true, "Zg==", "padding"},
      {true, "Zg=", "padding"},
      {true, "Zh", "spare bits set"},
      {true, "Zm9", "spare bits set, two bytes"},
      {true, "Zm+v", "standard alphabet"},
      {true, "Zm/v", "standard alphabet"},
      {true, "Z", "length 4n+1"},
      {true, "Zm9vY", "length 4n+1"},
      {true, "Zm9v\xc3\xa9", "non-ASCII"},
  };
  for (const auto& c : cases) {
    auto r = c.url ? base::base64url_decode(c.text) : base::base64_decode(c.text);
    EXPECT_FALSE(r) << c.text << ": " << c.why;
  }
  // A 32-byte key whose last character carries a set spare bit.
  std::string key = base::base64url_encode(std::string(32, '\x01'));
  // 256 bits fill 42 characters and leave four bits for the 43rd. Those are 0001, and with two
  // spare zeros they make 000100, an E; F sets the lowest spare bit.
  ASSERT_EQ(key.back(), 'E');
  EXPECT_TRUE(base::base64url_decode(key));
  key.back() = 'F';
  EXPECT_EQ(base::base64url_decode(key).error().message, "invalid base64url: non-zero trailing bits");
}

TEST(Hex, LowerCaseTwoDigitsPerByte) {
  // The length is given because the first byte is a NUL.
  EXPECT_EQ(base::hex_encode(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

}  // namespace
