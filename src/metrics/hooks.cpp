/*
 * Turns events reported by the rest of the gateway into updates of the active GatewayMetrics,
 * fetched anew at each call; with none active the event is dropped. A RequestMeter is built first,
 * then may be told the coin, then the errcode, and its path index doubles as the switch that lets
 * those later steps run.
 */
#include "metrics/hooks.h"

#include "metrics/gateway_metrics.h"

namespace metrics {

RequestMeter::RequestMeter(std::string_view path) {
  GatewayMetrics* m = GatewayMetrics::active();
  if (!m) return;
  began_ = Clock::now();
  // path_ stays -1 when the constructor returned early, which is why coin() and answered() use
  // active() with no null test of their own.
  path_ = m->pathIndex(path);
}

void RequestMeter::coin(const common::json::Value& request) {
  if (path_ < 0) return;
  const common::json::Value* type = request.find("cointype");
  coin_ = type && type->isString() ? GatewayMetrics::active()->coinIndex(type->text()) : 0;
}

void RequestMeter::answered(int errcode) {
  if (path_ < 0) return;
  GatewayMetrics::active()->countRequest(path_, coin_, errcode, Clock::now() - began_);
  path_ = -1;  // counted once
}

void daemonCallEnded(std::string_view coin, std::string_view method, Outcome outcome, int retries,
                     Clock::duration took) {
  GatewayMetrics* m = GatewayMetrics::active();
  if (!m) return;
  const int index = m->coinIndex(coin);
  // Retries carry an empty duration and took goes in once, with the final outcome: retries = 2 and
  // Success make three counts, two Retried and one Success.
  for (int i = 0; i < retries; ++i) m->countDaemonCall(index, method, Outcome::Retried, {});
  m->countDaemonCall(index, method, outcome, took);
}

void chainHeightRead(std::string_view coin, int64_t height) {
  GatewayMetrics* m = GatewayMetrics::active();
  if (!m) return;
  const int index = m->coinIndex(coin);
  // Index 0 is shared by coins that are not configured, so it has no height of its own; a negative
  // height would read as unknown in readiness().
  if (index == 0 || height < 0) return;
  CoinState& state = m->coin(index);
  if (state.height.load(std::memory_order_relaxed) != height) state.height.store(height, std::memory_order_relaxed);
  // Stamped at most once a millisecond, as the last answer is, so that busy io threads do not
  // pass the line between them on every call.
  const int64_t now = steadyNs(Clock::now());
  if (now - state.heightAtNs.load(std::memory_order_relaxed) >= 1'000'000)
    state.heightAtNs.store(now, std::memory_order_relaxed);
}

void addressIndexUsed(uint64_t index) {
  if (GatewayMetrics* m = GatewayMetrics::active()) m->setAddressIndex(index);
}

void tlsHandshakeFailed(TlsHandshakeFailure reason) {
  if (GatewayMetrics* m = GatewayMetrics::active()) m->countTlsHandshakeFailure(reason);
}

}  // namespace metrics
