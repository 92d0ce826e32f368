// The gateway's memory of the nonces it has accepted, so that a captured request is refused when
// it comes again. A nonce is only worth keeping while its request's timestamp is inside the time
// window (an older copy is refused as stale anyway), so each is kept until its timestamp plus the
// window has passed. On top of that the memory holds at most a fixed number of nonces: when it is
// full of nonces that are all still inside the window, a new one is refused, never accepted
// without being remembered, since that would let its copy through later.
//
// The cap is shared out evenly among the keys, each key's share its own: a key that fills its
// share is refused new nonces while every other key keeps its room, so one key's holder (a
// read-only key, say) cannot lock the others out. A nonce's room cannot be lent and taken back,
// since a nonce still inside the window can never be dropped.
//
// Each nonce is kept as a 16-byte digest of the key id and the nonce, so memory per entry does not
// depend on how long clients make them. Safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace auth {

class NonceStore {
 public:
  enum class Outcome { Fresh, Replayed, Full };

  // `capacity` nonces in all; each of `keyIds` may hold capacity / keyIds.size() of them (rounded
  // down, at least one).
  NonceStore(size_t capacity, std::vector<std::string> keyIds);

  // Fresh: `nonce` of `keyId` was not held and now is, until `keepUntil` (Unix seconds).
  // Replayed: it is held. Full: `keyId` holds its share of nonces none of which has expired at
  // `now`, or is not one of the store's keys; nothing is recorded. Nonces whose time is before
  // `now` are forgotten first.
  Outcome remember(std::string_view keyId, std::string_view nonce, int64_t keepUntil, int64_t now);

  size_t size() const;
  size_t capacity() const { return capacity_; }
  // How many nonces each key may hold at once.
  size_t share() const { return share_; }

 private:
  using Digest = std::array<unsigned char, 16>;
  struct DigestHash {
    size_t operator()(const Digest& d) const {
      size_t h;
      std::memcpy(&h, d.data(), sizeof h);
      return h;
    }
  };
  // When a nonce expires, its digest, and the index of its key in keys_.
  using Expiry = std::tuple<int64_t, Digest, size_t>;
  struct Key {
    std::string id;
    size_t held = 0;
  };

  void forgetBefore(int64_t now);

  const size_t capacity_;
  const size_t share_;
  mutable std::mutex mutex_;
  std::vector<Key> keys_;
  std::unordered_set<Digest, DigestHash> held_;
  std::priority_queue<Expiry, std::vector<Expiry>, std::greater<>> byExpiry_;
};

}  // namespace auth
