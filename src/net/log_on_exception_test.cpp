/*
 * Runs coroutines that throw or return normally with LogOnException as their completion, and
 * compares the captured output with the exact text expected.
 */
#include "net/log_on_exception.h"

#include <functional>
#include <stdexcept>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/captured_output.h"

namespace {

namespace asio = boost::asio;

asio::awaitable<void> throwsRuntimeError() {
  throw std::runtime_error("socket went away");
  // Never reached, but it makes this function a coroutine: the exception then goes to the
  // completion handler instead of leaving the call itself.
  co_return;
}

// An int has no what(), so this takes the catch (...) branch of exceptionLine.
asio::awaitable<int> throwsNonStandard() {
  throw 7;
  co_return 0;
}

// The 42 reaches the handler beside a null exception_ptr and is dropped.
asio::awaitable<int> returnsNormally() { co_return 42; }

TEST(LogOnException, AnEscapingExceptionIsOneLineWithItsTextAndANormalEndIsSilent) {
  struct Case {
    std::function<void(asio::io_context&)> spawn;
    std::string printed;
  };
  const Case cases[] = {
      {[](asio::io_context& io) { asio::co_spawn(io, throwsRuntimeError(), net::logOnException("client session")); },
       "client session ended by an exception: socket went away\n"},
      {[](asio::io_context& io) { asio::co_spawn(io, throwsNonStandard(), net::logOnException("task queue reader")); },
       "task queue reader ended by an exception: not a std::exception\n"},
      {[](asio::io_context& io) { asio::co_spawn(io, returnsNormally(), net::logOnException("wallet poller")); }, ""},
  };
  for (const Case& c : cases) {
    testsupport::CapturedOutput captured;
    asio::io_context io;
    c.spawn(io);
    // Returns once the coroutine has ended and its handler has run, so the line is already written
    // when take() reads it.
    io.run();
    EXPECT_EQ(captured.take(), c.printed);
  }
}

}  // namespace
