#include "common/escape.h"

#include <cstring>

namespace common::escape {

namespace {

void appendNumeric(std::string& out, const NumericForm& form, uint32_t value) {
  static const char* hex = "0123456789abcdef";
  char digits[8];
  for (int k = 0; k < form.digits; ++k) digits[k] = hex[(value >> (4 * (form.digits - 1 - k))) & 15];
  out += form.prefix;
  out.append(digits, form.digits);
}

// The character at s[i] when the bytes there are valid UTF-8: its length (1 to 4) and code point.
// Length 0 for anything else: an overlong form, a surrogate, a code point above U+10FFFF, a
// sequence cut short, a continuation byte with no lead.
struct Utf8Char {
  size_t length;
  uint32_t code;
};

Utf8Char utf8At(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {1, lead};
  size_t n;
  uint32_t code;
  // The second byte's range is narrower after four leads; it is what rules out overlong forms
  // (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 0};
  }
  if (i + n > s.size()) return {0, 0};
  for (size_t k = 1; k < n; ++k) {
    const unsigned char b = byte(i + k);
    if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (b & 0x3F);
  }
  return {n, code};
}

// A well-formed multi-byte character at s[i] that `rules` pass whole; length 0 when there is none.
template <const Rules& rules>
size_t wholeCharacterAt(std::string_view s, size_t i) {
  const Utf8Char u = utf8At(s, i);
  if (u.length < 2 || (rules.escapesCharacter != nullptr && rules.escapesCharacter(u.code))) return 0;
  return u.length;
}

// Past the printable ASCII from s[i] on, eight bytes at a time: none has its high bit set, none
// is below 0x20, none is DEL. Most of a log line is such text.
size_t pastPrintableAscii(std::string_view s, size_t i) {
  constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  while (i + 8 <= s.size()) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const uint64_t below20 = (w - 0x20 * ones) & ~w & highs;
    const uint64_t del = ((w ^ 0x7f * ones) - ones) & ~(w ^ 0x7f * ones) & highs;
    if ((w & highs) | below20 | del) break;
    i += 8;
  }
  return i;
}

}  // namespace

template <const Rules& rules>
size_t keptRun(std::string_view text, size_t from) {
  size_t i = from;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if constexpr (rules.keepsPrintableAscii) {
      if (c >= 0x20 && c < 0x7f) {
        i = pastPrintableAscii(text, i + 1);
        continue;
      }
    }
    if (rules.bytes[c].action == Action::Keep) {
      ++i;
      continue;
    }
    if (!rules.wholeUtf8 || c < 0x80) break;
    const size_t whole = wholeCharacterAt<rules>(text, i);
    if (whole == 0) break;
    i += whole;
  }
  return i - from;
}

template <const Rules& rules>
void append(std::string& out, std::string_view text) {
  for (size_t i = 0;;) {
    const size_t kept = keptRun<rules>(text, i);
    out.append(text.data() + i, kept);
    i += kept;
    if (i >= text.size()) return;
    // What stopped the run: a byte to escape, or a character that reads as what it must not.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const Utf8Char u = rules.wholeUtf8 && c >= 0x80 ? utf8At(text, i) : Utf8Char{1, c};
    if (u.length > 1) {
      appendNumeric(out, rules.characterForm, u.code);
      i += u.length;
      continue;
    }
    const ByteRule rule = rules.bytes[c];
    if (rule.action == Action::Named) {
      out.push_back('\\');
      out.push_back(rule.name);
    } else {
      appendNumeric(out, rules.numeric, c);
    }
    ++i;
  }
}

#define PARVALINK_ESCAPE_FORMAT(rules)                         \
  template void append<rules>(std::string&, std::string_view); \
  template size_t keptRun<rules>(std::string_view, size_t);
PARVALINK_ESCAPE_FORMAT(kJsonString)
PARVALINK_ESCAPE_FORMAT(kQuoted)
PARVALINK_ESCAPE_FORMAT(kLogLine)
PARVALINK_ESCAPE_FORMAT(kPrometheusLabelValue)
PARVALINK_ESCAPE_FORMAT(kPrometheusHelp)
#undef PARVALINK_ESCAPE_FORMAT

}  // namespace common::escape
