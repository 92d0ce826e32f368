/*
 * Collects timestamps in memory and writes them as text at the orderly stop. A thread's first
 * begin or mark creates its ring and lists it under a mutex; later marks touch that ring alone.
 * The first ring listed also registers the function that writes them all out.
 */
#include "net/call_trace.h"

#ifdef PARVALINK_CALL_TRACE

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "common/stop_hooks.h"

namespace net {

namespace {

constexpr size_t kRingMarks = size_t{1} << 18;

struct Mark {
  int64_t ns;
  uint64_t key;
  TraceStep step;
};

// One thread's marks; written by that thread only, read at the stop once the requests have ended.
struct Ring {
  explicit Ring(long t) : thread(t), marks(kRingMarks) {}
  const long thread;
  std::vector<Mark> marks;
  // Marks ever made, not wrapped; the slot is this modulo kRingMarks.
  std::atomic<uint64_t> count{0};
};

// Held by pointer, so a ring stays put when the list grows and outlives its thread.
struct Rings {
  std::mutex mutex;
  std::vector<std::unique_ptr<Ring>> all;
};

Rings& rings() {
  static auto* r = new Rings;  // never destroyed: threads may mark while the process ends
  return *r;
}

void writeOut() {
  const char* name = std::getenv("PARVALINK_CALL_TRACE_FILE");
  std::FILE* out = std::fopen(name && *name ? name : "call_trace.txt", "w");
  if (!out) return;
  Rings& r = rings();
  std::lock_guard lock(r.mutex);
  for (const auto& ring : r.all) {
    const uint64_t count = ring->count.load(std::memory_order_acquire);
    // After 262,150 marks the first 6 are overwritten, so writing starts at 6, the oldest one
    // left.
    const uint64_t first = count > kRingMarks ? count - kRingMarks : 0;
    for (uint64_t i = first; i < count; ++i) {
      const Mark& m = ring->marks[i % kRingMarks];
      std::fprintf(out, "%ld %u %llu %lld\n", ring->thread, static_cast<unsigned>(m.step),
                   static_cast<unsigned long long>(m.key), static_cast<long long>(m.ns));
    }
  }
  std::fclose(out);
}

Ring& myRing() {
  thread_local Ring* mine = [] {
    auto ring = std::make_unique<Ring>(static_cast<long>(::syscall(SYS_gettid)));
    Rings& r = rings();
    std::lock_guard lock(r.mutex);
    // Checked under the lock, so the hook is registered once.
    if (r.all.empty()) common::atOrderlyStop(writeOut);
    r.all.push_back(std::move(ring));
    return r.all.back().get();
  }();
  return *mine;
}

}  // namespace

// Keys made per thread (its id above, its count below), so that tracing shares no counter.
CallTrace CallTrace::begin() {
  thread_local uint64_t made = 0;
  CallTrace trace;
  // Thread 5's first key is (5 << 40) | 1. The count must stay below 2^40 to keep out of the
  // thread's bits.
  trace.key_ = (static_cast<uint64_t>(myRing().thread) << 40) | ++made;
  return trace;
}

void CallTrace::mark(TraceStep step) const {
  Ring& ring = myRing();
  const uint64_t i = ring.count.load(std::memory_order_relaxed);
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  ring.marks[i % kRingMarks] = Mark{std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), key_, step};
  // Stored after the slot is filled; the release pairs with the acquire in writeOut, so a counted
  // mark is a complete one.
  ring.count.store(i + 1, std::memory_order_release);
}

}  // namespace net

#endif
