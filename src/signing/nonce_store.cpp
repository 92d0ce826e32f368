/*
 * Remembers accepted nonces until they expire, in three structures that change together under the
 * mutex: the set of digests answers whether a nonce is held, the queue yields the earliest expiry
 * first, and each key's count is measured against its share.
 */
#include "signing/nonce_store.h"

#include <algorithm>
#include <string>

#include "signing/request_mac.h"

namespace auth {

namespace {

// The key id and the nonce cannot run into each other: neither may hold a line break.
std::array<unsigned char, 16> digestOf(std::string_view keyId, std::string_view nonce) {
  std::string text;
  text.reserve(keyId.size() + 1 + nonce.size());
  text.append(keyId).append("\n").append(nonce);
  auto full = sha256(text);
  std::array<unsigned char, 16> out{};
  std::copy_n(full.begin(), out.size(), out.begin());
  return out;
}

}  // namespace

// Shares round down: 10 nonces for 3 keys give 3 each and leave one place unused. The inner max
// avoids a division by zero when there are no keys.
NonceStore::NonceStore(size_t capacity, std::vector<std::string> keyIds)
    : capacity_(capacity), share_(std::max<size_t>(1, capacity / std::max<size_t>(1, keyIds.size()))) {
  for (std::string& id : keyIds) keys_.push_back(Key{std::move(id)});
}

NonceStore::Outcome NonceStore::remember(std::string_view keyId, std::string_view nonce, int64_t keepUntil,
                                         int64_t now) {
  // This search needs no lock, since ids do not change after construction; the count held does,
  // and is read under the lock.
  auto key = std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) { return k.id == keyId; });
  if (key == keys_.end()) return Outcome::Full;
  const Digest digest = digestOf(keyId, nonce);
  std::lock_guard lock(mutex_);
  forgetBefore(now);
  if (held_.contains(digest)) return Outcome::Replayed;
  if (key->held >= share_) return Outcome::Full;
  held_.insert(digest);
  ++key->held;
  byExpiry_.emplace(keepUntil, digest, static_cast<size_t>(key - keys_.begin()));
  return Outcome::Fresh;
}

size_t NonceStore::size() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void NonceStore::forgetBefore(int64_t now) {
  while (!byExpiry_.empty() && std::get<0>(byExpiry_.top()) < now) {
    const auto& [until, digest, key] = byExpiry_.top();
    // digest and key refer into the queue's top entry, so they must be used before pop removes it.
    held_.erase(digest);
    --keys_[key].held;
    byExpiry_.pop();
  }
}

}  // namespace auth
