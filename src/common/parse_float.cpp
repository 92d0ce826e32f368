#include "common/parse_float.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/ascii_case.h"
#include "common/format.h"

namespace common {

namespace {

// The decimal grammar alone: [sign] (digits [. digits*] | . digits) [(e|E) [sign] digits].
bool decimalSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

Result<double> parseFloat(std::string_view text) {
  auto failure = [&](const char* why) { return fail(textf("strconv.ParseFloat: parsing %q: %s", text, why)); };
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equalsCaseless(body, "inf") || equalsCaseless(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equalsCaseless(body, "nan") && body.size() == text.size()) return std::numeric_limits<double>::quiet_NaN();
  if (!decimalSyntax(text)) return failure("invalid syntax");
  double out = 0;
  const char* first = body.data();
  auto [end, ec] = std::from_chars(first, body.data() + body.size(), out);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero (or a subnormal); only a magnitude above the largest double is refused.
    out = std::strtod(std::string(body).c_str(), nullptr);
    if (std::isinf(out)) return failure("value out of range");
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return failure("invalid syntax");
  }
  return negative ? -out : out;
}

bool isPositiveDecimal(std::string_view text, int maxPlaces) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view places = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  auto digits = [](std::string_view t) {
    for (char c : t)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (whole.empty() || whole.size() > 16 || !digits(whole)) return false;
  if (point != std::string_view::npos &&
      (places.empty() || places.size() > static_cast<size_t>(maxPlaces) || !digits(places)))
    return false;
  return text.find_first_not_of("0.") != std::string_view::npos;
}

}  // namespace common
