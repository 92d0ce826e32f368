// Lenient readers of a parsed request body: a member that is absent or of another type reads as
// an empty value, and the operation's own checks refuse it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace common::json {

// The member's text when `doc` is an object and the member is a JSON string; else "".
std::string textMember(const Value& doc, std::string_view key);
// The same without a copy, valid while `doc` is.
std::string_view textMemberView(const Value& doc, std::string_view key);

// The member's value when it is a JSON number written as a plain unsigned decimal integer that
// fits in 64 bits; else 0 (also for strings of digits, negatives, fractions, exponents).
uint64_t unsignedMember(const Value& doc, std::string_view key);

// The member as a list of texts: a null element reads as "". Fails when the member is absent or
// not an array, and when an element is neither a text nor null (a malformed list is refused
// rather than read as "no list", which would widen a filter to everything).
Result<std::vector<std::string>> textListMember(const Value& doc, std::string_view key);

}  // namespace common::json
