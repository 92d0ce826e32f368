// Letter case ignored the way this system's keys and words are matched: ASCII letters only, so
// "Rpcport", "RPCPORT" and "rpcport" are one key, while bytes outside A-Z and a-z (UTF-8 included)
// must be equal. No locale is consulted.
#pragma once

#include <string_view>

namespace common {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `a` and `b` are the same text but for the letter case of ASCII letters.
constexpr bool equalsCaseless(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

}  // namespace common
