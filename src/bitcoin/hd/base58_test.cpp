#include "bitcoin/hd/base58.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> fromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

struct Pair {
  const char* hex;
  const char* text;
};

// Known encodings; the zero-prefixed rows pin the leading '1' rule in both directions.
const Pair kPairs[] = {
    {"", ""},
    {"00", "1"},
    {"00000000000000000000", "1111111111"},
    {"61", "2g"},
    {"626262", "a3gV"},
    {"636363", "aPEr"},
    {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
};

TEST(Base58, EncodesAndDecodesKnownPairs) {
  for (const auto& [hex, text] : kPairs) {
    const auto bytes = fromHex(hex);
    EXPECT_EQ(hd::base58Encode(bytes), text) << hex;
    auto decoded = hd::base58Decode(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(Base58, RoundTripsEveryLeadingZeroCount) {
  for (size_t zeros = 0; zeros < 5; ++zeros) {
    std::vector<uint8_t> bytes(zeros, 0);
    bytes.insert(bytes.end(), {0xff, 0x00, 0x01});
    const auto text = hd::base58Encode(bytes);
    EXPECT_EQ(text.find_first_not_of('1'), zeros);
    EXPECT_EQ(hd::base58Decode(text).value(), bytes);
  }
}

TEST(Base58, RejectsCharactersOutsideTheAlphabet) {
  for (const char* text : {"0", "O", "I", "l", "2g0", "a3 gV", "+", "\xc3\xa9"}) {
    auto decoded = hd::base58Decode(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error(), "invalid base58 character");
  }
}

TEST(Base58Check, RoundTripsPayloadWithLeadingZeros) {
  const std::vector<uint8_t> payload = {0x00, 0x00, 0x42, 0x17};
  const auto text = hd::base58CheckEncode(payload);
  EXPECT_EQ(text.substr(0, 2), "11");
  EXPECT_EQ(hd::base58CheckDecode(text).value(), payload);
  EXPECT_EQ(hd::base58CheckDecode(hd::base58CheckEncode({})).value(), std::vector<uint8_t>{});
}

TEST(Base58Check, RejectsMalformedText) {
  const std::string good = hd::base58CheckEncode(std::vector<uint8_t>{1, 2, 3, 4, 5});
  std::string flipped = good;
  flipped.back() = flipped.back() == '2' ? '3' : '2';
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAM0", "invalid base58 character"},
      {"2g", "base58check text shorter than its checksum"},
      {"", "base58check text shorter than its checksum"},
      {flipped, "checksum mismatch"},
  };
  for (const auto& c : cases) {
    auto decoded = hd::base58CheckDecode(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

}  // namespace
