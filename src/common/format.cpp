#include "common/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace common {

std::string formatDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  auto e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  if (d != 0 && (exp < -4 || exp >= 6)) {
    // Exponent with a sign and at least two digits: 1e-05, 1e+06, 1.5e+300.
    std::string mant = sci.substr(0, e);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return mant + ebuf;
  }
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

namespace {

// `prefix` and `value` in `digits` lower-case hex digits: \xff, \u2028.
void appendHexEscape(std::string& out, const char* prefix, uint32_t value, int digits) {
  static const char* hex = "0123456789abcdef";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(hex[(value >> shift) & 15]);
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

// Valid UTF-8 that terminals and log readers may still take for the end of a line: the C1
// controls (NEL, U+0085, among them) and the line and paragraph separators.
bool readsAsBreak(uint32_t code) { return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029; }

// How many bytes from s[i] on a log line takes as they are: printable ASCII and valid UTF-8 that
// does not read as a break.
size_t plainRun(std::string_view s, size_t i) {
  const size_t start = i;
  while (i < s.size()) {
    // Eight bytes of printable ASCII at a time, the usual content of a line: none has its high
    // bit set, none is below 0x20, none is DEL.
    constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      const uint64_t below20 = (w - 0x20 * ones) & ~w & highs;
      const uint64_t del = ((w ^ 0x7f * ones) - ones) & ~(w ^ 0x7f * ones) & highs;
      if ((w & highs) | below20 | del) break;
      i += 8;
    }
    if (i >= s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f) {
      ++i;
      continue;
    }
    if (c < 0x80) break;
    const Utf8Char u = utf8At(s, i);
    if (u.length == 0 || readsAsBreak(u.code)) break;
    i += u.length;
  }
  return i - start;
}

}  // namespace

std::string_view escapedLine(std::string_view line, std::string& scratch) {
  std::string_view text = line;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  size_t plain = plainRun(text, 0);
  if (plain == text.size() && text.size() < line.size()) return line;
  scratch.clear();
  scratch.reserve(line.size() + 16);
  for (size_t i = 0;;) {
    scratch.append(text.substr(i, plain));
    i += plain;
    if (i >= text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const Utf8Char u = utf8At(text, i);
    if (c == '\n')
      scratch += "\\n";
    else if (c == '\r')
      scratch += "\\r";
    else if (c == '\t')
      scratch += "\\t";
    else if (u.length <= 1)
      appendHexEscape(scratch, "\\x", c, 2);
    else
      appendHexEscape(scratch, "\\u", u.code, 4);
    i += u.length > 1 ? u.length : 1;
    plain = plainRun(text, i);
  }
  scratch.push_back('\n');
  return scratch;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = utf8At(s, i).length;
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c >= 0x7f)
          appendHexEscape(out, "\\x", c, 2);
        else
          out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

namespace {

const char* typeName(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::Text: return "string";
    case FmtArg::Kind::Signed: return "int";
    case FmtArg::Kind::Unsigned: return "uint64";
    case FmtArg::Kind::Double: return "float64";
    case FmtArg::Kind::Bool: return "bool";
  }
  return "?";
}

std::string natural(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::Text: return std::string(a.text());
    case FmtArg::Kind::Signed: return std::to_string(a.signedValue());
    case FmtArg::Kind::Unsigned: return std::to_string(a.unsignedValue());
    case FmtArg::Kind::Double: return formatDouble(a.doubleValue());
    case FmtArg::Kind::Bool: return a.unsignedValue() ? "true" : "false";
  }
  return {};
}

std::string bad(char verb, const FmtArg& a) {
  return std::string("%!") + verb + "(" + typeName(a) + "=" + natural(a) + ")";
}

std::string render(char verb, const FmtArg& a) {
  bool isInt = a.kind() == FmtArg::Kind::Signed || a.kind() == FmtArg::Kind::Unsigned;
  switch (verb) {
    case 'v': return natural(a);
    case 's': return a.kind() == FmtArg::Kind::Text ? std::string(a.text()) : bad(verb, a);
    case 'q': return a.kind() == FmtArg::Kind::Text ? quote(a.text()) : bad(verb, a);
    case 'd': return isInt ? natural(a) : bad(verb, a);
    default: return bad(verb, a);
  }
}

}  // namespace

std::string formatArgs(std::string_view format, std::span<const FmtArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Flags are read past and change nothing: "%+v" prints what "%v" prints, as its callers pass
    // a record's described text ready-made.
    size_t j = i + 1;
    while (j < format.size() &&
           (format[j] == '+' || format[j] == '-' || format[j] == '#' || format[j] == ' ' || format[j] == '0'))
      ++j;
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[j];
    i = j;
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    out += render(verb, args[next++]);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += std::string(typeName(args[k])) + "=" + natural(args[k]);
    }
    out += ")";
  }
  return out;
}

}  // namespace common
