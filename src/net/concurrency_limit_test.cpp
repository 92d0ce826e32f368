// The limiter on synthetic samples: a modelled server of T threads and a work queue of Q places,
// whose round trip grows once more than T calls are in flight and which refuses the work past
// T + Q, driven by a client that always keeps the whole limit in flight and spends a time of its
// own on each call between the answer and the next request. Time is the model's, not the clock's.
#include "net/concurrency_limit.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace net {
namespace {

using namespace std::chrono_literals;
using Duration = ConcurrencyLimit::Duration;

struct ModelServer {
  size_t threads;
  size_t queue;           // 0: an unbounded queue, never a refusal
  Duration serviceTime;   // one call's work on one thread
  Duration callerTime{};  // the client's own time per call, outside the round trip
  // The round trip with `inFlight` calls at the server: its work, and the wait for a thread.
  Duration roundTrip(size_t inFlight) const {
    return std::chrono::duration_cast<Duration>(serviceTime * std::max(1.0, double(inFlight) / double(threads)));
  }
  bool refuses(size_t inFlight) const { return queue > 0 && inFlight > threads + queue; }
  // Answers a second with `inFlight` calls kept in flight (Little's law).
  double rate(size_t inFlight) const {
    return double(inFlight) / std::chrono::duration<double>(roundTrip(inFlight) + callerTime).count();
  }
};

struct Driven {
  size_t refusals = 0;
  size_t least = SIZE_MAX, most = 0;  // the limit's range over the run
};

struct Model {
  ConcurrencyLimit limit;
  ConcurrencyLimit::TimePoint now{};
  // `answers` answers (and refusals) from `server` with the limit in flight all the time.
  Driven drive(const ModelServer& server, size_t answers) {
    Driven run;
    for (size_t i = 0; i < answers; ++i) {
      const size_t inFlight = limit.current();
      if (server.refuses(inFlight)) {
        ++run.refusals;
        now += 50us;
        limit.refused();
      } else {
        const Duration rtt = server.roundTrip(inFlight);
        now += (rtt + server.callerTime) / static_cast<int64_t>(inFlight);
        limit.answered(rtt, inFlight, now);
      }
      run.least = std::min(run.least, limit.current());
      run.most = std::max(run.most, limit.current());
    }
    return run;
  }
};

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
    Model m{ConcurrencyLimit(c.settings)};
    EXPECT_EQ(m.limit.current(), c.start);
    Driven run = m.drive(c.server, 20000);
    EXPECT_GE(run.least, m.limit.floor());
    EXPECT_LE(run.most, m.limit.ceiling());
  }
  Model unlimited{ConcurrencyLimit({.floor = 4, .ceiling = 64})};
  unlimited.drive({1000, 0, 1ms}, 20000);
  EXPECT_EQ(unlimited.limit.current(), 64u) << "a server whose latency never climbs is given the ceiling";
}

// The shapes daemons ship with, with and without a caller's own time per call, after an idle
// spell: once settled the
// limit gives at least 0.85 of the best throughput any fixed limit within the queue gives (the
// probes, the steps tried and taken back, and a refusal now and then cost the rest), and meets
// the queue's end rarely.
TEST(ConcurrencyLimit, SettlesNearTheBestFixedLimitWithinTheServersQueue) {
  const ModelServer servers[] = {
      {4, 16, 1ms},         {16, 64, 2ms},
      {8, 8, 500us},        {4, 16, 200us, 300us},  // litecoind's shape, the caller's time larger than the call's
      {16, 64, 1ms, 500us}, {1, 19, 100us, 300us},  // calls that run one at a time (a daemon's lock): no flat stretch
  };
  for (const ModelServer& server : servers) {
    const std::string shape = std::to_string(server.threads) + "+" + std::to_string(server.queue) + " caller " +
                              std::to_string(server.callerTime.count());
    Model m{ConcurrencyLimit({.floor = 4, .ceiling = 256})};
    // An idle spell first: calls one at a time, far apart, faster than any load allows.
    for (int i = 0; i < 100; ++i) m.limit.answered(server.roundTrip(1), 1, m.now += 10ms);
    m.drive(server, 50000);
    double best = 0;
    for (size_t n = 4; n <= server.threads + server.queue; ++n) best = std::max(best, server.rate(n));
    // Averaged over a settled stretch, probes and steps included.
    ConcurrencyLimit::TimePoint began = m.now;
    const size_t answers = 50000;
    Driven settled = m.drive(server, answers);
    const double rate = double(answers - settled.refusals) / std::chrono::duration<double>(m.now - began).count();
    EXPECT_GE(rate, 0.85 * best) << shape << ": limit " << m.limit.current();
    // The cap relaxing finds the queue's end again now and then; each refusal is retried by the
    // pool, never the caller's.
    EXPECT_LE(settled.refusals, 40u) << shape;
  }
}

