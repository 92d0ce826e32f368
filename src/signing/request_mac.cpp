/*
 * Computes the keyed request signature and checks the shape of the header values sent with it.
 * requestMac builds the signed text, where the body appears only as its SHA-256 hex, and passes it
 * to an HMAC context kept per thread. The three header checks stand apart from that path: they
 * test length and characters alone, and requestMac does not call them.
 */
#include "signing/request_mac.h"

#include <algorithm>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "signing/digest_hex.h"

namespace auth {

namespace {

// An HMAC context whose digest is set once; each use only sets the key.
struct MacContext {
  EVP_MAC_CTX* ctx = nullptr;
  MacContext() {
    // A function-local static, so the algorithm is fetched once and shared by the contexts of
    // later threads.
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ctx = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA256";
    // Size 0 makes OpenSSL measure the name with strlen.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_CTX_set_params(ctx, params);
  }
  ~MacContext() { EVP_MAC_CTX_free(ctx); }
};

bool allOf(std::string_view text, size_t least, size_t most, bool (*allowed)(char)) {
  return text.size() >= least && text.size() <= most && std::all_of(text.begin(), text.end(), allowed);
}

// Explicit ranges keep the locale out; bytes above 0x7F match none of them.
bool alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> out{};
  common::DigestBytes digest = common::digest(common::DigestAlgorithm::Sha256, {bytes});
  std::copy_n(digest.bytes.begin(), out.size(), out.begin());
  return out;
}

std::string sha256Hex(std::string_view bytes) { return common::digestHex(common::DigestAlgorithm::Sha256, {bytes}); }

std::string signedText(std::string_view method, std::string_view path, std::string_view timestamp,
                       std::string_view nonce, std::string_view body) {
  std::string text;
  // 68 is the four line feeds plus the 64 hex digits of the body's hash.
  text.reserve(method.size() + path.size() + timestamp.size() + nonce.size() + 68);
  for (std::string_view part : {method, path, timestamp, nonce}) {
    text += part;
    text += '\n';
  }
  text += sha256Hex(body);
  return text;
}

std::string hmacSha256Hex(std::string_view secret, std::string_view text) {
  // A context holds the state of a running MAC, so threads must not share one; EVP_MAC_init
  // restarts it for each call.
  thread_local MacContext context;
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t length = 0;
  // A null key would mean "the key of the last use": an empty secret is given a real address.
  static const unsigned char none = 0;
  const auto* key = secret.empty() ? &none : reinterpret_cast<const unsigned char*>(secret.data());
  EVP_MAC_init(context.ctx, key, secret.size(), nullptr);
  EVP_MAC_update(context.ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EVP_MAC_final(context.ctx, mac, &length, sizeof mac);
  return common::lowerHex({mac, length});
}

std::string requestMac(std::string_view secret, std::string_view method, std::string_view path,
                       std::string_view timestamp, std::string_view nonce, std::string_view body) {
  return hmacSha256Hex(secret, signedText(method, path, timestamp, nonce, body));
}

bool validNonce(std::string_view nonce) {
  return allOf(nonce, 16, 64, [](char c) { return alnum(c) || c == '_' || c == '-'; });
}

bool validKeyId(std::string_view id) {
  return allOf(id, 1, 64, [](char c) { return alnum(c) || c == '.' || c == '_' || c == ':' || c == '-'; });
}

bool validTimestamp(std::string_view timestamp) {
  return allOf(timestamp, 1, 19, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace auth
