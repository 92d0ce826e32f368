#include "common/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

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

void appendUtf8Escape(std::string& out, unsigned char c) {
  static const char* hex = "0123456789abcdef";
  out += "\\x";
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 15]);
}

// Length of the valid UTF-8 sequence at s[i], or 0 if it is not one.
size_t utf8Length(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
  return n;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = utf8Length(s, i);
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
        if (c < 0x20 || c >= 0x7f) appendUtf8Escape(out, c);
        else out.push_back(static_cast<char>(c));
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
