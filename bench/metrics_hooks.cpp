// The metrics hooks' own cost, apart from the machine's noise: one chain-height request's hooks
// (the front end's meter, one daemon call) a million times, on 1 thread and on 15 at once, with
// the metrics off and on. Prints "hooks <off|on> <threads> <ns per request>" lines.
//
//   bench/metrics_hooks        the hooks with the metrics off
//   bench/metrics_hooks on     with them on (LTC and BTC configured)
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.h"
#include "metrics/gateway_metrics.h"
#include "metrics/hooks.h"

int main(int argc, char** argv) {
  const bool on = argc > 1 && std::string_view(argv[1]) == "on";
  if (on) metrics::GatewayMetrics::start({{"LTC", "BTC"}, std::chrono::seconds(30)});
  const auto request = common::json::parse(R"({"cointype":"LTC","timestamp":"1","signature":"x"})");
  constexpr int kRequests = 1000000;
  auto requests = [&] {
    for (int i = 0; i < kRequests; ++i) {
      metrics::RequestMeter meter("/parvalink/blockchain/height");
      meter.coin(*request);
      // The RPC client times its calls whether the metrics are on or not: a fixed duration here.
      metrics::daemonCallEnded("LTC", "getblockcount", metrics::Outcome::Success, 0, std::chrono::microseconds(250));
      metrics::chainHeightRead("LTC", 123);
      meter.answered(0);
    }
  };
  for (int threads : {1, 15}) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) running.emplace_back(requests);
    for (auto& t : running) t.join();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    std::printf("hooks %s %d %.0f\n", on ? "on" : "off", threads, took.count() / kRequests);
  }
}
