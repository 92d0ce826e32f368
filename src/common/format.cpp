/*
 * Turns typed arguments into text by a format string, and log lines into escaped single lines.
 * formatArgs walks the format once and hands each verb's argument to render, which prints it
 * through natural or quote, or marks a mismatch through bad. A format that does not fit its
 * arguments still gives a text, with the marker inside it, rather than an error. The escaping
 * itself is done by escape::append, under one rule set for quoted text and another for log lines.
 */
#include "common/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/escape.h"

namespace common {

// The scientific form is written first because its exponent decides the final one: 123456 gives
// 1.23456e+05, and 5 is below 6, so it is written again as 123456, while 1e6 stays in exponent
// form.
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
  // Only zero and exponents from -4 to 5 get here, so the fixed form fits buf; 1e300 written this
  // way would not.
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// The result points into either line or scratch, so both must outlive it, and line must not itself
// view scratch, which is cleared before the text is copied.
std::string_view escapedLine(std::string_view line, std::string& scratch) {
  std::string_view text = line;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const size_t plain = escape::keptRun<escape::kLogLine>(text, 0);
  // The second test holds only if a line feed was removed above; without it an unescaped line
  // lacking one would come back unterminated.
  if (plain == text.size() && text.size() < line.size()) return line;
  scratch.clear();
  scratch.reserve(line.size() + 16);
  // The scan stopped between whole characters, so the rest is escaped on its own.
  scratch.append(text.substr(0, plain));
  escape::append<escape::kLogLine>(scratch, text.substr(plain));
  scratch.push_back('\n');
  return scratch;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  escape::append<escape::kQuoted>(out, s);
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
    // FmtArg keeps a bool in its unsigned member.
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

// Arguments are taken strictly in order, and %% takes none.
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
    // Widths are not flags: in "%5d" the 5 becomes the verb, so 7 prints as "%!5(int=7)d".
    while (j < format.size() &&
           (format[j] == '+' || format[j] == '-' || format[j] == '#' || format[j] == ' ' || format[j] == '0'))
      ++j;
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[j];
    // The loop's own ++i then steps past the verb.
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
  // Also reached after NOVERB, so arguments left by a cut format are still listed.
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
