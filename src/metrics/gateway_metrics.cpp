/*
 * Keeps the gateway's request, daemon-call and TLS-failure series, and the per-coin state behind
 * the daemon gauges. start builds the one instance and publishes it through active_; after that
 * the count methods may run on several threads at once. They look for their series in atomic
 * pointers or a published list, take makeLock_ only when it isn't found there, then add to a
 * counter or histogram. Daemon calls also update the coin's CoinState, which coinReady and the
 * gauge callbacks read without a lock.
 */
#include "metrics/gateway_metrics.h"

#include <cmath>

namespace metrics {

namespace {

// Daemon calls: a getblockcount on loopback takes a fraction of a millisecond, a rescan or a
// listing of a large wallet minutes.
constexpr double kDaemonBuckets[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 5, 30, 120};

constexpr std::string_view kRequestsHelp =
    "Requests answered by the API listener, by path, coin type and reply errcode.";
constexpr std::string_view kDurationHelp = "Time from a request reaching the front end to its reply, in seconds.";
constexpr std::string_view kCallsHelp = "Daemon JSON-RPC calls by coin, method and outcome.";
constexpr std::string_view kCallDurationHelp = "Time of daemon JSON-RPC calls, in seconds.";
constexpr std::string_view kTlsFailuresHelp = "TLS handshakes on the API listener that did not finish, by reason.";

}  // namespace

std::atomic<GatewayMetrics*> GatewayMetrics::active_{nullptr};

GatewayMetrics& GatewayMetrics::start(Settings settings, Registry& registry) {
  static std::once_flag once;
  static GatewayMetrics* made = nullptr;
  // active_ is set only after the constructor has returned, with a release store that pairs with
  // the acquire in active(), so a hook that sees the pointer also sees finished coins, path names
  // and gauges. Settings passed by later calls are ignored.
  std::call_once(once, [&] {
    made = new GatewayMetrics(std::move(settings), registry);  // lives for the process: hooks may run until _exit
    active_.store(made, std::memory_order_release);
  });
  return *made;
}

GatewayMetrics::GatewayMetrics(Settings settings, Registry& registry)
    : settings_(std::move(settings)), registry_(registry) {
  // Slot 0 stands for an empty or unknown coin type. The list is complete before registerGauges
  // and doesn't change afterwards, so other methods read it without a lock.
  coins_.push_back(std::make_unique<CoinState>());
  // A coin type already listed is skipped. The size includes slot 0: at 8 the eighth coin still
  // goes in, at 9 no more do, which fits the kMaxCoins + 1 places of requests_.
  for (const std::string& c : settings_.coins)
    if (coins_.size() <= kMaxCoins && coinIndex(c) == 0) {
      coins_.push_back(std::make_unique<CoinState>());
      coins_.back()->name = c;
    }
  // Runs parallel to coins_, so one index serves both. The elements are held by pointer because
  // atomics can't be moved when a vector grows.
  for (size_t i = 0; i < coins_.size(); ++i) daemon_.push_back(std::make_unique<DaemonSeries>());
  for (const tmpl::Route& route : tmpl::kRoutes) pathNames_[tmpl::routeIndex(route)] = std::string(route.path);
  pathNames_[kMaxPaths] = "other";
  registerGauges();
}

int GatewayMetrics::coinIndex(std::string_view coinType) const {
  if (coinType.empty()) return 0;
  for (size_t i = 1; i < coins_.size(); ++i)
    if (coins_[i]->name == coinType) return static_cast<int>(i);
  return 0;
}

// Silence ends readiness as well as failure: with a ready age of 30 s, an answer 29 s old counts
// and one 31 s old doesn't. A transport failure ends it at once, however recent the last answer.
bool GatewayMetrics::coinReady(const CoinState& c, Clock::time_point now) const {
  const int64_t last = c.lastAnswerNs.load(std::memory_order_relaxed);
  return last >= 0 && c.lastCallAnswered.load(std::memory_order_relaxed) &&
         steadyNs(now) - last <= settings_.readyMaxAge.count();
}

int GatewayMetrics::pathIndex(std::string_view path) {
  const tmpl::Route* route = tmpl::findRoute(path);
  return route ? static_cast<int>(tmpl::routeIndex(*route)) : kMaxPaths;
}

// path and coin index the arrays unchecked, so they must come from pathIndex and coinIndex.
// errcode may be any number: -5 and 250 both count as "other".
void GatewayMetrics::countRequest(int path, int coin, int errcode, std::chrono::nanoseconds took) {
  if (errcode < 0 || errcode > kMaxErrcodes) errcode = kMaxErrcodes;
  std::atomic<Counter*>& slot = requests_[path][coin][errcode];
  // Pairs with the release store below: a thread that finds the pointer also sees the finished
  // counter. The label strings are built only while the slot is empty.
  Counter* counter = slot.load(std::memory_order_acquire);
  if (!counter) {
    std::lock_guard guard(makeLock_);
    std::string code = errcode == kMaxErrcodes ? "other" : std::to_string(errcode);
    counter = registry_.counter("parvalink_requests_total", kRequestsHelp,
                                {{"path", pathNames_[path]}, {"coin", coins_[coin]->name}, {"errcode", code}});
    slot.store(counter, std::memory_order_release);
  }
  counter->add();
  std::atomic<Histogram*>& hslot = requestDurations_[path][coin];
  Histogram* histogram = hslot.load(std::memory_order_acquire);
  if (!histogram) {
    std::lock_guard guard(makeLock_);
    histogram = registry_.histogram("parvalink_request_duration_seconds", kDurationHelp, kRequestBuckets,
                                    {{"path", pathNames_[path]}, {"coin", coins_[coin]->name}});
    hslot.store(histogram, std::memory_order_release);
  }
  histogram->observe(took);
}

GatewayMetrics::MethodSeries& GatewayMetrics::methodSeries(int coin, std::string_view method) {
  DaemonSeries& d = *daemon_[coin];
  // Entries below count are filled before count is raised and not altered after, so this scan
  // needs no lock.
  int known = d.count.load(std::memory_order_acquire);
  for (int i = 0; i < known; ++i)
    if (d.methods[i].method == method) return d.methods[i];
  std::lock_guard guard(makeLock_);
  // Another thread may have added the method between the scan and the lock; without this second
  // look it would get two entries.
  known = d.count.load(std::memory_order_relaxed);
  for (int i = 0; i < known; ++i)
    if (d.methods[i].method == method) return d.methods[i];
  const bool room = known < kMaxMethods;
  // Once 48 methods are known, further ones share entry 48. count never covers it, so the scans
  // miss it and its calls take the lock each time; the duration check fills it just once.
  MethodSeries& m = d.methods[room ? known : kMaxMethods];
  if (!m.duration) {
    m.method = room ? std::string(method) : "other";
    const std::string& coinName = coins_[coin]->name;
    for (size_t o = 0; o < kOutcomeNames.size(); ++o)
      m.outcomes[o] =
          registry_.counter("parvalink_daemon_calls_total", kCallsHelp,
                            {{"coin", coinName}, {"method", m.method}, {"outcome", std::string(kOutcomeNames[o])}});
    m.duration = registry_.histogram("parvalink_daemon_call_duration_seconds", kCallDurationHelp, kDaemonBuckets,
                                     {{"coin", coinName}, {"method", m.method}});
  }
  if (room) d.count.store(known + 1, std::memory_order_release);
  return m;
}

void GatewayMetrics::countDaemonCall(int coin, std::string_view method, Outcome outcome,
                                     std::chrono::nanoseconds took) {
  MethodSeries& m = methodSeries(coin, method);
  // The outcome's number picks the counter, so Outcome and kOutcomeNames must keep the same order.
  m.outcomes[static_cast<int>(outcome)]->add();
  // A retried attempt is counted by outcome only; it touches neither the durations nor the coin's
  // state.
  if (outcome != Outcome::Retried) m.duration->observe(took);
  if (outcome == Outcome::Retried || coin == 0) return;
  // Every io thread calls every coin's daemon: the coin's state is written only when it changes
  // (the last answer's time at most once a millisecond), so under load its cache line stays
  // shared between the threads' caches rather than bouncing on each call.
  CoinState& c = *coins_[coin];
  const bool answered = outcome != Outcome::TransportFailure;
  if (c.lastCallAnswered.load(std::memory_order_relaxed) != answered)
    c.lastCallAnswered.store(answered, std::memory_order_relaxed);
  // A failure leaves the last answer's time alone, so the age gauge keeps growing through an
  // outage.
  if (!answered) return;
  const int64_t now = steadyNs(Clock::now());
  if (now - c.lastAnswerNs.load(std::memory_order_relaxed) >= 1'000'000)
    c.lastAnswerNs.store(now, std::memory_order_relaxed);
}

Counter* GatewayMetrics::tlsHandshakeFailures(size_t reason) {
  std::atomic<Counter*>& slot = tlsHandshakeFailures_[reason];
  if (Counter* counter = slot.load(std::memory_order_acquire)) return counter;
  std::lock_guard guard(makeLock_);
  // The lock already orders this read after another thread's store, so relaxed is enough.
  Counter* counter = slot.load(std::memory_order_relaxed);
  if (!counter) {
    counter = registry_.counter("parvalink_tls_handshake_failures_total", kTlsFailuresHelp,
                                {{"reason", std::string(kTlsHandshakeFailureNames[reason])}});
    slot.store(counter, std::memory_order_release);
  }
  return counter;
}

void GatewayMetrics::countTlsHandshakeFailure(TlsHandshakeFailure reason) {
  tlsHandshakeFailures(static_cast<size_t>(reason))->add();
}

void GatewayMetrics::showTlsHandshakeFailures() {
  // Asking for a counter is what creates it, so the returned pointer isn't needed.
  for (size_t i = 0; i < kTlsHandshakeFailureNames.size(); ++i) tlsHandshakeFailures(i);
}

void GatewayMetrics::registerGauges() {
  for (size_t i = 1; i < coins_.size(); ++i) {
    // The callbacks may keep this raw pointer: each CoinState has its own allocation, and the
    // instance is never destroyed.
    const CoinState* c = coins_[i].get();
    Labels coin{{"coin", c->name}};
    registry_.gaugeFunction("parvalink_daemon_up",
                            "1 when the coin's daemon answered its last call within the ready age, else 0.", coin,
                            [this, c] { return coinReady(*c, Clock::now()) ? 1.0 : 0.0; });
    registry_.gaugeFunction("parvalink_chain_height", "The coin's chain height as its daemon last reported it.", coin,
                            [c] {
                              int64_t h = c->height.load(std::memory_order_relaxed);
                              // NaN marks a height not known yet, which 0 would show as a real
                              // chain height.
                              return h < 0 ? std::nan("") : static_cast<double>(h);
                            });
    registry_.gaugeFunction("parvalink_daemon_last_answer_age_seconds",
                            "Seconds since the coin's daemon last answered a call.", coin, [c] {
                              int64_t last = c->lastAnswerNs.load(std::memory_order_relaxed);
                              if (last < 0) return std::nan("");
                              return static_cast<double>(steadyNs(Clock::now()) - last) / 1e9;
                            });
  }
  if (coinIndex("BTC") != 0)
    registry_.gaugeFunction(
        "parvalink_btc_address_index",
        "The last Bitcoin receive-address index handed out since start (the range ends at 2147483647).", {}, [this] {
          int64_t index = addressIndex_.load(std::memory_order_relaxed);
          // Index 0 is a valid value, so only the initial -1 shows as NaN.
          return index < 0 ? std::nan("") : static_cast<double>(index);
        });
}

}  // namespace metrics
