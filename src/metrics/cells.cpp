/*
 * Spreads adds over per-thread shards and sums them on reading, with durations held as whole
 * nanoseconds until a snapshot turns them into seconds.
 */
#include "metrics/cells.h"

#include <algorithm>

namespace metrics {

size_t shardOfThisThread() {
  static std::atomic<size_t> next{0};
  // The 17th thread gets 16 % 16 = 0 and shares the first thread's shard.
  thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  return mine;
}

uint64_t Counter::value() const {
  uint64_t sum = 0;
  for (const Shard& s : shards_) sum += s.value.load(std::memory_order_relaxed);
  return sum;
}

// Bounds past kMaxBuckets are dropped, so the +Inf index, bounds_.size(), stays inside a shard's
// array.
Histogram::Histogram(std::span<const double> bounds)
    : bounds_(bounds.begin(), bounds.begin() + std::min(bounds.size(), kMaxBuckets)) {
  for (double b : bounds_) boundsNs_.push_back(static_cast<int64_t>(b * 1e9));
}

void Histogram::observe(std::chrono::nanoseconds d) {
  const int64_t ns = std::max<int64_t>(0, d.count());
  // A duration equal to a bound belongs to that bound's bucket; one above them all ends in +Inf.
  size_t bucket = 0;
  while (bucket < boundsNs_.size() && ns > boundsNs_[bucket]) ++bucket;
  Shard& s = shards_[shardOfThisThread()];
  s.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
  s.sumNs.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::snapshot() const {
  Snapshot out;
  out.cumulative.assign(bounds_.size() + 1, 0);
  uint64_t sumNs = 0;
  for (const Shard& s : shards_) {
    for (size_t i = 0; i <= bounds_.size(); ++i) out.cumulative[i] += s.buckets[i].load(std::memory_order_relaxed);
    sumNs += s.sumNs.load(std::memory_order_relaxed);
  }
  // Counts 2, 3, 1 become 2, 5, 6.
  for (size_t i = 1; i < out.cumulative.size(); ++i) out.cumulative[i] += out.cumulative[i - 1];
  out.sumSeconds = static_cast<double>(sumNs) / 1e9;
  return out;
}

}  // namespace metrics
