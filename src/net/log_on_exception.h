// The completion of a coroutine that nobody waits on, for co_spawn in place of asio::detached:
// an exception that escapes the coroutine is written as one line through the output sink rather
// than discarded, so that a listener or queue reader that dies says so and why.
//
//   asio::co_spawn(executor, session(std::move(socket)), net::logOnException("client session"));
//   // on an escaping exception: "client session ended by an exception: <what()>"
//
// A coroutine that ends normally writes nothing, and its result, if any, is dropped as detached
// drops it.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "common/output_sink.h"

namespace net {

// The line written for an exception that ended the coroutine named `name`.
inline std::string exceptionLine(std::string_view name, const std::exception_ptr& error) {
  std::string line(name);
  line += " ended by an exception: ";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    line += e.what();
  } catch (...) {
    line += "not a std::exception";
  }
  return line;
}

class LogOnException {
 public:
  // `name` says which coroutine it was; it must outlive the coroutine (a literal, as a rule).
  explicit constexpr LogOnException(std::string_view name) : name_(name) {}

  template <class... Result>
  void operator()(std::exception_ptr error, Result&&...) const {
    if (error) common::printLine(exceptionLine(name_, error));
  }

 private:
  std::string_view name_;
};

constexpr LogOnException logOnException(std::string_view name) { return LogOnException(name); }

}  // namespace net
