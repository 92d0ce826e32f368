// Request authentication: the lower-case hex SHA-1 of path, timestamp and the shared secret,
// written one after the other, compared in constant time.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "frontend/err.h"

namespace service {

// The 40 lower-case hex digits a client must send.
std::string localSignature(std::string_view path, std::string_view timestamp, std::string_view secret);

// True when `signature` equals the local signature exactly (length and characters; upper-case hex
// does not match). The comparison takes the same time wherever the texts differ.
bool checkSignature(std::string_view path, std::string_view timestamp, std::string_view signature,
                    std::string_view secret);

// The front end's verdict on a request's signature: Success when it is valid, NoPermission
// otherwise.
FrontCode checkPermission(std::string_view timestamp, std::string_view signature, std::string_view path,
                          std::string_view secret);

// `text` with the string value of every member named `key` shown as six asterisks (non-empty
// values only), found by a scan of the raw text so that it also works when the text is not valid
// JSON. Used before a body or a reply reaches the log.
std::string maskMember(std::string_view text, std::string_view key);

// `text` with the values at `spans` (as noted by common::json::parse for `key`: in text order, not
// overlapping) shown as "******" whatever their type, quotes included; an empty string value
// stays "" (it hides nothing). The text between them still passes through maskMember, which covers
// what the reader did not take: text after the first value, or after a syntax error. This is
// what hides a member whose key is spelt with escapes or whose value is not a string.
std::string maskValues(std::string_view text, std::span<const common::json::TextSpan> spans, std::string_view key);

}  // namespace service
