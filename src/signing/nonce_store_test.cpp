#include "signing/nonce_store.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using Outcome = auth::NonceStore::Outcome;

std::string nonce(int i) { return "nonce-" + std::to_string(1000000000 + i); }

TEST(NonceStore, RefusesARepeatPerKeyUntilItsTimeHasPassed) {
  auth::NonceStore store(10, {"shop", "till"});
  EXPECT_EQ(store.remember("shop", nonce(1), 400, 100), Outcome::Fresh);
  EXPECT_EQ(store.remember("shop", nonce(1), 400, 101), Outcome::Replayed);
  // Nonces are per key.
  EXPECT_EQ(store.remember("till", nonce(1), 400, 101), Outcome::Fresh);
  // Still held at its last second, forgotten after it.
  EXPECT_EQ(store.remember("shop", nonce(1), 700, 400), Outcome::Replayed);
  EXPECT_EQ(store.remember("shop", nonce(1), 701, 401), Outcome::Fresh);
  EXPECT_EQ(store.size(), 1u);
}

TEST(NonceStore, AtItsCapRefusesNewNoncesAndKeepsRefusingRepeats) {
  auth::NonceStore store(3, {"k"});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store.remember("k", nonce(i), 300 + i, 0), Outcome::Fresh);
  // Full of nonces still inside the window: a new one is refused and not recorded ...
  EXPECT_EQ(store.remember("k", nonce(3), 400, 0), Outcome::Full);
  EXPECT_EQ(store.remember("k", nonce(3), 400, 0), Outcome::Full);
  // ... and a held one is still a replay, not let through for want of room.
  EXPECT_EQ(store.remember("k", nonce(1), 400, 0), Outcome::Replayed);
  EXPECT_EQ(store.size(), 3u);
  // Once the earliest has expired there is room for exactly one more.
  EXPECT_EQ(store.remember("k", nonce(3), 400, 301), Outcome::Fresh);
  EXPECT_EQ(store.remember("k", nonce(4), 400, 301), Outcome::Full);
  EXPECT_EQ(store.size(), 3u);
  // Later every one has expired: the memory empties as time goes by.
  EXPECT_EQ(store.remember("k", nonce(5), 1000, 500), Outcome::Fresh);
  EXPECT_EQ(store.size(), 1u);
}

TEST(NonceStore, AFloodOfDistinctNoncesNeverHoldsMoreThanTheCap) {
  auth::NonceStore store(1000, {"k"});
  size_t fresh = 0, full = 0;
  // 20,000 nonces over 100 s with a 30 s window: the cap bounds the memory at any moment.
  for (int i = 0; i < 20000; ++i) {
    int64_t now = i / 200;
    Outcome o = store.remember("k", nonce(i), now + 30, now);
    (o == Outcome::Fresh ? fresh : full) += 1;
    ASSERT_NE(o, Outcome::Replayed);
    ASSERT_LE(store.size(), store.capacity());
  }
  EXPECT_GT(fresh, 0u);
  EXPECT_GT(full, 0u);
}

// The cap is split among the keys: one key holding its whole share is refused, the others are not,
// and what it gives back when its nonces expire is its own room again.
TEST(NonceStore, AKeyThatFillsItsShareLocksOnlyItselfOut) {
  auth::NonceStore store(7, {"reader", "shop", "till"});
  ASSERT_EQ(store.share(), 2u);
  struct Step {
    const char* key;
    int nonce;
    int64_t expires, now;
    Outcome outcome;
  };
  const Step steps[] = {
      {"reader", 0, 300, 0, Outcome::Fresh},
      {"reader", 1, 301, 0, Outcome::Fresh},
      {"reader", 2, 400, 0, Outcome::Full},
      // The same nonce text under another key is another nonce, and those keys still have room.
      {"shop", 2, 400, 0, Outcome::Fresh},
      {"shop", 3, 400, 0, Outcome::Fresh},
      {"till", 2, 400, 0, Outcome::Fresh},
      {"shop", 4, 400, 0, Outcome::Full},
      // reader's first nonce expires: reader (and only reader) gains one place.
      {"shop", 4, 400, 301, Outcome::Full},
      {"reader", 2, 400, 301, Outcome::Fresh},
      {"reader", 3, 400, 301, Outcome::Full},
      // A key the store was not given has no room at all.
      {"stranger", 9, 400, 301, Outcome::Full},
  };
  for (const Step& s : steps)
    EXPECT_EQ(store.remember(s.key, nonce(s.nonce), s.expires, s.now), s.outcome) << s.key << " " << s.nonce;
  EXPECT_EQ(store.size(), 5u);
}

TEST(NonceStore, EachShareIsTheCapDividedAmongTheKeysAndNeverNone) {
  struct Case {
    size_t capacity, keys, share;
  } cases[] = {{500000, 1, 500000}, {500000, 3, 166666}, {10, 10, 1}, {3, 5, 1}, {1, 1, 1}};
  for (const Case& c : cases) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < c.keys; ++i) ids.push_back("key-" + std::to_string(i));
    EXPECT_EQ(auth::NonceStore(c.capacity, ids).share(), c.share) << c.capacity << " over " << c.keys;
  }
}

}  // namespace
