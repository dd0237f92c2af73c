/*
 * Turns bytes into base64, base64url or hexadecimal text, and the two base64 forms back into
 * bytes. One encoder and one decoder serve both base64 alphabets: the public functions pick the
 * alphabet or its reverse table and settle the padding rules, and the shared code then works on
 * bits alone.
 */
#include "base/encoding.h"

#include <array>
#include <cstdint>

namespace base {
namespace {

constexpr std::string_view STANDARD = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL_SAFE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<std::int8_t, 256>;

// Inverts an alphabet into a table indexed by byte value, with -1 for bytes outside it; for
// STANDARD, 'A' (65) holds 0 and '/' (47) holds 63.
constexpr Table reverse(std::string_view alphabet) {
  Table t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr Table STANDARD_REV = reverse(STANDARD);
constexpr Table URL_SAFE_REV = reverse(URL_SAFE);

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Going through unsigned char keeps a byte such as 0xFF at 255; a sign-extended one would set
  // all the higher bits of n.
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    out += alphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t n = byte(i) << 16;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}

// Decodes unpadded data; the caller has already dealt with "=".
Result<std::string> decode(std::string_view text, const Table& table, std::string_view name) {
  // One leftover character carries only six bits and cannot fill a byte, so such a length has no
  // meaning.
  if (text.size() % 4 == 1) return failf("invalid {} length", name);
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::int8_t v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) return failf("invalid {} character at offset {}", name, i);
    acc = (acc << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // After the loop 0, 2 or 4 bits are left over. "QQ" gives the byte 0x41 and four zero bits; "QR"
  // gives the same byte but leaves 0001, so it is refused.
  if ((acc & ((1u << bits) - 1)) != 0) return failf("invalid {}: non-zero trailing bits", name);
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, STANDARD, true); }

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid base64 length");
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string_view data = text.substr(0, text.size() - pad);
  // At most two signs were stripped above, so a third one, or one in the middle, is still here.
  if (data.find('=') != std::string_view::npos) return fail("invalid base64 padding");
  return decode(data, STANDARD_REV, "base64");
}

std::string base64url_encode(std::string_view bytes) { return encode(bytes, URL_SAFE, false); }

Result<std::string> base64url_decode(std::string_view text) {
  if (text.find('=') != std::string_view::npos) return fail("invalid base64url: padding not allowed");
  return decode(text, URL_SAFE_REV, "base64url");
}

std::string hex_encode(std::string_view bytes) {
  constexpr std::string_view DIGITS = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += DIGITS[c >> 4];
    out += DIGITS[c & 15];
  }
  return out;
}

}  // namespace base
