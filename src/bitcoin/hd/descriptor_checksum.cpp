#include "bitcoin/hd/descriptor_checksum.h"

#include <array>
#include <cstdint>

#include "common/format.h"

namespace hd {

namespace {

// The characters a descriptor may hold, in the order that gives each its value: the position's
// low five bits are one symbol, and every three positions' high bits make one more, so that
// the common characters (the first 32) cost one symbol each.
constexpr std::string_view kInputCharset =
    "0123456789()[],'/*abcdefgh@:$%{}"
    "IJKLMNOPQRSTUVWXYZ&+-.;<=>?!^_|~"
    "ijklmnopqrstuvwxyzABCDEFGH`#\"\\ ";
constexpr std::string_view kChecksumCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr size_t kChecksumLength = 8;

// One step of the code's polynomial division: shifts in the five-bit symbol `value`.
uint64_t polymod(uint64_t c, uint64_t value) {
  constexpr std::array<uint64_t, 5> kGenerator = {0xf5dee51989, 0xa9fdca3312, 0x1bab10e32d, 0x3706b1677a, 0x644d626ffd};
  const uint64_t top = c >> 35;
  c = ((c & 0x7ffffffffULL) << 5) ^ value;
  for (size_t bit = 0; bit < kGenerator.size(); ++bit)
    if ((top >> bit) & 1) c ^= kGenerator[bit];
  return c;
}

}  // namespace

common::Result<std::string> descriptorChecksum(std::string_view descriptor) {
  uint64_t c = 1;
  uint64_t groups = 0;
  int grouped = 0;
  for (size_t i = 0; i < descriptor.size(); ++i) {
    const char ch = descriptor[i];
    const size_t pos = kInputCharset.find(ch);
    if (pos == std::string_view::npos) return common::fail(common::textf("descriptor character %d is not allowed", i));
    if (ch == '#') return common::fail(common::textf("descriptor already holds a checksum at character %d", i));
    c = polymod(c, pos & 31);
    groups = groups * 3 + (pos >> 5);
    if (++grouped == 3) {
      c = polymod(c, groups);
      groups = 0;
      grouped = 0;
    }
  }
  if (grouped > 0) c = polymod(c, groups);
  for (size_t j = 0; j < kChecksumLength; ++j) c = polymod(c, 0);
  c ^= 1;
  std::string out(kChecksumLength, ' ');
  for (size_t j = 0; j < kChecksumLength; ++j) out[j] = kChecksumCharset[(c >> (5 * (kChecksumLength - 1 - j))) & 31];
  return out;
}

common::Result<std::string> withDescriptorChecksum(std::string_view descriptor) {
  auto sum = descriptorChecksum(descriptor);
  if (!sum) return sum;
  return std::string(descriptor) + "#" + *sum;
}

}  // namespace hd
