// The chain follower of one coin: a coroutine on an io thread that polls the coin's daemon through
// the coin's own RPC client (its pool and reply limits), turns what changed in the wallet into
// events, and stores each poll's events and state in one synced batch (event_store.h).
//
// A poll when nothing changed is one listsinceblock from the last block processed: its lastblock
// is still that block. Otherwise the follower reads the chain height, walks back through the block
// hashes it recorded until one is still the daemon's (the fork point), reverts what it reported
// above it, reads the new blocks' hashes and, when the fork point is below the last block
// processed or the first listing ended below the height read, lists the wallet again since the
// fork point. A fork below everything recorded is one ERROR line naming the heights; the follower
// then takes the daemon's view from the lowest height it knew. A poll that fails part-way leaves
// the follower as it was before it: the next one starts from the same state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "coin/rpc_client.h"
#include "events/event_store.h"
#include "mlog/mlog.h"

namespace events {

struct FollowerSettings {
  std::string coin;
  std::vector<int64_t> thresholds;  // sorted, unique; 0: "seen" in the mempool
  std::chrono::milliseconds poll{1000};
  std::optional<int64_t> startHeight;  // the first start's block; none: the daemon's tip
  int64_t keepDays = 7;
  int64_t keepBlocks = 4032;   // block hashes kept for finding a fork point
  bool watchOnly = false;      // listsinceblock's include_watchonly
  bool includeRemoved = true;  // whether the daemon's listsinceblock takes include_removed
};

// Called with each stored batch's events, after they are on disk: the deliveries to schedule.
using EventsStored = std::function<void(const std::vector<Event>&)>;

// What the follower adds to a poll's batch for each new event: the endpoints' pending deliveries.
using DeliveriesFor = std::function<void(const Event&, kvstore::Batch&)>;

class Follower {
 public:
  Follower(FollowerSettings settings, coin::RpcClient& rpc, EventStore& store, mlog::Logger& log,
           DeliveriesFor deliveries, EventsStored stored);

  // Polls until `stopping` says so; a failed poll is logged (once per run of failures) and tried
  // again at the next tick.
  boost::asio::awaitable<void> run(std::function<bool()> stopping);

  // One poll; the failure's text when the daemon or the store failed (nothing is stored or changed
  // then).
  boost::asio::awaitable<common::Result<void>> pollOnce();

  const std::string& coinType() const { return settings_.coin; }
  // Read by the metrics' scrape on another thread.
  int64_t height() const { return height_.load(); }
  uint64_t lastSeq() const { return lastSeq_; }

 private:
  struct Listing;
  struct Poll;
  // A daemon call that failed: its text, and the daemon's error code when it answered with one.
  struct CallFailure {
    std::string text;
    std::optional<int64_t> code;
  };
  boost::asio::awaitable<common::Result<common::json::Value, CallFailure>> ask(std::string method,
                                                                               common::json::Value params);
  boost::asio::awaitable<common::Result<common::json::Value>> call(std::string method, common::json::Value params);
  boost::asio::awaitable<common::Result<Listing>> listSince(const std::string& hash);
  boost::asio::awaitable<common::Result<std::string>> blockHash(int64_t height);
  boost::asio::awaitable<common::Result<void>> firstStart();
  void emit(Poll& poll, RecordState& r, std::string state, int64_t confirmations, std::string replacedby = {});
  void revert(Poll& poll, const std::string& key, RecordState& r, std::string replacedby = {});
  boost::asio::awaitable<common::Result<void>> commit(Poll& poll);
  void prune(Poll& poll, int64_t now);

  FollowerSettings settings_;
  coin::RpcClient& rpc_;
  EventStore& store_;
  mlog::Logger& log_;
  DeliveriesFor deliveries_;
  EventsStored stored_;
  bool resumed_ = false;
  std::optional<ChainPoint> tip_;
  uint64_t lastSeq_ = 0;
  std::map<int64_t, std::string> blocks_;
  std::map<std::string, RecordState> records_;
  int64_t lastPrune_ = 0;
  std::atomic<int64_t> height_{-1};
};

}  // namespace events
