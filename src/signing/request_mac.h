// The keyed request signature: four headers beside an unchanged body. The client sends its key id,
// the Unix time in seconds, a fresh nonce and the lower-case hex HMAC-SHA256, keyed with its own
// secret, of
//
//   METHOD "\n" PATH "\n" TIMESTAMP "\n" NONCE "\n" hex(SHA-256(body))
//
// so that the signature covers the body (an amount or address cannot be changed), the time (an
// old capture is refused) and a nonce (a capture within the time window is refused once seen).
// PATH is the percent-decoded path without the query, as the SHA-1 scheme signs it.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace auth {

inline constexpr std::string_view kKeyIdHeader = "X-Parvalink-Key-Id";
inline constexpr std::string_view kTimestampHeader = "X-Parvalink-Timestamp";
inline constexpr std::string_view kNonceHeader = "X-Parvalink-Nonce";
inline constexpr std::string_view kSignatureHeader = "X-Parvalink-Signature";

// The SHA-256 of `bytes`, and its lower-case hex (64 digits).
std::array<unsigned char, 32> sha256(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);

// The text that is signed (see above).
std::string signedText(std::string_view method, std::string_view path, std::string_view timestamp,
                       std::string_view nonce, std::string_view body);

// Lower-case hex HMAC-SHA256 of `text` keyed with `secret` (64 digits).
std::string hmacSha256Hex(std::string_view secret, std::string_view text);

// hmacSha256Hex(secret, signedText(...)): the X-Parvalink-Signature value.
std::string requestMac(std::string_view secret, std::string_view method, std::string_view path,
                       std::string_view timestamp, std::string_view nonce, std::string_view body);

// 16 to 64 characters of A-Z a-z 0-9 _ -.
bool validNonce(std::string_view nonce);
// 1 to 64 characters of A-Z a-z 0-9 . _ : -: safe to print in a log line.
bool validKeyId(std::string_view id);
// 1 to 19 decimal digits, nothing else.
bool validTimestamp(std::string_view timestamp);

}  // namespace auth
