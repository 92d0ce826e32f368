// At most N exchanges in flight to one server over at most N connections, kept alive between
// them.
//
//   net::ConnectionPool pool(8);
//   std::optional<net::ConnectionPool::Turn> turn = pool.tryTake();   // a free turn at once, or
//   ... co_await pool.take() ...                                      // nullopt: cancelled meanwhile
//   if (!turn->reuse(executor, usable)) ... connect turn->socket() ...
//   ... the exchange on turn->socket(); turn->drop() if it broke ...
//   // the Turn's destructor keeps the connection idle and passes the turn on
//
// Turns are handed out first come, first served: a call that has to wait is queued and receives
// its turn directly from the one ending, so a later call never overtakes it. The pool is shared by
// every io thread, so its state sits under one mutex held for a few instructions; a waiter is
// resumed on its own executor (in place when the turn ends on its thread, see resume.h).
//
// An idle connection stays registered with the reactor of the io thread that used it last, and a
// turn on that thread takes it back without a system call. Only when a thread has none and N are
// open already does it take one from another thread, which costs an epoll_ctl on each side. The
// idle connections of an io_context are closed when it shuts down (PoolSockets, a service of each
// io_context a pool is used on), so that no socket outlives its reactor.
//
// A pool made with a ConcurrencyLimit sizes itself: each turn that ends tells the limiter its
// exchange's round trip (Turn::answered), a refusal of the work tells it at once
// (Turn::refused), and the limit of turns follows the limiter between its floor and ceiling
// (at most `ceiling` connections open). A lower limit takes effect as turns end; a higher one
// hands turns to waiters at once.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/concurrency_limit.h"
#include "net/resume.h"

namespace net {

class PoolSockets;

class ConnectionPool {
  struct Shelf;

 public:
  using tcp = boost::asio::ip::tcp;

  // A fixed limit of `limit` turns.
  explicit ConnectionPool(size_t limit);
  // A limit that moves with what the exchanges show, within the limiter's floor and ceiling.
  explicit ConnectionPool(ConcurrencyLimit adaptive);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  ~ConnectionPool();

  // The turns allowed now (any thread: the metric reads it).
  size_t limit() const { return limitNow_.load(std::memory_order_relaxed); }
  bool adaptive() const { return adaptive_.has_value(); }

  // One exchange's right to run, and the connection it runs over.
  class Turn {
   public:
    explicit Turn(ConnectionPool& pool) : pool_(&pool) {}
    Turn(Turn&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)),
          socket_(std::exchange(other.socket_, std::nullopt)),
          counted_(std::exchange(other.counted_, false)),
          home_(other.home_),
          shelf_(other.shelf_),
          roundTrip_(other.roundTrip_) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    // An open connection is kept idle for a later turn; then the turn passes to the longest
    // waiter, or back to the pool.
    ~Turn();

    // Makes socket() a connection for this turn on `executor`'s io thread: the one it has, else
    // one kept idle on this thread (no system call), else — when fewer than N are open — none
    // yet, and the caller connects socket() itself (false), else one kept idle on another thread,
    // moved to this one. A kept connection that `usable(fd)` refuses is closed and the next one
    // tried. True when socket() is connected.
    bool reuse(const boost::asio::any_io_executor& executor, const std::function<bool(int fd)>& usable);
    tcp::socket& socket() { return *socket_; }
    // The connection is broken or not to be reused: closed, and no longer counted as open.
    void drop();

    // For a pool that sizes itself (no-ops otherwise): the exchange was answered after
    // `roundTrip` (told to the limiter when the turn ends; the last one told counts), or the
    // server refused its work (told at once).
    void answered(std::chrono::nanoseconds roundTrip) { roundTrip_ = roundTrip; }
    void refused();

   private:
    ConnectionPool* pool_;
    std::optional<tcp::socket> socket_;
    bool counted_ = false;                   // socket_ is one of the pool's open connections
    PoolSockets* home_ = nullptr;            // the service of socket_'s io_context
    Shelf* shelf_ = nullptr;                 // and its shelf there
    std::chrono::nanoseconds roundTrip_{0};  // 0: no answer to tell the limiter
  };

  // A turn now when one is free and nobody waits; none otherwise (then take() queues).
  std::optional<Turn> tryTake() {
    std::lock_guard lock(mutex_);
    if (inUse_ >= limit_ || !waiters_.empty()) return std::nullopt;
    ++inUse_;
    return std::optional<Turn>(std::in_place, *this);
  }

