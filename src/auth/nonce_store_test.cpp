#include "auth/nonce_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Outcome = auth::NonceStore::Outcome;

std::string nonce(int i) { return "nonce-" + std::to_string(1000000000 + i); }

TEST(NonceStore, RefusesARepeatPerKeyUntilItsTimeHasPassed) {
  auth::NonceStore store(10);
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
  auth::NonceStore store(3);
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
  auth::NonceStore store(1000);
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

}  // namespace
