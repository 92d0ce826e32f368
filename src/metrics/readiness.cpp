#include "metrics/readiness.h"

#include <algorithm>
#include <cmath>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/json.h"
#include "net/log_on_exception.h"

namespace metrics {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

Readiness readiness(const GatewayMetrics& m, Clock::time_point now) {
  Readiness r{true, {}};
  const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  common::json::Value coins = common::json::Value::object();
  for (size_t i = 1; i < m.coins().size(); ++i) {
    const CoinState& c = *m.coins()[i];
    const bool up = m.coinReady(c, now);
    r.ready = r.ready && up;
    common::json::Value entry = common::json::Value::object();
    const int64_t height = c.height.load(std::memory_order_relaxed);
    entry.set("height", height < 0 ? common::json::Value() : common::json::Value(height));
    const int64_t last = c.lastAnswerNs.load(std::memory_order_relaxed);
    entry.set("lastAnswerSeconds",
              last < 0 ? common::json::Value() : common::json::Value(std::round((nowNs - last) / 1e6) / 1e3));
    entry.set("state", up ? "up" : "down");
    coins.set(c.name, std::move(entry));
  }
  common::json::Value doc = common::json::Value::object();
  doc.set("coins", std::move(coins));
  doc.set("ready", r.ready);
  r.body = common::json::write(doc).value_or("{}");
  return r;
}

std::chrono::nanoseconds probeInterval(std::chrono::nanoseconds readyMaxAge) {
  return std::clamp<std::chrono::nanoseconds>(readyMaxAge / 2, std::chrono::seconds(1), std::chrono::seconds(5));
}

namespace {

// The probe, given up at its limit. A given-up probe's awaits return errors rather than throw, as a
// worker's do, so that the call ends along its own failure path and closes its connection.
asio::awaitable<void> boundedProbe(const std::function<asio::awaitable<void>()>& probe,
                                   std::chrono::nanoseconds giveUp) {
  auto run = [&probe]() -> asio::awaitable<void> {
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await probe();
  };
  asio::steady_timer limit(co_await asio::this_coro::executor, giveUp);
  try {
    co_await (run() || limit.async_wait(asio::use_awaitable));
  } catch (const std::exception&) {
    // A probe that failed has been counted as a failed call already.
  }
}

asio::awaitable<void> probeLoop(GatewayMetrics& m, int coin, std::function<asio::awaitable<void>()> probe) {
  const std::chrono::nanoseconds interval = probeInterval(m.readyMaxAge());
  const std::chrono::nanoseconds giveUp = std::max<std::chrono::nanoseconds>(m.readyMaxAge(), std::chrono::seconds(1));
  asio::steady_timer pause(co_await asio::this_coro::executor);
  const CoinState& c = m.coin(coin);
  for (;;) {
    // Probed when the daemon has been quiet, and also when the chain height is as old although
    // other calls (the wallet poller's, say) keep the daemon answering: the height is what the
    // "tip not moving" alert watches.
    const int64_t last = c.lastAnswerNs.load(std::memory_order_relaxed);
    const int64_t heightAt = c.heightAtNs.load(std::memory_order_relaxed);
    const int64_t nowNs = steadyNs(Clock::now());
    const auto stale = [&](int64_t at) { return at < 0 || nowNs - at >= interval.count(); };
    if (stale(last) || stale(heightAt)) co_await boundedProbe(probe, giveUp);
    pause.expires_after(interval);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace

void startProbes(asio::any_io_executor executor, GatewayMetrics& m, std::vector<CoinProbe> probes) {
  for (CoinProbe& p : probes) {
    const int coin = m.coinIndex(p.coin);
    if (coin == 0) continue;
    asio::co_spawn(executor, probeLoop(m, coin, std::move(p.probe)), net::logOnException("readiness probe"));
  }
}

}  // namespace metrics
