// Readings of a response's status code.
#pragma once

#include <cstdint>

namespace http {

constexpr bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace http
