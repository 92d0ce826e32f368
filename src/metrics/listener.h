// The metrics listener: a second, small HTTP/1.1 listener, on its own address, that serves only
//   GET /healthz   200 "ok": the process is serving
//   GET /readyz    200 or 503 with each coin's daemon state (readiness.h)
//   GET /metrics   the registry in the text exposition format
// and 404 for every other method and path, so that nothing of the signed API is reachable here.
// Nothing here is signed: its address must stay private (loopback, or a monitoring network).
//
// It holds little: at most kMaxConnections at once, a request header of at most 8 KiB and no
// body. A connection that sends nothing for 10 s is closed, and one whose header has begun must
// finish it within 5 s. A connection beyond the cap closes the one that has waited longest for
// its request (silent or dripping), so strangers holding connections cannot keep a scraper out;
// only when every connection is being answered is the new one closed at once. It runs on one
// executor (the first io thread); a scrape costs tens of microseconds there.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "common/result.h"
#include "metrics/gateway_metrics.h"
#include "metrics/registry.h"

namespace metrics {

class MetricsListener {
 public:
  static constexpr size_t kMaxConnections = 16;

  MetricsListener(boost::asio::any_io_executor executor, GatewayMetrics& metrics,
                  Registry& registry = metrics::registry());
  ~MetricsListener();

  // Binds "host:port" as the API listener reads its address (net/listen.h). The error text on
  // failure ("listen tcp 127.0.0.1:9180: Address already in use").
  common::Result<void> listen(const std::string& bindAddr);
  unsigned short port() const;
  // Accepts and serves for the life of the process.
  void start();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace metrics
