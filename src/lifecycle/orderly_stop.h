// The orderly stop: SIGTERM or SIGINT ends the service without cutting off a request.
//
// At the first signal `begin` runs (the listener stops accepting, closes the connections waiting
// for a request and answers any request read from then on with code 1), then the stop's opening
// line goes to the service log. The main thread, in finish(), then waits until nothing is under
// way, or until the limit has passed since the signal, without cancelling anything; runs the stop
// hooks (common/stop_hooks.h: the stores close); writes the closing line and returns the status
// to exit with. A second signal ends the process at once.
//
// Exit statuses: kStopped (0) when every request and worker had ended; kStopCutShort (1) when
// the limit passed with some still running, or a second signal came.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "common/result.h"
#include "mlog/mlog.h"

namespace service {

inline constexpr int kStopped = 0;
inline constexpr int kStopCutShort = 1;
inline constexpr std::chrono::seconds kDefaultStopLimit{30};

// The stop's limit from [limits] StopSeconds: 0 picks the default; an error text when negative.
common::Result<std::chrono::seconds> stopLimit(int64_t configuredSeconds);

// What the stop waits for.
struct UnderWay {
  size_t requests = 0;  // being answered by the listener
  size_t workers = 0;   // running a driver operation (a request's, or one given up at its time limit)
  bool none() const { return requests == 0 && workers == 0; }
};

class OrderlyStop {
 public:
  // Watches SIGTERM and SIGINT from now on; the handlers run on `ioc` (which must be running),
  // `begin` among them. `underWay` counts what is still running, from any thread. Everything
  // given must outlive the process.
  OrderlyStop(boost::asio::io_context& ioc, mlog::Logger& log, std::chrono::seconds limit, std::function<void()> begin,
              std::function<UnderWay()> underWay);
  ~OrderlyStop();
  OrderlyStop(const OrderlyStop&) = delete;
  OrderlyStop& operator=(const OrderlyStop&) = delete;

  // Once the first signal has begun the stop: waits as described above; returns kStopped or
  // kStopCutShort.
  int finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace service
