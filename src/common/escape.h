// One escaper for every text format the system writes, each format a table of rules: for every
// byte, whether it is kept, written as a named escape (a backslash and one character) or as the
// format's numeric escape; and whether well-formed multi-byte UTF-8 passes whole. The formats
// differ only in their tables, so a rule is read in one place and the loop is written once.
//
// How a text is written under `rules`:
//   - a byte whose rule is Keep is copied as it is;
//   - with `wholeUtf8`, a byte from 0x80 on that starts a well-formed UTF-8 character (no overlong
//     form, no surrogate, nothing above U+10FFFF, not cut short) is copied with the rest of the
//     character, unless `escapesCharacter` picks the character, which is then written as
//     `characterForm` of its code point; a byte of anything else from 0x80 on follows its own rule;
//   - a Named byte is written as a backslash and its `name`;
//   - a Numeric byte as `numeric`: its prefix, then the byte in that many lower-case hex digits.
// Escapes are always a backslash and the rest: no format here needs another lead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace common::escape {

enum class Action : uint8_t { Keep, Named, Numeric };

struct ByteRule {
  Action action = Action::Keep;
  char name = 0;  // for Named: the character after the backslash
};

// A numeric escape: `prefix` and then the value in `digits` lower-case hex digits (\x1f, \u001f).
struct NumericForm {
  std::string_view prefix;
  int digits = 0;
};

struct NamedByte {
  unsigned char byte;
  char name;
};

struct Rules {
  std::array<ByteRule, 256> bytes{};
  NumericForm numeric;
  bool wholeUtf8 = false;
  bool (*escapesCharacter)(uint32_t code) = nullptr;
  NumericForm characterForm;
  // Every byte from 0x20 to 0x7e is kept: the escaper may then pass eight of them at a time.
  bool keepsPrintableAscii = true;

  // The bytes from `first` to `last` written as `form`. A format has one numeric form: the last
  // one given serves all its Numeric bytes.
  constexpr Rules withNumeric(unsigned first, unsigned last, NumericForm form) const {
    Rules r = *this;
    r.numeric = form;
    for (unsigned b = first; b <= last; ++b) r.bytes[b] = {Action::Numeric, 0};
    if (first <= 0x7e && last >= 0x20) r.keepsPrintableAscii = false;
    return r;
  }
  // Each byte written as a backslash and its name.
  constexpr Rules withNamed(std::initializer_list<NamedByte> named) const {
    Rules r = *this;
    for (const NamedByte& n : named) {
      r.bytes[n.byte] = {Action::Named, n.name};
      if (n.byte >= 0x20 && n.byte <= 0x7e) r.keepsPrintableAscii = false;
    }
    return r;
  }
  // Well-formed multi-byte UTF-8 passes whole; the characters `escapes` picks are written as `form`.
  constexpr Rules withWholeUtf8(bool (*escapes)(uint32_t) = nullptr, NumericForm form = {}) const {
    Rules r = *this;
    r.wholeUtf8 = true;
    r.escapesCharacter = escapes;
    r.characterForm = form;
    return r;
  }
};

// The formats.

// A JSON string's content: quote, backslash, LF, CR and TAB named, the other C0 controls as
// \u00HH, every other byte (UTF-8 or not) as it is.
inline constexpr Rules kJsonString = Rules{}
                                         .withNumeric(0x00, 0x1f, {"\\u00", 2})
                                         .withNamed({{'"', '"'}, {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}});

// The %q text of the format verbs: valid UTF-8 and printable ASCII as they are, quote,
// backslash and the C escapes \a \b \f \n \r \t \v named, any other byte as \xHH.
inline constexpr Rules kQuoted = Rules{}
                                     .withNumeric(0x00, 0x1f, {"\\x", 2})
                                     .withNumeric(0x7f, 0xff, {"\\x", 2})
                                     .withNamed({{'"', '"'},
                                                 {'\\', '\\'},
                                                 {'\a', 'a'},
                                                 {'\b', 'b'},
                                                 {'\f', 'f'},
                                                 {'\n', 'n'},
                                                 {'\r', 'r'},
                                                 {'\t', 't'},
                                                 {'\v', 'v'}})
                                     .withWholeUtf8();

// Valid UTF-8 that terminals and log readers may still take for the end of a line: the C1
// controls (NEL, U+0085, among them) and the line and paragraph separators.
constexpr bool readsAsBreak(uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

// A log line's text (common::escapedLine says why): LF, CR and TAB named, the other C0 controls,
// DEL and every byte that is not valid UTF-8 as \xHH, the characters that read as a break as
// \uHHHH (all of them below U+10000), a backslash as it is.
inline constexpr Rules kLogLine = Rules{}
                                      .withNumeric(0x00, 0x1f, {"\\x", 2})
                                      .withNumeric(0x7f, 0xff, {"\\x", 2})
                                      .withNamed({{'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}})
                                      .withWholeUtf8(readsAsBreak, {"\\u", 4});

// A Prometheus label value: backslash, quote and LF named, all else as it is.
inline constexpr Rules kPrometheusLabelValue = Rules{}.withNamed({{'\\', '\\'}, {'"', '"'}, {'\n', 'n'}});

// A Prometheus HELP text: backslash and LF named, all else as it is.
inline constexpr Rules kPrometheusHelp = Rules{}.withNamed({{'\\', '\\'}, {'\n', 'n'}});

// Appends `text` to `out` written as `rules` say. `rules` is one of the formats above (escape.cpp
// lists them): each is compiled with its table known, which keeps the loop as quick as one
// written for the format.
template <const Rules& rules>
void append(std::string& out, std::string_view text);

// How many bytes of `text` from `from` on `rules` copies as they are: a scan, for a caller that
// can hand back its text itself when nothing in it needs an escape.
template <const Rules& rules>
size_t keptRun(std::string_view text, size_t from);

}  // namespace common::escape
