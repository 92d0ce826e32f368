// The service's format verbs, so texts appear in the code exactly as the system writes them:
//   %v  natural form: texts unchanged, integers in decimal, doubles in the shortest form that reads
//       back exactly (exponent form such as 1e-05 or 1e+06 below 1e-4 or from 1e6), true/false
//   %s  text unchanged        %d  integer in decimal       %%  a percent sign
//   %q  text in double quotes, with \" \\ and escapes for unprintable characters
//   %+v a record as {Name:value ...}: the caller passes the record's described text
// A placeholder without an argument prints "%!v(MISSING)" (with its verb); arguments left over are
// listed at the end as "%!(EXTRA type=value, ...)"; a verb that does not fit its argument prints
// "%!d(string=abc)".
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace common {

class FmtArg {
 public:
  enum class Kind { Text, Signed, Unsigned, Double, Bool };
  FmtArg(std::string_view s) : kind_(Kind::Text), text_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::Text), text_(s) {}
  FmtArg(const char* s) : kind_(Kind::Text), text_(s) {}
  FmtArg(bool b) : kind_(Kind::Bool), u_(b) {}
  FmtArg(double d) : kind_(Kind::Double), d_(d) {}
  template <std::signed_integral T>
  FmtArg(T v) : kind_(Kind::Signed), i_(v) {}
  template <std::unsigned_integral T>
  FmtArg(T v) : kind_(Kind::Unsigned), u_(v) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t signedValue() const { return i_; }
  uint64_t unsignedValue() const { return u_; }
  double doubleValue() const { return d_; }

 private:
  Kind kind_;
  std::string_view text_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
};

std::string formatArgs(std::string_view format, std::span<const FmtArg> args);

template <class... A>
std::string textf(std::string_view format, const A&... args) {
  std::array<FmtArg, sizeof...(A)> list{FmtArg(args)...};
  return formatArgs(format, list);
}

// A double in %v form (shortest round trip, exponent below 1e-4 and from 1e6).
std::string formatDouble(double d);

// A text in %q form.
std::string quote(std::string_view s);

// One line of a log as it is written: the line's own text with every byte that is not plain
// printable text written as an escape, then one line feed, so that whatever a line carries
// (a request's body, a path, a daemon's message) it stays one line and valid UTF-8.
//   LF, CR, TAB                          \n \r \t
//   other C0 controls, DEL               \xHH   (two lower-case hex digits)
//   a byte that is not valid UTF-8       \xHH   (overlong forms, surrogates, above U+10FFFF,
//                                                 a truncated or stray sequence), byte by byte
//   C1 controls, U+2028, U+2029          \uHHHH (valid UTF-8 that readers take for a break)
// A backslash already in the text stays as it is, so a body's JSON escapes read as sent. One line
// feed at the end of `line` is the line's own and is kept (a line without one is given one); any
// other is escaped. Valid UTF-8 (the system's Chinese texts among it) and printable ASCII pass
// unchanged, so the system's own texts are written byte for byte.
// Returns `line` itself when it ends with its line feed and needs no escape (a scan, no copy),
// otherwise the escaped line, built in `scratch`.
std::string_view escapedLine(std::string_view line, std::string& scratch);

}  // namespace common
