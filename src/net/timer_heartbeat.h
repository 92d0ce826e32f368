// A once-a-second timer on an io_context that keeps its kernel timer from being set again for
// every request.
//
// Asio sets the io_context's timerfd each time a new timer becomes the earliest pending one. A
// request arms a 120 s read limit and a 200 s completion limit, and on a busy thread the newest
// of those is often the earliest, which made one timerfd_settime call per request. With this
// timer due within the second the request timers never come first, and the kernel timer is set
// once a second instead.
#pragma once

#include <boost/asio/io_context.hpp>

namespace net {

// Runs until the io_context stops.
void startTimerHeartbeat(boost::asio::io_context& context);

}  // namespace net
