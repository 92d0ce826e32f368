// Request-target handling of the listener: the decoded path and the router's cleaned form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

// The path of a request target, percent-decoded, without the query; nullopt for a malformed
// escape.
std::optional<std::string> decodedPath(std::string_view target);

// The path with repeated slashes and "." / ".." segments removed, rooted at "/"; a trailing slash
// is kept. Requests whose path differs from its cleaned form are redirected to it.
std::string cleanPath(std::string_view path);

// Whether a target is its own decoded and cleaned path (no query, no escape, not absolute-form,
// nothing cleanPath would change), as every well-formed request's target is: then the target's
// text serves as the path as it stands.
bool targetIsCleanPath(std::string_view target);

// A decoded path written back in percent-encoded form for a Location header: every byte outside
// the characters a path may hold as they are (letters, digits, -._~!$&'()*+,;=:@/) becomes %XX, so
// no control character, blank or non-ASCII byte reaches the header.
std::string encodedPath(std::string_view path);

// The query part of a target, with its "?", or "".
std::string_view rawQuery(std::string_view target);

// A query (rawQuery's) written for a Location header: the bytes a query may not hold as they
// are, which a request line may still carry ("<>\"{|}^`#[]\\" and non-ASCII bytes), become %XX;
// its escapes and every other byte stay as they came.
std::string encodedQuery(std::string_view query);

}  // namespace service
