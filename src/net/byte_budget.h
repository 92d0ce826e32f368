// A budget of bytes held at once, shared by many tasks on any threads: bodies read into memory
// (daemon replies, request bodies) take a lease on it before they grow, so that a burst of large
// bodies waits or fails instead of taking the process's memory.
//
//   net::ByteBudget budget(256 << 20);
//   net::ByteBudget::Lease lease(budget);            // holds nothing yet
//   if (!co_await net::growWhenRoom(lease, length)) { /* fail: no room */ }
//   ... read up to lease.bytes() ...                    // the destructor gives the bytes back
//
// The count is one atomic; a lease is one task's and is not shared between threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace net {

class ByteBudget {
 public:
  explicit ByteBudget(uint64_t capacity) : capacity_(capacity) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  uint64_t capacity() const { return capacity_; }
  uint64_t held() const { return held_.load(std::memory_order_relaxed); }

  // Takes `n` bytes when they fit beside what is held; false (nothing taken) otherwise.
  bool tryReserve(uint64_t n) {
    uint64_t now = held_.load(std::memory_order_relaxed);
    do {
      if (n > capacity_ - now) return false;  // now <= capacity_ always
    } while (!held_.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
    return true;
  }

  // Gives back `n` bytes taken earlier.
  void release(uint64_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }

  // The bytes one body holds: grows as the body does, gives everything back when reset or
  // destroyed. The budget must outlive its leases.
  class Lease {
   public:
    Lease() = default;
    explicit Lease(ByteBudget& budget) : budget_(&budget) {}
    Lease(Lease&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        reset();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { reset(); }

    uint64_t bytes() const { return bytes_; }
    // Whether `n` more bytes could ever fit: false when they exceed the whole budget.
    bool couldGrow(uint64_t n) const { return budget_ && n <= budget_->capacity() - bytes_; }

    // Takes `n` more bytes if they fit now.
    bool tryGrow(uint64_t n) {
      if (!budget_ || !budget_->tryReserve(n)) return false;
      bytes_ += n;
      return true;
    }

    // Gives every byte back; returns how many there were.
    uint64_t reset() {
      const uint64_t given = std::exchange(bytes_, 0);
      if (budget_ && given > 0) budget_->release(given);
      return given;
    }

   private:
    ByteBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };

 private:
  const uint64_t capacity_;
  std::atomic<uint64_t> held_{0};
};

// How long a task waits for room, and how often it looks again meanwhile.
struct RoomWait {
  std::chrono::milliseconds patience{1000};
  std::chrono::milliseconds retry{5};
};

// Grows `lease` by `n`, waiting up to `wait.patience` for others to give bytes back (looking on a
// timer every `wait.retry`, so a waiting task costs no processor time). False when no room came in
// time, at once when `n` could never fit, or when the waiting coroutine was cancelled.
inline boost::asio::awaitable<bool> growWhenRoom(ByteBudget::Lease& lease, uint64_t n, RoomWait wait = {}) {
  if (lease.tryGrow(n)) co_return true;
  if (!lease.couldGrow(n)) co_return false;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto giveUp = std::chrono::steady_clock::now() + wait.patience;
  while (std::chrono::steady_clock::now() < giveUp) {
    timer.expires_after(wait.retry);
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return false;
    if (lease.tryGrow(n)) co_return true;
  }
  co_return false;
}

}  // namespace net
