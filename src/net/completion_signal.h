// The end of one request's wait: signalled once, by the worker's answer or by the time limit,
// whichever comes first; later signals are ignored.
//
// The waiting coroutine is resumed through its own executor, in place when the signal comes from
// that executor's thread (the worker and the connection share a thread); see resume.h.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>

#include "net/resume.h"

namespace net {

template <class Outcome>
class CompletionSignal {
 public:
  // Returns whether this signal was the first.
  bool signal(Outcome outcome) {
    std::move_only_function<void(Outcome)> waiter;
    {
      std::lock_guard lock(mutex_);
      if (outcome_) return false;
      outcome_ = outcome;
      waiter = std::move(waiter_);
    }
    if (waiter) waiter(outcome);
    return true;
  }

  // Whether a signal has come: a worker that finds one before it starts was given up while queued.
  bool signalled() {
    std::lock_guard lock(mutex_);
    return outcome_.has_value();
  }

  // Completes with the first signal's outcome; one wait at a time.
  template <class CompletionToken>
  auto wait(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(Outcome)>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          if (!outcome_) {
            waiter_ = resumeOnItsExecutor<Outcome>(std::move(handler));
            return;
          }
          Outcome outcome = *outcome_;
          lock.unlock();
          completeLater(std::move(handler), outcome);  // signalled before the wait began
        },
        token);
  }

 private:
  std::mutex mutex_;
  std::optional<Outcome> outcome_;
  std::move_only_function<void(Outcome)> waiter_;  // resumes the waiting coroutine
};

}  // namespace net
