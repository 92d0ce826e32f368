// The gradient limiter on synthetic samples: a modelled server of T threads and a work queue of
// Q places, whose round trip grows once more than T calls are in flight and which refuses the
// work past T + Q, driven by a client that always keeps the whole limit in flight.
#include "net/concurrency_limit.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace net {
namespace {

using namespace std::chrono_literals;
using Duration = ConcurrencyLimit::Duration;

struct ModelServer {
  size_t threads;
  size_t queue;          // 0: an unbounded queue, never a refusal
  Duration serviceTime;  // one call's work on one thread
  // The round trip of a call with `inFlight` calls at the server: its work, and its wait for a
  // thread behind the calls queued before it.
  Duration roundTrip(size_t inFlight) const {
    const size_t rounds = (inFlight + threads - 1) / threads;
    return serviceTime * static_cast<int64_t>(std::max<size_t>(rounds, 1));
  }
  bool refuses(size_t inFlight) const { return queue > 0 && inFlight > threads + queue; }
};

struct Driven {
  size_t refusals = 0;
  size_t least = SIZE_MAX, most = 0;  // the limit's range over the run
};

// `answers` answers (and refusals) from `server` with the limit in flight all the time.
Driven drive(ConcurrencyLimit& limit, const ModelServer& server, size_t answers) {
  Driven run;
  for (size_t i = 0; i < answers; ++i) {
    const size_t inFlight = limit.current();
    if (server.refuses(inFlight)) {
      ++run.refusals;
      limit.refused();
    } else {
      limit.answered(server.roundTrip(inFlight), inFlight);
    }
    run.least = std::min(run.least, limit.current());
    run.most = std::max(run.most, limit.current());
  }
  return run;
}

TEST(ConcurrencyLimit, StartsAtTheFloorAndStaysWithinItsBoundsWhateverTheSamples) {
  struct Case {
    ConcurrencyLimit::Settings settings;
    ModelServer server;
    size_t start;
  };
  const Case cases[] = {
      {{.floor = 4, .ceiling = 64}, {1000, 0, 1ms}, 4},              // never slower: up to the ceiling
      {{.floor = 4, .ceiling = 64}, {1, 1, 1ms}, 4},                 // refuses above 2: held at the floor
      {{.floor = 2, .ceiling = 8, .initial = 100}, {4, 4, 1ms}, 8},  // an initial value clamped
      {{.floor = 0, .ceiling = 0}, {4, 4, 1ms}, 1},                  // a floor of at least one
  };
  for (const Case& c : cases) {
    ConcurrencyLimit limit(c.settings);
    EXPECT_EQ(limit.current(), c.start);
    Driven run = drive(limit, c.server, 5000);
    EXPECT_GE(run.least, limit.floor());
    EXPECT_LE(run.most, limit.ceiling());
  }
  ConcurrencyLimit unlimited({.floor = 4, .ceiling = 64});
  drive(unlimited, {1000, 0, 1ms}, 5000);
  EXPECT_EQ(unlimited.current(), 64u) << "a server whose latency never climbs is given the ceiling";
}

// A daemon's work queue: the limit settles at or above its threads (no throughput left unused)
// and below threads + queue (no refusals once settled), for the shapes daemons ship with.
TEST(ConcurrencyLimit, SettlesBetweenTheThreadsAndTheQueueOfTheServer) {
  const ModelServer servers[] = {{4, 16, 1ms}, {16, 64, 2ms}, {8, 8, 500us}};
  for (const ModelServer& server : servers) {
    ConcurrencyLimit limit({.floor = 4, .ceiling = 256});
    drive(limit, server, 20000);
    Driven settled = drive(limit, server, 20000);
    // A queue no deeper than the threads is found again by a refusal now and then (the cap
    // relaxing); a deeper one stops the growth by its latency.
    const size_t allowed = server.queue > server.threads ? 0 : 20;
    EXPECT_LE(settled.refusals, allowed) << server.threads << "+" << server.queue;
    // The probe drops it to the floor for a window now and then; otherwise it keeps the threads busy.
    EXPECT_GE(limit.current(), server.threads) << server.threads << "+" << server.queue;
  }
}

TEST(ConcurrencyLimit, ARefusalHalvesTheLimitOncePerWindow) {
  ConcurrencyLimit limit({.floor = 4, .ceiling = 64, .initial = 40});
  limit.refused();
  EXPECT_EQ(limit.current(), 20u);
  // The other calls in flight when the queue was full come back refused too: one cut for all.
  for (int i = 0; i < 30; ++i) limit.refused();
  EXPECT_EQ(limit.current(), 20u);
  // A window of answers later, a refusal cuts again; never below the floor.
  for (int i = 0; i < 20; ++i) limit.answered(1ms, 1);
  limit.refused();
  EXPECT_EQ(limit.current(), 10u);
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 20; ++i) limit.answered(1ms, 1);
    limit.refused();
  }
  EXPECT_EQ(limit.current(), 4u);
}

TEST(ConcurrencyLimit, LatencyWellAboveTheMinimumShrinksTheLimit) {
  ConcurrencyLimit limit({.floor = 4, .ceiling = 64, .initial = 32});
  for (size_t i = 0; i < 32; ++i) limit.answered(1ms, 32);  // the minimum: 1 ms
  const size_t before = limit.current();
  ASSERT_GT(before, 32u);
  for (size_t i = 0; i < before; ++i) limit.answered(4ms, before);
  EXPECT_EQ(limit.current(), before / 2) << "four times the minimum, tolerance two: halved";
  // Within the tolerance and the limit not in use: held where it is.
  const size_t held = limit.current();
  for (size_t i = 0; i < 2 * held; ++i) limit.answered(1500us, 1);
  EXPECT_EQ(limit.current(), held);
}

// A daemon ten times slower for a while (a rescan, a block loading), then as before: the limit
// backs off, takes the slower minimum rather than staying pinned at the floor, and comes back.
TEST(ConcurrencyLimit, BacksOffWhenTheServerSlowsAndRecoversAfter) {
  const ModelServer normal{8, 32, 1ms};
  ModelServer slow = normal;
  slow.serviceTime = 10ms;
  ConcurrencyLimit limit({.floor = 4, .ceiling = 64});
  drive(limit, normal, 10000);
  const size_t settled = limit.current();
  ASSERT_GE(settled, normal.threads);

  // The first answers at ten times the round trip cut it down.
  drive(limit, slow, 30);
  EXPECT_LT(limit.current(), settled);
  // Then the slow daemon is judged against itself: its threads kept busy, no refusals.
  Driven during = drive(limit, slow, 5000);
  EXPECT_GE(limit.current(), slow.threads);
  EXPECT_LE(during.most, slow.threads + slow.queue);

  Driven after = drive(limit, normal, 5000);
  EXPECT_EQ(after.refusals, 0u);
  EXPECT_GE(limit.current(), normal.threads);
  EXPECT_LT(limit.minimum(), 2ms) << "the faster minimum is taken as soon as it shows";
}

}  // namespace
}  // namespace net
