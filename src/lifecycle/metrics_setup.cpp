/*
 * Sets up the metrics side of start-up in one call that returns early when no bind address is
 * configured. Gauges are registered as callbacks that read the HTTP server when called, then the
 * address is bound. The coins' probes start last, on the executor the listener also uses, so a
 * failed bind leaves none running.
 */
#include "lifecycle/metrics_setup.h"

#include "metrics/gateway_metrics.h"
#include "metrics/process_figures.h"
#include "metrics/readiness.h"
#include "template/template.h"

namespace service {

namespace {

constexpr int64_t kDefaultReadyMaxAgeSeconds = 30;

// The coin's light daemon call: its chain height, asked through its own driver.
metrics::CoinProbe chainHeightProbe(const std::string& coin) {
  // The driver is looked up once and its pointer kept by the coroutine. A coin without a driver
  // gets a probe that ends without a call, and a reply's content is not examined.
  tmpl::Template* driver = tmpl::findDriver(coin);
  return {coin, [driver]() -> boost::asio::awaitable<void> {
            if (!driver) co_return;
            tmpl::Reply ignored = co_await driver->serve(tmpl::Operation::ChainHeight, common::json::Value::object());
            (void)ignored;
          }};
}

}  // namespace

common::Result<std::unique_ptr<metrics::MetricsListener>> startMetrics(const metricsinfo& settings,
                                                                       const std::vector<std::string>& coins,
                                                                       boost::asio::any_io_executor executor,
                                                                       const HttpServer& server) {
  if (settings.BindAddr.empty()) return nullptr;
  // Zero means unset: 0 becomes 30 seconds, while 5 stays 5.
  const int64_t age = settings.ReadyMaxAgeSeconds != 0 ? settings.ReadyMaxAgeSeconds : kDefaultReadyMaxAgeSeconds;
  metrics::GatewayMetrics& m = metrics::GatewayMetrics::start({coins, std::chrono::seconds(age)});
  metrics::Registry& registry = metrics::registry();
  registry.gaugeFunction("parvalink_requests_in_flight", "Requests read and not yet answered by the API listener.", {},
                         [&server] { return static_cast<double>(server.requestsInFlight()); });
  metrics::registerProcessFigures(registry);
  if (server.speaksTls()) {
    registry.gaugeFunction("parvalink_tls_handshakes_in_progress",
                           "TLS handshakes begun on the API listener and not yet finished.", {},
                           [&server] { return static_cast<double>(server.handshakesInProgress()); });
    m.showTlsHandshakeFailures();
  }

  auto listener = std::make_unique<metrics::MetricsListener>(executor, m);
  // On failure the listener is destroyed here unstarted, but the gauges registered above stay
  // registered.
  if (auto bound = listener->listen(settings.BindAddr); !bound) return common::fail(bound.error());
  listener->start();
  std::vector<metrics::CoinProbe> probes;
  for (const std::string& coin : coins) probes.push_back(chainHeightProbe(coin));
  metrics::startProbes(executor, m, std::move(probes));
  return listener;
}

}  // namespace service
