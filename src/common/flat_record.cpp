#include "common/flat_record.h"

#include <charconv>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/ascii_case.h"

namespace common {

namespace {

using Outcome = FlatRecordReader::Outcome;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Longer numbers, and exponents of more than two digits, are left to the full reading: it refuses
// numbers beyond a double's range, and the limits keep this reader well inside them.
constexpr size_t kLongestNumber = 32;
constexpr size_t kLongestExponent = 2;

enum class Kind { String, Number, True, False, Null, List };
struct Token {
  Kind kind;
  std::string_view text;  // a string's bytes between its quotes, a number's text
};

// From just after a string's opening quote to its closing one. A backslash or a byte below 0x20
// (which the full reading refuses) comes first: Unsure.
Outcome toQuote(const char*& p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, control), x);
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), low);
    if (const int mask = _mm_movemask_epi8(hit)) {
      p += __builtin_ctz(static_cast<unsigned>(mask));
      return *p == '"' ? Outcome::Read : Outcome::Unsure;
    }
    p += 16;
  }
#endif
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return Outcome::Read;
    if (c == '\\' || c < 0x20) return Outcome::Unsure;
  }
  return Outcome::Short;
}

// A number by JSON's grammar, within the limits above.
Outcome number(const char*& p, const char* end) {
  const char* start = p;
  auto digits = [&] {
    const char* from = p;
    while (p != end && isDigit(*p)) ++p;
    return static_cast<size_t>(p - from);
  };
  if (*p == '-') ++p;
  if (p == end) return Outcome::Short;
  if (*p == '0')
    ++p;
  else if (digits() == 0)
    return Outcome::Unsure;
  if (p != end && *p == '.') {
    ++p;
    if (digits() == 0) return p == end ? Outcome::Short : Outcome::Unsure;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const size_t n = digits();
    if (n == 0) return p == end ? Outcome::Short : Outcome::Unsure;
    if (n > kLongestExponent) return Outcome::Unsure;
  }
  if (static_cast<size_t>(p - start) > kLongestNumber) return Outcome::Unsure;
  // A number the text cuts may go on in the next bytes.
  return p == end ? Outcome::Short : Outcome::Read;
}

Outcome atom(const char*& p, const char* end, std::string_view word) {
  for (char c : word) {
    if (p == end) return Outcome::Short;
    if (*p++ != c) return Outcome::Unsure;
  }
  return Outcome::Read;
}

void skipSpace(const char*& p, const char* end) {
  while (p != end && isSpace(*p)) ++p;
}

// A value that is not a container, from its first byte.
Outcome scalar(const char*& p, const char* end, Token& t) {
  switch (*p) {
    case '"': {
      const char* from = ++p;
      const Outcome o = toQuote(p, end);
      if (o != Outcome::Read) return o;
      t = {Kind::String, std::string_view(from, static_cast<size_t>(p - from))};
      ++p;
      return Outcome::Read;
    }
    case 't': t.kind = Kind::True; return atom(p, end, "true");
    case 'f': t.kind = Kind::False; return atom(p, end, "false");
    case 'n': t.kind = Kind::Null; return atom(p, end, "null");
    default: {
      if (*p != '-' && !isDigit(*p)) return Outcome::Unsure;
      const char* from = p;
      const Outcome o = number(p, end);
      t = {Kind::Number, std::string_view(from, static_cast<size_t>(p - from))};
      return o;
    }
  }
}

// A member's value: a scalar, or a list of scalars.
Outcome value(const char*& p, const char* end, Token& t) {
  if (*p != '[') return scalar(p, end, t);
  t.kind = Kind::List;
  ++p;
  skipSpace(p, end);
  if (p == end) return Outcome::Short;
  if (*p == ']') {
    ++p;
    return Outcome::Read;
  }
  for (;;) {
    if (*p == '[' || *p == '{') return Outcome::Unsure;
    Token item;
    if (const Outcome o = scalar(p, end, item); o != Outcome::Read) return o;
    skipSpace(p, end);
    if (p == end) return Outcome::Short;
    if (*p == ']') {
      ++p;
      return Outcome::Read;
    }
    if (*p != ',') return Outcome::Unsure;
    ++p;
    skipSpace(p, end);
    if (p == end) return Outcome::Short;
  }
}

