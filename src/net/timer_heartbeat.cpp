/*
 * Re-arms a one-second timer from its own completion handler until a wait ends with an error.
 */
#include "net/timer_heartbeat.h"

#include <chrono>
#include <memory>

#include <boost/asio/steady_timer.hpp>

namespace net {

namespace {

void beat(const std::shared_ptr<boost::asio::steady_timer>& timer) {
  timer->expires_after(std::chrono::seconds(1));
  // The handler's pointer copy keeps the timer alive between beats.
  timer->async_wait([timer](const boost::system::error_code& ec) {
    if (!ec) beat(timer);
  });
}

}  // namespace

void startTimerHeartbeat(boost::asio::io_context& context) {
  beat(std::make_shared<boost::asio::steady_timer>(context));
}

}  // namespace net
