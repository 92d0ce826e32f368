// Start-up's part of the metrics listener ([metrics] in the main configuration): with BindAddr
// set, the gateway's metrics are turned on, the process figures and requests in flight are
// registered, each configured coin gets its readiness probe (a chain-height operation of its own
// driver, so the probe's daemon call is counted like a client's), and the listener opens. Without
// BindAddr nothing of it runs and the hooks stay off.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/result.h"
#include "config/config.h"
#include "listener/httpserver.h"
#include "metrics/listener.h"

namespace service {

// The listener, serving (null when [metrics] BindAddr is empty); an error text for an address that
// cannot be bound. `server` must outlive the process's
// scrapes (it lives until the process ends).
common::Result<std::unique_ptr<metrics::MetricsListener>> startMetrics(const metricsinfo& settings,
                                                                       const std::vector<std::string>& coins,
                                                                       boost::asio::any_io_executor executor,
                                                                       const HttpServer& server);

}  // namespace service
