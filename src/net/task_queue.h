// A bounded first-in first-out queue of tasks with one reader: a sender waits while the queue is
// full, the reader while it is empty.
//
// A waiting coroutine is resumed through its own executor, in place when the other side runs on
// that executor's thread (a request and its queue share a thread); see resume.h.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/resume.h"

namespace net {

template <class T>
class TaskQueue {
 public:
  TaskQueue(boost::asio::any_io_executor executor, size_t capacity)
      : executor_(std::move(executor)), capacity_(capacity) {}

  const boost::asio::any_io_executor& get_executor() const { return executor_; }

  // Queues `item` (moved from) or hands it to the waiting reader, without waiting: true when it
  // is queued, false when the queue is closed, nullopt when it is full (`item` is then left as it
  // was, for send()). A sender that tries this first costs no coroutine when there is room.
  std::optional<bool> trySend(T& item) {
    Reader reader;
    std::optional<bool> placed;
    {
      std::lock_guard lock(mutex_);
      placed = place(item, reader);
    }
    if (reader) reader(std::move(item));
    return placed;
  }

  // When the reader waits and nothing is queued, the reader would take `item` at once: this does
  // it in the reader's place, calling `start(std::move(item))` and leaving the reader waiting, and
  // returns true; otherwise false, `item` untouched. Only for a sender on the reader's own thread,
  // which runs no reader meanwhile, so that items still start in the order sent.
  template <class Start>
  bool startIfReaderWaits(T& item, Start&& start) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || !reader_ || !items_.empty()) return false;
    }
    std::forward<Start>(start)(std::move(item));
    return true;
  }

  // Queues `item`, waiting while the queue is full; false once the queue is closed.
  boost::asio::awaitable<bool> send(T item) {
    if (std::optional<bool> placed = trySend(item)) co_return *placed;
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(bool)>(
        [this, &item](auto handler) {
          std::unique_lock lock(mutex_);
          Reader reader;
          std::optional<bool> placed = place(item, reader);  // the queue may have changed meanwhile
          if (!placed) {
            senders_.push_back({std::move(item), resumeOnItsExecutor<bool>(std::move(handler))});
            return;
          }
          lock.unlock();
          if (reader) reader(std::move(item));
          completeLater(std::move(handler), *placed);
        },
        boost::asio::use_awaitable);
  }

  // The next item, in the order sent; nullopt once the queue is closed.
  boost::asio::awaitable<std::optional<T>> receive() {
    if (std::optional<T> item = tryReceive()) co_return item;
    if (isClosed()) co_return std::nullopt;
    co_return co_await nextItem();
  }

  // The first item if there is one, without waiting.
  std::optional<T> tryReceive() { return take(); }

  // Waits for the next item (or the end); for a reader that found none with tryReceive(). Not a
  // coroutine of its own, so that such a reader pays only for the wait.
  boost::asio::awaitable<std::optional<T>> nextItem() {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::optional<T>)>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          if (items_.empty() && !closed_) {
            reader_ = resumeOnItsExecutor<std::optional<T>>(std::move(handler));
            return;
          }
          lock.unlock();
          // Sent, or closed, since the reader looked; posted, so that a backlog read this way
          // never nests one reader's resumption in another.
          completeLater(std::move(handler), take());
        },
        boost::asio::use_awaitable);
  }

  // Ends the queue: the reader gets nullopt, waiting senders false.
  void close() {
    Reader reader;
    std::deque<Sender> senders;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      reader = std::exchange(reader_, nullptr);
      senders.swap(senders_);
    }
    if (reader) reader(std::nullopt);
    for (Sender& s : senders) s.resume(false);
  }

 private:
  using Reader = std::move_only_function<void(std::optional<T>)>;
  struct Sender {
    T item;
    std::move_only_function<void(bool)> resume;
  };

  // With the lock held: true when `item` was queued or is for the waiting reader (then moved into
  // `reader`, to be called once the lock is released), false when the queue is closed, nullopt
  // when it is full.
  std::optional<bool> place(T& item, Reader& reader) {
    if (closed_) return false;
    if (reader_) {
      reader = std::exchange(reader_, nullptr);
      return true;
    }
    if (items_.size() >= capacity_) return std::nullopt;
    items_.push_back(std::move(item));
    return true;
  }

  bool isClosed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // The first item, taking a waiting sender's item into the place it frees.
  std::optional<T> take() {
    std::move_only_function<void(bool)> sender;
    std::optional<T> item;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) return std::nullopt;
      item = std::move(items_.front());
      items_.pop_front();
      if (!senders_.empty()) {
        items_.push_back(std::move(senders_.front().item));
        sender = std::move(senders_.front().resume);
        senders_.pop_front();
      }
    }
    if (sender) sender(true);
    return item;
  }

  boost::asio::any_io_executor executor_;
  const size_t capacity_;
  std::mutex mutex_;
  std::deque<T> items_;
  Reader reader_;               // the waiting reader, if any
  std::deque<Sender> senders_;  // senders waiting for room, in order
  bool closed_ = false;
};

}  // namespace net
