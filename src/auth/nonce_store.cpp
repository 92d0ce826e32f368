#include "auth/nonce_store.h"

#include "auth/request_mac.h"

#include <algorithm>
#include <string>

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

NonceStore::Outcome NonceStore::remember(std::string_view keyId, std::string_view nonce, int64_t keepUntil,
                                         int64_t now) {
  const Digest digest = digestOf(keyId, nonce);
  std::lock_guard lock(mutex_);
  forgetBefore(now);
  if (held_.contains(digest)) return Outcome::Replayed;
  if (held_.size() >= capacity_) return Outcome::Full;
  held_.insert(digest);
  byExpiry_.emplace(keepUntil, digest);
  return Outcome::Fresh;
}

size_t NonceStore::size() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void NonceStore::forgetBefore(int64_t now) {
  while (!byExpiry_.empty() && byExpiry_.top().first < now) {
    held_.erase(byExpiry_.top().second);
    byExpiry_.pop();
  }
}

}  // namespace auth
