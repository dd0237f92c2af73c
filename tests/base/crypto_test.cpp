/*
 * Checks hashing, HMAC, random identifiers and Ed25519 signatures. Functions with a fixed result
 * are compared with known vectors, while random output is checked for its form, for differing
 * between calls, or by signing and verifying with it. The Ed25519 tests share one key, message and
 * signature decoded from hex at start-up; the tests that need a damaged value change a copy.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/encoding.h"

namespace {

// Turns each pair of hex digits into one byte, so "4ccd" gives 4C CD. A last digit without a
// partner is dropped.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(base::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(base::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // At 56 bytes this message leaves no room in its 64-byte block for the padding byte and the
  // 8-byte length, so the hash has to run a second block.
  EXPECT_EQ(base::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // sha256 gives the raw 32 bytes, not the 64 hex digits.
  EXPECT_EQ(base::sha256("abc").size(), 32u);
}

TEST(Blake2b512, KnownVectorAndPiecesMatchWhole) {
  EXPECT_EQ(base::hex_encode(base::blake2b512("abc")),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  std::string text(100'000, 'x');
  base::Blake2b512 h;
  // The hash works in blocks of 128 bytes and 777 is no multiple of that, so pieces keep ending
  // inside a block. The last piece is shorter, 544 bytes, because substr stops at the end.
  for (std::size_t at = 0; at < text.size(); at += 777) h.update(std::string_view(text).substr(at, 777));
  EXPECT_EQ(h.finish(), base::blake2b512(text));
  // It starts over after finish.
  h.update("abc");
  EXPECT_EQ(h.finish(), base::blake2b512("abc"));
}

TEST(HmacSha256, Rfc4231Case2) {
  EXPECT_EQ(base::hex_encode(base::hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Random, UuidV4Form) {
  // The 4 and the [89ab] are the version and variant digits of a version 4 UUID.
  static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string a = base::uuid_v4().value(), b = base::uuid_v4().value();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(base::random_bytes(48).value().size(), 48u);
}

// RFC 8032 section 7.1, test 2.
const std::string SEED = unhex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
const std::string PUBLIC_KEY = unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const std::string MESSAGE = unhex("72");
// 64 bytes: R in the first half and the scalar S, lowest byte first, in the second.
const std::string SIGNATURE = unhex(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");

TEST(Ed25519, MatchesRfc8032AndRoundTrips) {
  EXPECT_EQ(base::ed25519_public_key(SEED).value(), PUBLIC_KEY);
  // Ed25519 signing is deterministic, so the exact bytes can be compared.
  EXPECT_EQ(base::ed25519_sign(SEED, MESSAGE).value(), SIGNATURE);
  EXPECT_TRUE(base::ed25519_verify(PUBLIC_KEY, MESSAGE, SIGNATURE));

  auto pair = base::ed25519_generate().value();
  std::string msg = R"({"a":1})";
  std::string sig = base::ed25519_sign(pair.seed, msg).value();
  EXPECT_TRUE(base::ed25519_verify(pair.public_key, msg, sig));
  EXPECT_TRUE(base::ed25519_public_key_valid(pair.public_key));
}

TEST(Ed25519, RefusesTamperedAndMalformedInput) {
  std::string tampered_sig = SIGNATURE;
  // Byte 10 lies in the R half; S stays as it was.
  tampered_sig[10] ^= 1;
  std::string other_key = base::ed25519_generate().value().public_key;
  // S + L, the same scalar written non-canonically, must not verify.
  std::string s_plus_l = SIGNATURE;
  // The order of the base point, lowest byte first. Adding it to S leaves the signature equation
  // true, so only a range check on S can refuse the result.
  const std::string L = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  int carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Adds byte by byte with a carry; the casts keep bytes above 7F from counting as negative. The
    // second step is 5A + D3 = 12D, which stores 2D and carries 1. S and L are both below 2^253,
    // so nothing is carried out of the last byte.
    int sum = static_cast<unsigned char>(s_plus_l[32 + i]) + static_cast<unsigned char>(L[i]) + carry;
    s_plus_l[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  struct Case {
    std::string key, message, signature;
    const char* why;
  };
  // Each case departs from the valid triple in one part only, so a pass can be traced to that
  // part.
  const Case cases[] = {
      {PUBLIC_KEY, "\x73", SIGNATURE, "message changed"},
      {PUBLIC_KEY, "", SIGNATURE, "message dropped"},
      {PUBLIC_KEY, MESSAGE, tampered_sig, "signature changed"},
      {PUBLIC_KEY, MESSAGE, s_plus_l, "non-canonical S"},
      {other_key, MESSAGE, SIGNATURE, "another key"},
      {PUBLIC_KEY.substr(0, 31), MESSAGE, SIGNATURE, "short key"},
      {PUBLIC_KEY, MESSAGE, SIGNATURE.substr(0, 63), "short signature"},
      {PUBLIC_KEY, MESSAGE, SIGNATURE + "x", "long signature"},
  };
  for (const auto& c : cases) EXPECT_FALSE(base::ed25519_verify(c.key, c.message, c.signature)) << c.why;
}

TEST(Ed25519, PublicKeyValidityIsCurveMembership) {
  // A public key is the y coordinate with its lowest byte first, so setting the first byte of a
  // zeroed key gives a small y.
  auto y = [](unsigned char first) {
    std::string k(32, '\0');
    k[0] = static_cast<char>(first);
    return k;
  };
  // y = 1 and y = 0 are points; y = 2 and y = 7 have no x on the curve.
  EXPECT_TRUE(base::ed25519_public_key_valid(y(1)));
  EXPECT_TRUE(base::ed25519_public_key_valid(y(0)));
  EXPECT_FALSE(base::ed25519_public_key_valid(y(2)));
  EXPECT_FALSE(base::ed25519_public_key_valid(y(7)));
  EXPECT_TRUE(base::ed25519_public_key_valid(PUBLIC_KEY));
  // 31 bytes: a wrong length is answered with false.
  EXPECT_FALSE(base::ed25519_public_key_valid(PUBLIC_KEY.substr(1)));
}

}  // namespace
