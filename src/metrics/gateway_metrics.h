// The gateway's own metric set: what the hooks (hooks.h) count, the per-coin daemon state that
// /readyz and the daemon gauges read, and their registration in the process's registry. Made
// once by start-up when [metrics] BindAddr is set; until then (and for good without it) the hooks
// find no instance and do nothing.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/cells.h"
#include "metrics/hooks.h"
#include "metrics/registry.h"
#include "template/routes.h"

namespace metrics {

// One configured coin's daemon as the calls to it have found it. Written by the calls' threads,
// read by scrapes and the readiness check.
// A steady-clock time as the nanoseconds the coin states keep.
inline int64_t steadyNs(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

struct CoinState {
  std::string name;
  std::atomic<int64_t> lastAnswerNs{-1};  // steady clock; -1: never answered
  std::atomic<bool> lastCallAnswered{false};
  std::atomic<int64_t> height{-1};      // -1: not known yet
  std::atomic<int64_t> heightAtNs{-1};  // steady clock of the last height read (to a millisecond)
};

class GatewayMetrics {
 public:
  struct Settings {
    std::vector<std::string> coins;  // the configured coin types
    std::chrono::nanoseconds readyMaxAge = std::chrono::seconds(30);
  };

  // Turns the metrics on for the process (once; later calls return the first instance).
  static GatewayMetrics& start(Settings settings, Registry& registry = metrics::registry());
  // The instance the hooks count into; nullptr while off.
  static GatewayMetrics* active() { return active_.load(std::memory_order_acquire); }

  // Index of a configured coin, from 1; 0 for anything else.
  int coinIndex(std::string_view coinType) const;
  CoinState& coin(int index) { return *coins_[index]; }
  const std::vector<std::unique_ptr<CoinState>>& coins() const { return coins_; }
  std::chrono::nanoseconds readyMaxAge() const { return settings_.readyMaxAge; }
  // Ready: its last call was answered, within the ready age.
  bool coinReady(const CoinState& c, Clock::time_point now) const;

  // The hooks' work.
  static int pathIndex(std::string_view path);
  void countRequest(int path, int coin, int errcode, std::chrono::nanoseconds took);
  void countDaemonCall(int coin, std::string_view method, Outcome outcome, std::chrono::nanoseconds took);
  void setAddressIndex(uint64_t index) { addressIndex_.store(static_cast<int64_t>(index), std::memory_order_relaxed); }
  void countTlsHandshakeFailure(TlsHandshakeFailure reason);
  // Shows every reason's failure counter from now on, at 0 until one is counted: for a listener
  // that speaks TLS, so that rates over them start from a sample. Without it, none is shown until
  // a failure is counted (a plain listener never has one).
  void showTlsHandshakeFailures();

  // The served paths, each at its place in the route table, then "other".
  static constexpr int kMaxPaths = static_cast<int>(tmpl::kRouteCount);
  static constexpr int kMaxCoins = 8;       // configured coins beyond this count as ""
  static constexpr int kMaxErrcodes = 100;  // errcodes 0..99, then "other"
  static constexpr int kMaxMethods = 48;    // daemon methods per coin, then "other"

 private:
  GatewayMetrics(Settings settings, Registry& registry);
  struct MethodSeries {
    std::string method;
    Counter* outcomes[4] = {};
    Histogram* duration = nullptr;
  };
  struct DaemonSeries {
    std::array<MethodSeries, kMaxMethods + 1> methods;
    std::atomic<int> count{0};
  };
  MethodSeries& methodSeries(int coin, std::string_view method);
  Counter* tlsHandshakeFailures(size_t reason);  // made the first time it is asked for
  void registerGauges();

  static std::atomic<GatewayMetrics*> active_;
  Settings settings_;
  Registry& registry_;
  std::vector<std::unique_ptr<CoinState>> coins_;  // [0] is the "" coin, never ready or counted
  std::mutex makeLock_;                            // making series the first time they are seen
  std::array<std::string, kMaxPaths + 1> pathNames_;
  std::atomic<Counter*> requests_[kMaxPaths + 1][kMaxCoins + 1][kMaxErrcodes + 1] = {};
  std::atomic<Histogram*> requestDurations_[kMaxPaths + 1][kMaxCoins + 1] = {};
  std::vector<std::unique_ptr<DaemonSeries>> daemon_;
  std::atomic<int64_t> addressIndex_{-1};  // -1: none handed out since start
  std::array<std::atomic<Counter*>, kTlsHandshakeFailureNames.size()> tlsHandshakeFailures_{};
};

// Request durations' bucket bounds (seconds): a chain height takes well under a millisecond on
// loopback, a send or a listing of a large wallet seconds, the front end gives up at 200 s.
inline constexpr double kRequestBuckets[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                             0.1,    0.25,  0.5,    1,     2.5,  10,    60};

}  // namespace metrics
