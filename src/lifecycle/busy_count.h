// How many requests (or workers) are under way, counted per io thread so that the threads never
// contend for one counter on the request path; the orderly stop sums the threads' counts to know
// when all have ended.
//
//   BusyCount busy(threads);
//   { BusyCount::Held held = busy.hold(thread); ... answer the request ... }
//   busy.total()   // from any thread
//
// Holding and releasing are sequentially consistent, so a request that counts itself and then
// reads the stop's flag, against a stop that sets the flag and then sums the counts, is seen by
// at least one side: either it reads the flag or the stop sees it counted.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace service {

class BusyCount {
 public:
  explicit BusyCount(size_t threads) : slots_(threads == 0 ? 1 : threads) {}

  class Held {
   public:
    Held(Held&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (slot_) slot_->fetch_sub(1);
    }

   private:
    friend class BusyCount;
    explicit Held(std::atomic<size_t>* slot) : slot_(slot) { slot_->fetch_add(1); }
    std::atomic<size_t>* slot_;
  };

  // Counts one more under way on `thread` until the returned value goes.
  Held hold(size_t thread) { return Held(&slots_[thread % slots_.size()].count); }

  size_t total() const {
    size_t sum = 0;
    for (const Slot& s : slots_) sum += s.count.load();
    return sum;
  }

 private:
  // A cache line each, so that one thread's count never shares a line with another's.
  struct alignas(64) Slot {
    std::atomic<size_t> count{0};
  };
  std::vector<Slot> slots_;
};

}  // namespace service
