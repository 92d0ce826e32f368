// Reading a decimal number text as a double, as amounts and fees are given: optional sign, digits
// with an optional decimal point, optional exponent, or the words for infinity and not-a-number in
// any letter case; no surrounding blanks.
#pragma once

#include <string_view>

#include "common/result.h"

namespace common {

// The value, or `strconv.ParseFloat: parsing "<text>": invalid syntax` (or `value out of range`
// when the magnitude is too large for a double).
Result<double> parseFloat(std::string_view text);

// True for a plain decimal above zero with at most `maxPlaces` digits after the point: digits, then
// optionally a point and 1 to `maxPlaces` digits; no sign, exponent, blank or word. The form in
// which payouts name amounts and fee rates, so that the daemon is handed exactly what the client
// wrote, never a number the gateway rounded. At most 16 digits before the point.
bool isPositiveDecimal(std::string_view text, int maxPlaces);

}  // namespace common
