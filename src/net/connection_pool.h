// At most N exchanges in flight to one server, and the connections kept alive between them.
//
//   net::ConnectionPool pool(8);
//   std::optional<net::ConnectionPool::Turn> turn = co_await pool.take();   // nullopt: cancelled
//   if (auto kept = turn->takeIdle()) ... use kept->fd, or open a fresh connection ...
//   turn->keep({fd, family});       // a connection worth reusing, handed back with the turn
//   // the Turn's destructor passes the turn to the longest waiter, or back to the pool
//
// Turns are handed out first come, first served: a call that has to wait is queued and receives
// its turn directly from the one ending, so a later call never overtakes it. The pool is shared by
// every io thread, so its state sits under one mutex held for a few instructions; a waiter is
// resumed on its own executor (in place when the turn ends on its thread, see resume.h).
//
// Idle connections are kept as bare descriptors: a connection made on one io thread's reactor is
// handed to whichever thread takes it next (released there, assigned here), at the cost of two
// epoll_ctl calls instead of a connect, an accept and two closes on both sides.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/resume.h"

namespace net {

// A connected socket between two exchanges: its descriptor and its address family.
struct IdleConnection {
  int fd = -1;
  int family = AF_INET;
};

class ConnectionPool {
 public:
  explicit ConnectionPool(size_t limit) : limit_(limit), free_(limit) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  ~ConnectionPool() {
    for (const IdleConnection& c : idle_) ::close(c.fd);
  }

  size_t limit() const { return limit_; }

  // One exchange's right to run, with the connection it may reuse.
  class Turn {
   public:
    explicit Turn(ConnectionPool& pool) : pool_(&pool) {}
    Turn(Turn&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)), kept_(std::exchange(other.kept_, {})) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn() {
      if (pool_) pool_->giveBack(kept_);
    }

    // The connection this turn kept, else the most recently used idle one (the least likely to
    // have been closed by the server meanwhile), now this turn's to use or close; none when there
    // is none.
    std::optional<IdleConnection> takeIdle() {
      if (kept_.fd >= 0) return std::exchange(kept_, {});
      return pool_->popIdle();
    }
    // Keeps `c` for a later exchange once this turn ends (at most one per turn).
    void keep(IdleConnection c) {
      if (kept_.fd >= 0) ::close(kept_.fd);
      kept_ = c;
    }

   private:
    ConnectionPool* pool_;
    IdleConnection kept_{};
  };

  // Waits for a turn; nullopt when the waiting coroutine was cancelled first.
  boost::asio::awaitable<std::optional<Turn>> take();

  // Exchanges in flight, calls waiting and connections kept idle now (for tests, traces and the
  // metrics).
  size_t idle() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
  }
  size_t inUse() const {
    std::lock_guard lock(mutex_);
    return limit_ - free_;
  }
  size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

 private:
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
          if (free_ > 0) {
            --free_;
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

  std::optional<IdleConnection> popIdle() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return std::nullopt;
    IdleConnection c = idle_.back();
    idle_.pop_back();
    return c;
  }

  void giveBack(IdleConnection kept) {
    std::move_only_function<void(bool)> resume;
    {
      std::lock_guard lock(mutex_);
      if (kept.fd >= 0) {
        if (idle_.size() < limit_)
          idle_.push_back(kept);
        else
          ::close(kept.fd);
      }
      if (waiters_.empty()) {
        ++free_;
      } else {
        resume = std::move(waiters_.front()->resume);
        waiters_.pop_front();
      }
    }
    if (resume) resume(true);
  }

  const size_t limit_;
  mutable std::mutex mutex_;
  size_t free_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
  std::vector<IdleConnection> idle_;
};

inline boost::asio::awaitable<std::optional<ConnectionPool::Turn>> ConnectionPool::take() {
  bool granted = co_await waitTurn(boost::asio::use_awaitable);
  if (!granted) co_return std::nullopt;
  co_return Turn(*this);
}

}  // namespace net
