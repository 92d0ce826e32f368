// What every reader of JSON text in this system shares with parse(): RapidJSON's flags (numbers
// kept as their text, no recursion), the nesting limit, and the failure texts. For readers in
// common/ only; it names RapidJSON's types.
#pragma once

#include <cstddef>
#include <string>

#include <rapidjson/reader.h>

namespace common::json::detail {

constexpr unsigned kReadFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
// Containers open at once; opening one more fails the read with "json: exceeded max depth".
constexpr size_t kMaxDepth = 1000;

// The text of a failed read: "EOF" for an empty text, "json: exceeded max depth" when the handler
// stopped at the nesting limit, else RapidJSON's message and offset.
std::string failureText(const rapidjson::ParseResult& failed, bool tooDeep);

}  // namespace common::json::detail
