// Runs one awaitable to its end on an event loop of its own, on the calling thread: for tests that
// call a coroutine API from plain code.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace testsupport {

// What `work` completes with; it may hand work to other threads and be resumed from them (the wait
// keeps the loop running until then).
template <class T>
T runAwaitable(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return done.get();
}

}  // namespace testsupport
