#include "events/event_signal.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace events {

namespace asio = boost::asio;

void EventSignal::published(uint64_t seq) {
  lastSeq_.store(seq);
  wakeAll();
}

void EventSignal::close() {
  closed_.store(true);
  wakeAll();
}

void EventSignal::wakeAll() {
  std::lock_guard guard(lock_);
  // A timer is not safe to touch from another thread: each is cancelled on its own executor.
  for (const auto& timer : waiters_) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

asio::awaitable<uint64_t> EventSignal::waitBeyond(uint64_t seen, std::chrono::milliseconds timeout) {
  if (lastSeq_.load() > seen || timeout.count() <= 0 || closed_.load()) co_return lastSeq_.load();
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  timer->expires_after(timeout);
  std::list<std::shared_ptr<asio::steady_timer>>::iterator entry;
  {
    std::lock_guard guard(lock_);
    entry = waiters_.insert(waiters_.end(), timer);
  }
  // Published (or closed) between the first look and the registration: no cancel will come for it.
  if (lastSeq_.load() <= seen && !closed_.load()) {
    boost::system::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  {
    std::lock_guard guard(lock_);
    waiters_.erase(entry);
  }
  co_return lastSeq_.load();
}

}  // namespace events
