// base64 (RFC 4648 section 4, padded) and base64url (section 5, unpadded), both strict: a text
// decodes only if encoding its bytes again gives the same text. Bytes are held in std::string.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

std::string base64_encode(std::string_view bytes);
// Length a multiple of 4, "=" only as one or two final characters, spare bits zero.
Result<std::string> base64_decode(std::string_view text);

std::string base64url_encode(std::string_view bytes);
// No "=" at all, no length of 4n+1, spare bits zero.
Result<std::string> base64url_decode(std::string_view text);

// Lower-case hexadecimal, two digits a byte.
std::string hex_encode(std::string_view bytes);

}  // namespace base
