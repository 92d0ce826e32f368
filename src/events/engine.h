// The events engine as start-up builds it from [events]: the store, one follower per followed
// coin and one webhook per [[events.webhooks]] endpoint, each a coroutine on one of the gateway's
// io threads (the coins and endpoints dealt out in turn over all but the first, the acceptor's,
// when there is more than one), and their metrics series. Nothing of it exists without [events].
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/result.h"
#include "events/event_store.h"
#include "events/follower.h"
#include "events/webhook.h"
#include "mlog/mlog.h"

namespace events {

struct EngineSettings {
  std::string dbPath;
  std::vector<std::string> coins;
  std::vector<int64_t> thresholds;  // empty: [1]
  std::chrono::milliseconds poll{1000};
  std::optional<int64_t> startHeight;
  int64_t keepDays = 7;
  std::vector<WebhookSettings> webhooks;
};

// Seconds between blocks by coin, for how many block hashes KeepDays asks to keep.
int64_t blockSpacingSeconds(std::string_view coin);
// zcashd's listsinceblock takes three parameters; the others' a fourth, include_removed.
bool listSinceBlockTakesIncludeRemoved(std::string_view coin);

class Engine {
 public:
  // Opens the store and builds the followers (each coin's driver must be set up already: the
  // follower uses its RPC client) and webhooks. A coin file's [events] Confirmations replaces the
  // thresholds for its coin. Fails with a text naming what is wrong.
  static common::Result<std::unique_ptr<Engine>> make(EngineSettings settings,
                                                      const std::vector<boost::asio::any_io_executor>& executors,
                                                      mlog::Logger& log);
  ~Engine();

  // Starts the coroutines.
  void start();
  // The orderly stop's beginning: no poll and no delivery attempt starts from now on.
  void stop();
  // Delivery attempts under way, for the orderly stop's wait.
  size_t deliveriesInFlight() const;

  EventStore& store() { return store_; }
  const std::vector<std::unique_ptr<Webhook>>& webhooks() const { return webhooks_; }

 private:
  Engine() = default;
  void registerMetrics();
  void counted(const std::vector<Event>& events);

  EventStore store_;
  std::vector<std::unique_ptr<Follower>> followers_;
  std::vector<std::unique_ptr<Webhook>> webhooks_;
  std::vector<boost::asio::any_io_executor> followerExecutors_, webhookExecutors_;
  std::atomic<bool> stopping_{false};
  // Events stored, by coin, kind and state.
  std::map<std::string, std::atomic<uint64_t>> counts_;
};

}  // namespace events
