// Wakes coroutines waiting for a coin's next event: the follower publishes the last seq it
// stored, a waiter (the pull path) sleeps until the seq passes the one it has seen or its time is
// up. Waiters may sit on any io thread; each is woken on its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace events {

class EventSignal {
 public:
  explicit EventSignal(uint64_t lastSeq = 0) : lastSeq_(lastSeq) {}

  uint64_t lastSeq() const { return lastSeq_.load(); }

  // The events up to `seq` are stored: wakes every waiter. From any thread.
  void published(uint64_t seq);
  // The orderly stop has begun: wakes every waiter, and later waits return at once, so that no
  // waiting request holds the stop up. From any thread.
  void close();

  // Returns the last seq once it is beyond `seen`, or when `timeout` has passed (then it may
  // still be `seen`), or when the coroutine is cancelled (its client went away), or at the stop.
  // Returns at once when it is beyond already.
  boost::asio::awaitable<uint64_t> waitBeyond(uint64_t seen, std::chrono::milliseconds timeout);

 private:
  void wakeAll();

  std::atomic<uint64_t> lastSeq_;
  std::atomic<bool> closed_{false};
  std::mutex lock_;  // waiters_
  std::list<std::shared_ptr<boost::asio::steady_timer>> waiters_;
};

}  // namespace events
