// The request signature shared by the gateway and its clients: the lower-case hexadecimal SHA-1 of
// the request path, the timestamp text and the shared secret, written one after the other.
#pragma once

#include <string>
#include <string_view>

namespace common {

// 40 lower-case hex digits.
std::string requestSignature(std::string_view path, std::string_view timestamp, std::string_view secret);

}  // namespace common
