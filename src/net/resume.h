// Completing a coroutine's wait from outside it (the task queues, a request's completion signal).
#pragma once

#include <functional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

namespace net {

// A function that completes `handler` with its argument on the handler's executor: in place when
// called from that executor's thread, posted to it otherwise. (Asio's channels always post, and
// each post costs the thread a trip through its io_context.)
template <class Value, class Handler>
std::move_only_function<void(Value)> resumeOnItsExecutor(Handler handler) {
  return [h = std::move(handler)](Value value) mutable {
    auto executor = boost::asio::get_associated_executor(h);
    boost::asio::dispatch(executor,
                          [h = std::move(h), value = std::move(value)]() mutable { std::move(h)(std::move(value)); });
  };
}

// Completes a wait whose answer was there when it began: posted, never inside the initiation.
template <class Handler, class Value>
void completeLater(Handler handler, Value value) {
  auto executor = boost::asio::get_associated_executor(handler);
  boost::asio::post(executor,
                    [h = std::move(handler), value = std::move(value)]() mutable { std::move(h)(std::move(value)); });
}

}  // namespace net
