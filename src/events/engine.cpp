/*
 * Builds and runs the events engine: chain followers, one per coin, and webhook senders, all
 * sharing one store. Engine::make opens the store, creates the webhooks, then the followers, whose
 * two callbacks pass events on to the webhooks and the counters, and registers the metrics last.
 * Engine::start queues the deliveries already pending before it launches the coroutines.
 * Engine::stop signals them to end without closing the store, which is left to the orderly-stop
 * hook.
 */
#include "events/engine.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "coin/driver.h"
#include "common/stop_hooks.h"
#include "common/toml_record.h"
#include "metrics/registry.h"
#include "template/template.h"

namespace events {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kKinds[] = {"deposit", "payout"};
constexpr std::string_view kStates[] = {"seen", "confirmed", "reverted"};

// The key of counts_, such as "LTC/deposit/seen". registerMetrics splits it at the first and last
// slash, so a coin or state name must not contain one.
std::string countKey(std::string_view coin, std::string_view kind, std::string_view state) {
  return std::string(coin) + "/" + std::string(kind) + "/" + std::string(state);
}

// std::unique drops only neighbouring equals, so the sort must come first: {6, 1, 6} becomes {1,
// 6}. The order also makes back() the highest threshold, which make relies on.
std::vector<int64_t> sortedUnique(std::vector<int64_t> v) {
  std::ranges::sort(v);
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

}  // namespace

bool listSinceBlockTakesIncludeRemoved(std::string_view coin) { return coin != "ZEC"; }

// Turns days into a number of blocks in make, which divides by it, so it must not be zero. Seven
// days are 4032 blocks at 150 seconds, 8064 at 75 and 1008 at 600.
int64_t blockSpacingSeconds(std::string_view coin) {
  if (coin == "LTC") return 150;
  if (coin == "ZEC") return 75;
  return 600;  // BTC, BCC
}

common::Result<std::unique_ptr<Engine>> Engine::make(EngineSettings settings,
                                                     const std::vector<asio::any_io_executor>& executors,
                                                     mlog::Logger& log) {
  std::unique_ptr<Engine> engine(new Engine());
  if (auto opened = engine->store_.open(settings.dbPath, settings.coins); !opened) {
    if (opened.error().damaged)
      return common::fail(
          kvstore::damagedRefusal("the events store " + settings.dbPath + " (DbPath in [events])", opened.error()));
    return common::fail("the events store " + settings.dbPath +
                        " (DbPath in [events]) does not open: " + opened.error().text);
  }
  Engine* self = engine.get();
  common::atOrderlyStop([self] { self->store_.close(); });
  // The first io thread also runs the acceptor, which hands every new connection out, and the
  // metrics listener: a follower's listing or a busy endpoint there would make both wait, so the
  // engine's coroutines go to the others while there are others.
  auto dealt = [&executors](size_t n) {
    // With three executors, n = 0, 1, 2 gives the second, the third, then the second again. The
    // list must not be empty.
    return executors.size() > 1 ? executors[1 + n % (executors.size() - 1)] : executors.front();
  };
  // Runs on from the webhooks to the followers, so the two together are spread evenly over the
  // executors.
  size_t next = 0;
  for (WebhookSettings& w : settings.webhooks) {
    if (w.coins.empty()) w.coins = settings.coins;
    w.keepDays = settings.keepDays;
    auto hook = Webhook::make(std::move(w), engine->store_, dealt(next), log);
    // `next` has not advanced yet, so adding one gives the failing endpoint's place in the file,
    // counted from 1.
    if (!hook) return common::fail("[[events.webhooks]] number " + std::to_string(next + 1) + ": " + hook.error());
    // Pushed in step with webhooks_: start pairs the two lists by index.
    engine->webhookExecutors_.push_back(dealt(next++));
    engine->webhooks_.push_back(std::move(*hook));
  }
  for (const std::string& coinType : settings.coins) {
    // The cast gives null both for a null pointer and for a driver of another type, so one check
    // covers both.
    auto* driver = dynamic_cast<coin::CoinDriver*>(tmpl::findDriver(coinType));
    if (!driver) return common::fail("Coins in [events] names " + coinType + ", which has no driver");
    FollowerSettings f;
    f.coin = coinType;
    f.thresholds = settings.thresholds.empty() ? std::vector<int64_t>{1} : settings.thresholds;
    // The coin's own file may ask for other thresholds.
    const std::string path(driver->table().tomlPath);
    auto file = common::TomlFile::load(path);
    // If the coin's file does not load, the main file's thresholds stand; if it loads with a bad
    // Confirmations list, make fails.
    if (file) {
      std::vector<int64_t> own;
      (*file)->root().table("events").integerList("Confirmations", own, {0, 1008});
      if (auto st = (*file)->status(); !st) return common::fail(path + ": " + st.error());
      if (!own.empty()) f.thresholds = own;
    }
    f.thresholds = sortedUnique(std::move(f.thresholds));
    f.poll = settings.poll;
    f.startHeight = settings.startHeight;
    f.keepDays = settings.keepDays;
    // Enough blocks for the kept days, but at least one more than the highest threshold. For BTC,
    // 7 days are 1008 blocks, so a threshold of 1008 raises this to 1009. It needs the sorted list
    // from above.
    f.keepBlocks =
        std::max<int64_t>(settings.keepDays * 86400 / blockSpacingSeconds(coinType), f.thresholds.back() + 1);
    f.watchOnly = driver->table().walletTraits.listSinceBlockWithWatchOnly;
    f.includeRemoved = listSinceBlockTakesIncludeRemoved(coinType);
    // Every webhook gets the event whatever its coin; the coins each one wants went into its own
    // settings. The list is complete by now, since the webhooks are made before the first
    // follower.
    auto deliveries = [self](const Event& e, kvstore::Batch& batch) {
      for (const auto& hook : self->webhooks_) hook->schedule(e, batch);
    };
    auto stored = [self](const std::vector<Event>& events) {
      self->counted(events);
      for (const auto& hook : self->webhooks_) hook->add(events);
    };
    engine->followers_.push_back(
        std::make_unique<Follower>(std::move(f), driver->rpcClient(), engine->store_, log, deliveries, stored));
    engine->followerExecutors_.push_back(dealt(next++));
    // All six counters of a coin exist from the start, at zero: counted skips unknown keys, and
    // registerMetrics exports only what is in the map.
    for (std::string_view kind : kKinds)
      for (std::string_view state : kStates) engine->counts_[countKey(coinType, kind, state)] = 0;
  }
  engine->registerMetrics();
  return engine;
}

Engine::~Engine() = default;

void Engine::counted(const std::vector<Event>& events) {
  // Looks up without inserting, so the map's shape stays fixed while followers on different
  // threads count; only the atomic values change.
  for (const Event& e : events)
    if (auto it = counts_.find(countKey(e.coin, e.record.kind, e.state)); it != counts_.end()) ++it->second;
}

void Engine::registerMetrics() {
  metrics::Registry& r = metrics::registry();
  for (auto& [key, count] : counts_) {
    // In "LTC/deposit/seen" a is 3 and b is 11, so the kind is the 7 characters from position 4.
    const size_t a = key.find('/'), b = key.rfind('/');
    // The callback keeps a reference into counts_, so the entry must stay in place for as long as
    // the metric may be read.
    r.counterFunction(
        "parvalink_events_total", "Events stored by the chain follower, by coin, kind and state.",
        {{"coin", key.substr(0, a)}, {"kind", key.substr(a + 1, b - a - 1)}, {"state", key.substr(b + 1)}},
        [&count] { return double(count.load()); });
  }
  for (const auto& f : followers_) {
    Follower* follower = f.get();
    r.gaugeFunction("parvalink_events_follower_height", "The last block the chain follower has processed.",
                    {{"coin", follower->coinType()}}, [follower] { return double(follower->height()); });
  }
  for (const auto& h : webhooks_) {
    Webhook* hook = h.get();
    const std::string endpoint = hook->endpointKey();
    auto outcome = [&](std::string_view name, const std::atomic<uint64_t>& n) {
      r.counterFunction("parvalink_webhook_deliveries_total", "Webhook delivery attempts, by endpoint and outcome.",
                        {{"endpoint", endpoint}, {"outcome", std::string(name)}}, [&n] { return double(n.load()); });
    };
    outcome("delivered", hook->counts().delivered);
    outcome("retried", hook->counts().retried);
    outcome("given_up", hook->counts().givenUp);
    r.gaugeFunction("parvalink_webhook_deliveries_pending", "Webhook deliveries not yet made, by endpoint.",
                    {{"endpoint", endpoint}}, [hook] { return double(hook->pending()); });
    r.gaugeFunction("parvalink_webhook_oldest_pending_age_seconds",
                    "Age of the event of the oldest delivery not yet made, by endpoint (0: none pending).",
                    {{"endpoint", endpoint}}, [hook] {
                      const int64_t oldest = hook->oldestPending();
                      // An event time ahead of the clock, for instance after the clock was set
                      // back, reads as age 0 and not as a negative one.
                      return oldest == 0 ? 0.0 : double(std::max<int64_t>(0, std::time(nullptr) - oldest));
                    });
  }
}

void Engine::start() {
  // All webhooks load before any coroutine is launched, so no follower can add new events to one
  // that has not yet loaded its backlog.
  for (const auto& hook : webhooks_) hook->loadPending();
  for (size_t i = 0; i < webhooks_.size(); ++i)
    asio::co_spawn(webhookExecutors_[i], webhooks_[i]->run(), asio::detached);
  // The coroutines are detached and the callback holds `this`, so the engine must outlive them.
  for (size_t i = 0; i < followers_.size(); ++i)
    asio::co_spawn(followerExecutors_[i], followers_[i]->run([this] { return stopping_.load(); }), asio::detached);
}

void Engine::stop() {
  // Set before the signals are closed, so a follower that wakes because of that finds the flag
  // already true.
  stopping_.store(true);
  for (const auto& hook : webhooks_) hook->stop();
  store_.closeSignals();
}

// Adds up the webhooks one after another, so while attempts start and end the sum is not a
// snapshot of a single moment.
size_t Engine::deliveriesInFlight() const {
  size_t n = 0;
  for (const auto& hook : webhooks_) n += hook->inFlight();
  return n;
}

}  // namespace events
