#include "common/flat_record.h"

#include <charconv>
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

[[gnu::always_inline]] inline void skipSpace(const char*& p, const char* end) {
  // Records mostly have no white space at all: one test for any byte above the blank.
  while (p != end && static_cast<unsigned char>(*p) <= ' ' && isSpace(*p)) ++p;
}

// A value that is not a container, from its first byte.
Outcome scalar(const char*& p, const char* end, Token& t) {
  const char c = *p;
  if (c == '"') {
    const char* from = ++p;
    const Outcome o = toQuote(p, end);
    if (o != Outcome::Read) return o;
    t = {Kind::String, std::string_view(from, static_cast<size_t>(p - from))};
    ++p;
    return Outcome::Read;
  }
  if (c == '-' || isDigit(c)) {
    const char* from = p;
    const Outcome o = number(p, end);
    t = {Kind::Number, std::string_view(from, static_cast<size_t>(p - from))};
    return o;
  }
  if (c == 't') {
    t.kind = Kind::True;
    return atom(p, end, "true");
  }
  if (c == 'f') {
    t.kind = Kind::False;
    return atom(p, end, "false");
  }
  if (c == 'n') {
    t.kind = Kind::Null;
    return atom(p, end, "null");
  }
  return Outcome::Unsure;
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
// Whether the w.keySize bytes at `p` are w's key without regard to case (a key no longer than
// kLongestKey).
bool FlatRecordReader::spelt(const char* p, const Want& w) {
  size_t k = 0;
  while (k < w.keySize && asciiLower(p[k]) == w.lower[k]) ++k;
  return k == w.keySize;
}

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
    if (n <= kLongestKey ? spelt(key.data(), w) : equalsCaseless(std::string_view(w.key, w.keySize), key)) {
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
    ++p;
    // The member after the field last found is mostly the next field declared: its key is
    // compared where it lies first, and only another key is scanned for its end and looked up.
    Want* w = nullptr;
    if (count_ > 0 && !tooMany_) {
      Want& guess = wants_[nextWant_];
      const size_t n = guess.keySize;
      if (n <= kLongestKey && static_cast<size_t>(end - p) > n && p[n] == '"' && spelt(p, guess)) {
        w = &guess;
        nextWant_ = nextWant_ + 1 == count_ ? 0 : nextWant_ + 1;
        p += n;
      }
    }
    if (!w) {
      const char* keyFrom = p;
      if (const Outcome o = toQuote(p, end); o != Outcome::Read) return o;
      w = wanted(std::string_view(keyFrom, static_cast<size_t>(p - keyFrom)));
    }
    ++p;
    skipSpace(p, end);
    if (p == end) return Outcome::Short;
    if (*p != ':') return Outcome::Unsure;
    ++p;
    skipSpace(p, end);
    if (p == end) return Outcome::Short;
    Token t;
    if (const Outcome o = value(p, end, t); o != Outcome::Read) return o;

    if (w) {
      // Met twice in any spelling: which one counts is the full reading's rule.
      if (w->seen) return Outcome::Unsure;
      w->seen = true;
      // By the value's kind first, then the field's type: branches that follow the members'
      // order better than one jump on the type.
      if (t.kind != Kind::Null) {
        bool fits = false;
        if (t.kind == Kind::String) {
          fits = true;
          if (w->type == Type::View)
            *static_cast<std::string_view*>(w->out) = t.text;
          else if (w->type == Type::Text)
            static_cast<std::string*>(w->out)->assign(t.text);
          else
            fits = false;
        } else if (t.kind == Kind::Number) {
          if (w->type == Type::Float)
            fits = whole(t.text, *static_cast<double*>(w->out));
          else if (w->type == Type::Unsigned)
            fits = whole(t.text, *static_cast<uint64_t*>(w->out));
          else if (w->type == Type::Signed)
            fits = whole(t.text, *static_cast<int64_t*>(w->out));
        } else if (t.kind != Kind::List && w->type == Type::Bool) {
          fits = true;
          *static_cast<bool*>(w->out) = t.kind == Kind::True;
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
