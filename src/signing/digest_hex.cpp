#include "signing/digest_hex.h"

#include <openssl/evp.h>

namespace common {

namespace {

// Each digest fetched once, and one context per thread: OpenSSL 3 otherwise looks the digest up
// in its provider store for every request, under a lock that all io threads share.
const EVP_MD* method(DigestAlgorithm algorithm) {
  static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  switch (algorithm) {
    case DigestAlgorithm::Sha1: return sha1 ? sha1 : EVP_sha1();
    case DigestAlgorithm::Sha256: break;
  }
  return sha256 ? sha256 : EVP_sha256();
}

struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

DigestBytes digest(DigestAlgorithm algorithm, std::initializer_list<std::string_view> parts) {
  thread_local DigestContext context;
  DigestBytes out;
  unsigned int length = 0;
  EVP_DigestInit_ex2(context.ctx, method(algorithm), nullptr);
  for (std::string_view part : parts) EVP_DigestUpdate(context.ctx, part.data(), part.size());
  EVP_DigestFinal_ex(context.ctx, out.bytes.data(), &length);
  out.size = length;
  return out;
}

std::string lowerHex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (unsigned char byte : bytes) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
  return out;
}

std::string digestHex(DigestAlgorithm algorithm, std::initializer_list<std::string_view> parts) {
  return lowerHex(digest(algorithm, parts).view());
}

}  // namespace common
