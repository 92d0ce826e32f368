// The values behind the metrics, cheap to move from any thread: each counter and histogram keeps
// one cache line (or a few) per shard, and a thread always adds to the same shard, so the request
// path pays an uncontended atomic add rather than fighting other threads for one line. A scrape
// sums the shards; it may see one thread's add a moment late, never a torn value.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace metrics {

// More shards than this machine's io threads would only cost memory: threads beyond it share.
inline constexpr size_t kShards = 16;

using Clock = std::chrono::steady_clock;

// The calling thread's shard, drawn in turn the first time a thread asks.
size_t shardOfThisThread();

class Counter {
 public:
  void add(uint64_t n = 1) { shards_[shardOfThisThread()].value.fetch_add(n, std::memory_order_relaxed); }
  uint64_t value() const;

 private:
  struct alignas(64) Shard {
    std::atomic<uint64_t> value{0};
  };
  Shard shards_[kShards];
};

// A value set now and then (the Bitcoin address index); read at scrape.
class Gauge {
 public:
  void set(double v) { value_.store(v, std::memory_order_relaxed); }
  double value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// Durations in fixed buckets. Bounds are upper bounds in seconds, ascending, at most
// kMaxBuckets of them; the +Inf bucket comes on top. Buckets are counted apart and summed into
// the cumulative form only when written out.
class Histogram {
 public:
  static constexpr size_t kMaxBuckets = 14;
  explicit Histogram(std::span<const double> bounds);

  void observe(std::chrono::nanoseconds d);

  struct Snapshot {
    std::vector<uint64_t> cumulative;  // one per bound, then +Inf (the count)
    double sumSeconds = 0;
  };
  Snapshot snapshot() const;
  std::span<const double> bounds() const { return {bounds_.data(), bounds_.size()}; }

 private:
  std::vector<double> bounds_;
  std::vector<int64_t> boundsNs_;
  struct alignas(64) Shard {
    std::atomic<uint64_t> buckets[kMaxBuckets + 1] = {};
    std::atomic<uint64_t> sumNs{0};
  };
  Shard shards_[kShards];
};

}  // namespace metrics
