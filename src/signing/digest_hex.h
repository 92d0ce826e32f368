// Digests and their lower-case hexadecimal text: the one piece both request signatures (the
// body's SHA-1 one and the keyed HMAC-SHA256 one) and the keyed signature's body digest stand on.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace common {

enum class DigestAlgorithm { Sha1, Sha256 };

// A digest's bytes: room for the longest digest OpenSSL makes, `size` of them used.
struct DigestBytes {
  std::array<unsigned char, 64> bytes{};
  size_t size = 0;
  std::span<const unsigned char> view() const { return {bytes.data(), size}; }
};

// The digest of `parts` written one after the other (no separator between them).
DigestBytes digest(DigestAlgorithm algorithm, std::initializer_list<std::string_view> parts);

// Two lower-case hex digits per byte, high half first.
std::string lowerHex(std::span<const unsigned char> bytes);

// lowerHex(digest(algorithm, parts)).
std::string digestHex(DigestAlgorithm algorithm, std::initializer_list<std::string_view> parts);

}  // namespace common