// A server whose calls vary: now and then one comes back ten times faster than the rest. The
// minimum is a window's average, so such outliers do not make every load look like queueing.
TEST(ConcurrencyLimit, AnOccasionalFastAnswerIsNoMinimumToJudgeByAlone) {
  Model m{ConcurrencyLimit({.floor = 4, .ceiling = 64})};
  for (size_t i = 0; i < 20000; ++i) {
    const Duration rtt = i % 16 == 0 ? 100us : 1ms;
    m.limit.answered(rtt, m.limit.current(), m.now += Duration(1ms) / static_cast<int64_t>(m.limit.current()));
  }
  EXPECT_EQ(m.limit.current(), 64u) << "latency that does not climb with the load gets the ceiling";
  EXPECT_GT(m.limit.minimum(), 500us);
}

TEST(ConcurrencyLimit, ARefusalHalvesTheLimitOncePerWindow) {
  Model m{ConcurrencyLimit({.floor = 4, .ceiling = 64, .initial = 40})};
  auto window = [&] {
    for (int i = 0; i < 60; ++i) m.limit.answered(1ms, 1, m.now += 1ms);
  };
  m.limit.refused();
  EXPECT_EQ(m.limit.current(), 20u);
  // The other calls in flight when the queue was full come back refused too: one cut for all.
  for (int i = 0; i < 30; ++i) m.limit.refused();
  EXPECT_EQ(m.limit.current(), 20u);
  // A window of answers later, a refusal cuts again; never below the floor.
  window();
  m.limit.refused();
  EXPECT_EQ(m.limit.current(), 10u);
  for (int round = 0; round < 5; ++round) {
    window();
    m.limit.refused();
  }
  EXPECT_EQ(m.limit.current(), 4u);
}

TEST(ConcurrencyLimit, LatencyWellAboveTheMinimumShrinksTheLimitAndALittleAboveHoldsIt) {
  Model m{ConcurrencyLimit({.floor = 4, .ceiling = 64, .initial = 32, .tolerance = 2})};
  // A window of `n` answers of `rtt` each, all with `inFlight` in flight, at a steady rate.
  auto window = [&](Duration rtt, size_t inFlight) {
    const size_t n = std::max<size_t>(m.limit.current(), 32);
    for (size_t i = 0; i < n; ++i) m.limit.answered(rtt, inFlight, m.now += 2ms);
  };
  window(1ms, 32);  // the minimum: 1 ms; in use, so it grows
  const size_t before = m.limit.current();
  ASSERT_GT(before, 32u);
  window(3ms, before);  // the raise did not pay: taken back
  EXPECT_EQ(m.limit.current(), 32u);
  window(3ms, 32);  // between the tolerance and its square: held
  EXPECT_EQ(m.limit.current(), 32u);
  window(8ms, 32);  // eight times the minimum, tolerance two: halved
  EXPECT_EQ(m.limit.current(), 16u);
  window(1500us, 1);  // within the tolerance but not in use: held
  EXPECT_EQ(m.limit.current(), 16u);
}

// A daemon ten times slower for a while (a rescan, a block loading), then as before: the limit
// backs off, takes the slower minimum rather than staying pinned at the floor, and comes back.
TEST(ConcurrencyLimit, BacksOffWhenTheServerSlowsAndRecoversAfter) {
  const ModelServer normal{8, 32, 1ms};
  ModelServer slow = normal;
  slow.serviceTime = 10ms;
  Model m{ConcurrencyLimit({.floor = 4, .ceiling = 64})};
  m.drive(normal, 20000);
  const size_t settled = m.limit.current();
  ASSERT_GE(settled, normal.threads);

  // The first windows at ten times the round trip cut it down.
  Driven first = m.drive(slow, 200);
  EXPECT_LT(first.least, settled);
  // Then the slow daemon is judged against itself: its threads kept busy, its queue not overrun.
  Driven during = m.drive(slow, 5000);
  EXPECT_GE(m.limit.current(), slow.threads);
  EXPECT_EQ(during.refusals, 0u);

  // Climbing back it may meet the queue's end once; the pool retries that call.
  Driven after = m.drive(normal, 5000);
  EXPECT_LE(after.refusals, 1u);
  EXPECT_GE(m.limit.current(), normal.threads);
  EXPECT_LT(m.limit.minimum(), 5ms) << "the faster daemon is judged by what it shows now, not by its slow spell";
}

}  // namespace
}  // namespace net
