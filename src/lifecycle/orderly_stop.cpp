#include "lifecycle/orderly_stop.h"

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "common/stop_hooks.h"

namespace service {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

const char* signalName(int number) { return number == SIGINT ? "SIGINT" : "SIGTERM"; }

// How often finish() looks whether everything has ended. Only the stop polls: the request path
// pays nothing for being waited on.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

}  // namespace

common::Result<std::chrono::seconds> stopLimit(int64_t configuredSeconds) {
  if (configuredSeconds < 0) return common::fail("StopSeconds in [limits] is negative");
  if (configuredSeconds == 0) return kDefaultStopLimit;
  return std::chrono::seconds(configuredSeconds);
}

struct OrderlyStop::Impl {
  Impl(asio::io_context& ioc, mlog::Logger& l, std::chrono::seconds lim, std::function<void()> b,
       std::function<UnderWay()> u)
      : signals(ioc, SIGTERM, SIGINT), log(l), limit(lim), begin(std::move(b)), underWay(std::move(u)) {}

  asio::signal_set signals;
  mlog::Logger& log;
  const std::chrono::seconds limit;
  const std::function<void()> begin;
  const std::function<UnderWay()> underWay;

  std::mutex mutex;
  std::condition_variable begun;
  std::optional<Clock::time_point> deadline;  // set by the first signal; guarded by mutex
  bool started = false;                       // begin() has run; guarded by mutex

  // On the io_context's thread only.
  void arm() {
    signals.async_wait([this](const boost::system::error_code& ec, int number) {
      if (ec) return;
      bool first = false;
      {
        std::lock_guard lock(mutex);
        if (!deadline) {
          deadline = Clock::now() + limit;
          first = true;
        }
      }
      const UnderWay now = underWay();
      if (!first) {
        log.Warn("stop cut short by a second %v: exiting at once, %v requests being answered, %v workers running",
                 signalName(number), now.requests, now.workers);
        _exit(kStopCutShort);
      }
      begin();
      log.Info("stop begun by %v: no new connections; %v requests being answered, %v workers running, up to %v s",
               signalName(number), now.requests, now.workers, limit.count());
      {
        std::lock_guard lock(mutex);
        started = true;
      }
      begun.notify_all();
      arm();
    });
  }
};

OrderlyStop::OrderlyStop(asio::io_context& ioc, mlog::Logger& log, std::chrono::seconds limit,
                         std::function<void()> begin, std::function<UnderWay()> underWay)
    : impl_(std::make_unique<Impl>(ioc, log, limit, std::move(begin), std::move(underWay))) {
  // Armed on the io_context's thread, where every later wait is armed too, so that the signal set
  // is never used from two threads at once. A signal before then waits in the set.
  asio::post(ioc, [impl = impl_.get()] { impl->arm(); });
}

OrderlyStop::~OrderlyStop() = default;

int OrderlyStop::finish() {
  Clock::time_point deadline;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->begun.wait(lock, [this] { return impl_->started; });
    deadline = *impl_->deadline;
  }
  while (!impl_->underWay().none() && Clock::now() < deadline) std::this_thread::sleep_for(kPollInterval);
  const UnderWay left = impl_->underWay();
  common::runStopHooks();
  if (left.none()) {
    impl_->log.Info("stop done: every request answered, stores closed");
    return kStopped;
  }
  impl_->log.Warn(
      "stop done at the %v s limit, cutting off %v requests being answered, %v workers running; stores closed",
      impl_->limit.count(), left.requests, left.workers);
  return kStopCutShort;
}

}  // namespace service