  // Waits for a turn; nullopt when the waiting coroutine was cancelled first.
  boost::asio::awaitable<std::optional<Turn>> take();

  // Exchanges in flight, calls waiting, and connections open (in use or kept idle) now (for
  // tests, traces and the metrics).
  size_t open() const { return open_.load(std::memory_order_relaxed); }
  size_t inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
  }
  size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

 private:
  friend class PoolSockets;

  // The connections kept idle on one io_context, registered with its reactor. Its own thread
  // takes and keeps them; another thread takes one only when it has none and N are open, so its
  // mutex is all but never contended.
  struct alignas(64) Shelf {  // a cache line of its own: each is written by its own thread
    explicit Shelf(boost::asio::execution_context& c) : context(&c) {}
    boost::asio::execution_context* const context;
    std::mutex mutex;
    std::vector<tcp::socket> sockets;  // the most recently used last
  };
  // This context's shelf, made on first use; null past kMaxShelves io_contexts (then nothing is
  // kept there).
  Shelf* shelfOf(boost::asio::execution_context& context);
  // A socket kept on another io_context's shelf, none when there is none.
  std::optional<tcp::socket> takeFromAnotherShelf(const Shelf* mine);
  // Counts a connection about to be opened: false when N are open.
  bool mayOpen();

  // One queued call. Whoever completes it (the turn passing on, or the call's cancellation)
  // takes the resumer under the mutex, so it runs exactly once.
  struct Waiter {
    std::move_only_function<void(bool)> resume;
  };

  template <class Token>
  auto waitTurn(Token&& token) {
    return boost::asio::async_initiate<Token, void(bool)>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          if (inUse_ < limit_ && waiters_.empty()) {
            ++inUse_;
            lock.unlock();
            completeLater(std::move(handler), true);
            return;
          }
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          auto waiter = std::make_shared<Waiter>();
          waiter->resume = resumeOnItsExecutor<bool>(std::move(handler));
          waiters_.push_back(waiter);
          lock.unlock();
          // Cancelled while queued: leave the queue without a turn. The weak pointer makes a
          // cancellation that comes after the turn was granted a no-op.
          if (slot.is_connected())
            slot.assign([this, weak = std::weak_ptr<Waiter>(waiter)](boost::asio::cancellation_type) {
              std::shared_ptr<Waiter> w = weak.lock();
              if (!w) return;
              std::move_only_function<void(bool)> resume;
              {
                std::lock_guard guard(mutex_);
                if (!w->resume) return;
                resume = std::move(w->resume);
                std::erase(waiters_, w);
              }
              resume(false);
            });
        },
        token);
  }

  // Closes the kept connections of `context`, which is shutting down.
  void closeIdleOf(boost::asio::execution_context& context);

  // Under the mutex: an ending turn goes to the longest waiter (whom `resume` then resumes) while
  // the limit allows it, or is given back.
  void passTurnLocked(std::move_only_function<void(bool)>& resume) {
    if (inUse_ <= limit_ && !waiters_.empty()) {
      resume = std::move(waiters_.front()->resume);
      waiters_.pop_front();
    } else {
      --inUse_;
    }
  }
  // Under the mutex: the limiter's limit is the pool's.
  void followLimiterLocked() {
    limit_ = adaptive_->current();
    limitNow_.store(limit_, std::memory_order_relaxed);
  }
  // Hands turns to waiters while the limit has room for them (after it grew).
  void grantWhileRoom();

  const size_t connectionCap_;  // connections open at most: the limit, or the limiter's ceiling
  mutable std::mutex mutex_;
  size_t limit_;
  size_t inUse_ = 0;
  std::optional<ConcurrencyLimit> adaptive_;
  std::atomic<size_t> limitNow_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
  alignas(64) std::atomic<size_t> open_{0};  // connections in use by turns, and on the shelves
  // Shelves are added, never removed: readers load the count, then the pointers below it.
  static constexpr size_t kMaxShelves = 256;
  // Read by every call, written once per io thread: apart from what the calls write.
  alignas(64) std::mutex shelvesMutex_;  // adding a shelf
  std::array<std::unique_ptr<Shelf>, kMaxShelves> shelves_;
  std::atomic<size_t> shelfCount_{0};
};

inline boost::asio::awaitable<std::optional<ConnectionPool::Turn>> ConnectionPool::take() {
  bool granted = co_await waitTurn(boost::asio::use_awaitable);
  if (!granted) co_return std::nullopt;
  co_return Turn(*this);
}

}  // namespace net
