/*
 * Feeds path, timestamp and secret, in that order, to one SHA-1 digest.
 */
#include "signing/request_signature.h"

#include "signing/digest_hex.h"

namespace common {

std::string requestSignature(std::string_view path, std::string_view timestamp, std::string_view secret) {
  return digestHex(DigestAlgorithm::Sha1, {path, timestamp, secret});
}

}  // namespace common
