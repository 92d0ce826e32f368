// What a client may choose as the request id of a send: short, and safe in a log line, a key and
// a wallet label.
#pragma once

#include <string_view>

namespace sends {

// 1 to 64 characters of A-Z a-z 0-9 . _ : -
bool validRequestId(std::string_view id);

}  // namespace sends