// RecordReader's conversion of a number's text: all of it, in range, or no value.
template <class T>
bool whole(std::string_view text, T& out) {
  T v{};
  auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || at != text.data() + text.size()) return false;
  out = v;
  return true;
}

}  // namespace

// Records mostly carry their members in the order their fields are declared: the search begins
// after the field last found.
void FlatRecordReader::prepare(Want& w, std::string_view key) {
  w.key = key.data();
  w.keySize = key.size();
  for (size_t i = 0; i < key.size() && i < kLongestKey; ++i) w.lower[i] = asciiLower(key[i]);
}

FlatRecordReader::Want* FlatRecordReader::wanted(std::string_view key) {
  const size_t n = key.size();
  for (size_t tried = 0, i = nextWant_; tried < count_; ++tried, i = i + 1 == count_ ? 0 : i + 1) {
    Want& w = wants_[i];
    if (w.keySize != n) continue;
    bool same = true;
    if (n <= kLongestKey) {
      // Daemons mostly spell their keys in lower case.
      if (std::memcmp(key.data(), w.lower, n) != 0)
        for (size_t k = 0; k < n && same; ++k) same = asciiLower(key[k]) == w.lower[k];
    } else {
      same = equalsCaseless(std::string_view(w.key, w.keySize), key);
    }
    if (same) {
      nextWant_ = i + 1 == count_ ? 0 : i + 1;
      return &w;
    }
  }
  return nullptr;
}

FlatRecordReader::Outcome FlatRecordReader::done() {
  if (tooMany_ || text_.empty() || text_[0] != '{') return Outcome::Unsure;
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + 1;
  skipSpace(p, end);
  if (p == end) return Outcome::Short;
  if (*p == '}') {
    size_ = static_cast<size_t>(p + 1 - begin);
    return Outcome::Read;
  }
  for (;;) {
    if (*p != '"') return Outcome::Unsure;
    const char* keyFrom = ++p;
    if (const Outcome o = toQuote(p, end); o != Outcome::Read) return o;
    const std::string_view key(keyFrom, static_cast<size_t>(p - keyFrom));
    ++p;
    skipSpace(p, end);
    if (p == end) return Outcome::Short;
    if (*p != ':') return Outcome::Unsure;
    ++p;
    skipSpace(p, end);
    if (p == end) return Outcome::Short;
    Token t;
    if (const Outcome o = value(p, end, t); o != Outcome::Read) return o;

    if (Want* w = wanted(key)) {
      // Met twice in any spelling: which one counts is the full reading's rule.
      if (w->seen) return Outcome::Unsure;
      w->seen = true;
      if (t.kind != Kind::Null) {
        bool fits = false;
        switch (w->type) {
          case Type::Text:
            if ((fits = t.kind == Kind::String)) static_cast<std::string*>(w->out)->assign(t.text);
            break;
          case Type::View:
            if ((fits = t.kind == Kind::String)) *static_cast<std::string_view*>(w->out) = t.text;
            break;
          case Type::Unsigned:
            fits = t.kind == Kind::Number && whole(t.text, *static_cast<uint64_t*>(w->out));
            break;
          case Type::Signed: fits = t.kind == Kind::Number && whole(t.text, *static_cast<int64_t*>(w->out)); break;
          case Type::Float: fits = t.kind == Kind::Number && whole(t.text, *static_cast<double*>(w->out)); break;
          case Type::Bool:
            if ((fits = t.kind == Kind::True || t.kind == Kind::False))
              *static_cast<bool*>(w->out) = t.kind == Kind::True;
            break;
        }
        // A misfit fails the record, with a text only the full reading gives.
        if (!fits) return Outcome::Unsure;
      }
    }

    skipSpace(p, end);
    if (p == end) return Outcome::Short;
    if (*p == '}') {
      size_ = static_cast<size_t>(p + 1 - begin);
      return Outcome::Read;
    }
    if (*p != ',') return Outcome::Unsure;
    ++p;
    skipSpace(p, end);
    if (p == end) return Outcome::Short;
  }
}

}  // namespace common
