#include "bitcoin/hd/base58.h"

#include <algorithm>
#include <array>

#include "bitcoin/hd/hash.h"

namespace hd {

namespace {

constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Character → digit value, -1 for characters outside the alphabet.
constexpr std::array<int8_t, 256> makeDigits() {
  std::array<int8_t, 256> digits{};
  digits.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) digits[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return digits;
}
constexpr auto kDigits = makeDigits();

}  // namespace

std::string base58Encode(std::span<const uint8_t> bytes) {
  const size_t zeros =
      static_cast<size_t>(std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }) - bytes.begin());
  // Base-58 digits, least significant first; repeated multiply-add of each byte (inputs are short).
  std::vector<uint8_t> digits;
  digits.reserve(bytes.size() * 138 / 100 + 1);
  for (size_t i = zeros; i < bytes.size(); ++i) {
    unsigned carry = bytes[i];
    for (auto& d : digits) {
      carry += static_cast<unsigned>(d) << 8;
      d = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string text(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) text.push_back(kAlphabet[*it]);
  return text;
}

common::Result<std::vector<uint8_t>> base58Decode(std::string_view text) {
  const size_t ones =
      static_cast<size_t>(std::find_if(text.begin(), text.end(), [](char c) { return c != '1'; }) - text.begin());
  // Bytes of the value, least significant first.
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 733 / 1000 + 1);
  for (size_t i = ones; i < text.size(); ++i) {
    const int digit = kDigits[static_cast<uint8_t>(text[i])];
    if (digit < 0) return common::fail("invalid base58 character");
    unsigned carry = static_cast<unsigned>(digit);
    for (auto& b : bytes) {
      carry += static_cast<unsigned>(b) * 58;
      b = static_cast<uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      bytes.push_back(static_cast<uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  std::vector<uint8_t> out(ones, 0);
  out.insert(out.end(), bytes.rbegin(), bytes.rend());
  return out;
}

std::string base58CheckEncode(std::span<const uint8_t> payload) {
  std::vector<uint8_t> data(payload.begin(), payload.end());
  const auto digest = doubleSha256(payload);
  data.insert(data.end(), digest.begin(), digest.begin() + 4);
  return base58Encode(data);
}

common::Result<std::vector<uint8_t>> base58CheckDecode(std::string_view text) {
  auto data = base58Decode(text);
  if (!data) return data;
  if (data->size() < 4) return common::fail("base58check text shorter than its checksum");
  const size_t payloadSize = data->size() - 4;
  const auto digest = doubleSha256(std::span<const uint8_t>(data->data(), payloadSize));
  if (!std::equal(digest.begin(), digest.begin() + 4, data->begin() + static_cast<std::ptrdiff_t>(payloadSize)))
    return common::fail("checksum mismatch");
  data->resize(payloadSize);
  return data;
}

}  // namespace hd
