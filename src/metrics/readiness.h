// /readyz and the light probe behind it. A coin is up when its daemon answered the last call
// made to it, within [metrics] ReadyMaxAgeSeconds; the gateway is ready when every configured
// coin is up. Calls that clients cause keep this fresh; when a coin's daemon has not answered
// for a probe interval (half the ready age, from 1 s to 5 s), a probe asks it for its block count,
// so a quiet gateway still notices a daemon gone (and back) within seconds, and a busy one makes
// no extra calls. One probe per coin at a time; a probe unanswered within the ready age is given
// up (its connection closed).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "metrics/gateway_metrics.h"

namespace metrics {

struct Readiness {
  bool ready = false;
  // {"coins":{"LTC":{"height":N|null,"lastAnswerSeconds":S|null,"state":"up"|"down"}},"ready":true|false}
  std::string body;
};
Readiness readiness(const GatewayMetrics& m, Clock::time_point now);

std::chrono::nanoseconds probeInterval(std::chrono::nanoseconds readyMaxAge);

// A coin's probe: one light daemon call through the coin's own client, so that its outcome is
// counted like any other call.
struct CoinProbe {
  std::string coin;
  std::function<boost::asio::awaitable<void>()> probe;
};
// Starts one probe loop per coin on `executor`; they run for the life of the process.
void startProbes(boost::asio::any_io_executor executor, GatewayMetrics& m, std::vector<CoinProbe> probes);

}  // namespace metrics
