#include "bitcoin/hd/extended_key.h"

#include <algorithm>
#include <vector>

#include <secp256k1.h>

#include "bitcoin/hd/base58.h"
#include "bitcoin/hd/hash.h"

namespace hd {

namespace {

constexpr size_t kSerialisedSize = 78;
constexpr uint32_t kHardened = 0x80000000;

// One context for the process: created on first use (thread-safe static initialisation) and only
// read afterwards, which libsecp256k1 allows from many threads at once.
const secp256k1_context* curve() {
  static secp256k1_context* const context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return context;
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t readBigEndian(const uint8_t* in) {
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | uint32_t{in[3]};
}

bool knownVersion(uint32_t version) {
  return version == kMainPublic || version == kMainPrivate || version == kTestPublic || version == kTestPrivate;
}

common::Result<secp256k1_pubkey> parsePoint(const std::array<uint8_t, 33>& key) {
  secp256k1_pubkey point;
  // Only a 0x02/0x03 prefix with an x on the curve parses at this length.
  if (!secp256k1_ec_pubkey_parse(curve(), &point, key.data(), key.size()))
    return common::fail("invalid public key point");
  return point;
}

}  // namespace

common::Result<ExtendedKey> decodeExtendedKey(std::string_view text) {
  auto payload = base58CheckDecode(text);
  if (!payload) return common::fail(payload.error());
  if (payload->size() != kSerialisedSize) return common::fail("extended key must be 82 bytes");

  const uint8_t* p = payload->data();
  ExtendedKey key;
  key.version = readBigEndian(p);
  if (!knownVersion(key.version)) return common::fail("unknown extended key version");
  key.depth = p[4];
  key.parentFingerprint = readBigEndian(p + 5);
  key.childNumber = readBigEndian(p + 9);
  std::copy_n(p + 13, key.chainCode.size(), key.chainCode.begin());
  std::copy_n(p + 45, key.key.size(), key.key.begin());

  if (key.isPrivate()) {
    if (key.key[0] != 0x00) return common::fail("invalid private key prefix");
  } else if (auto point = parsePoint(key.key); !point) {
    return common::fail(point.error());
  }
  return key;
}

std::string encodeExtendedKey(const ExtendedKey& key) {
  std::vector<uint8_t> out;
  out.reserve(kSerialisedSize);
  putBigEndian(out, key.version);
  out.push_back(key.depth);
  putBigEndian(out, key.parentFingerprint);
  putBigEndian(out, key.childNumber);
  out.insert(out.end(), key.chainCode.begin(), key.chainCode.end());
  out.insert(out.end(), key.key.begin(), key.key.end());
  return base58CheckEncode(out);
}

common::Result<ExtendedKey> derivePublicChild(const ExtendedKey& parent, uint32_t index) {
  if (parent.isPrivate()) return common::fail("public derivation needs a public parent key");
  if (index >= kHardened) return common::fail("hardened index needs a private key");
  if (parent.depth == 0xff) return common::fail("extended key is at maximum depth");
  auto point = parsePoint(parent.key);
  if (!point) return common::fail(point.error());

  std::vector<uint8_t> data(parent.key.begin(), parent.key.end());
  putBigEndian(data, index);
  const auto mac = hmacSha512(parent.chainCode, data);

  // Child point = IL*G + parent point; libsecp256k1 refuses IL >= n and an infinite result.
  if (!secp256k1_ec_pubkey_tweak_add(curve(), &*point, mac.data())) return common::fail("derived child key is invalid");

  ExtendedKey child;
  child.version = parent.version;
  child.depth = static_cast<uint8_t>(parent.depth + 1);
  child.parentFingerprint = readBigEndian(hash160(parent.key).data());
  child.childNumber = index;
  std::copy_n(mac.begin() + 32, child.chainCode.size(), child.chainCode.begin());
  size_t length = child.key.size();
  secp256k1_ec_pubkey_serialize(curve(), child.key.data(), &length, &*point, SECP256K1_EC_COMPRESSED);
  return child;
}

std::string p2pkhAddress(const std::array<uint8_t, 33>& pubkey, bool testNetwork) {
  const auto keyHash = hash160(pubkey);
  std::vector<uint8_t> payload;
  payload.reserve(1 + keyHash.size());
  payload.push_back(testNetwork ? 0x6F : 0x00);
  payload.insert(payload.end(), keyHash.begin(), keyHash.end());
  return base58CheckEncode(payload);
}

common::Result<std::string> childAddress(const ExtendedKey& parent, uint32_t index) {
  auto child = derivePublicChild(parent, index);
  if (!child) return common::fail(child.error());
  return p2pkhAddress(child->key, parent.isTestNetwork());
}

}  // namespace hd
