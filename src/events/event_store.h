// The events store: one LevelDB directory ([events] DbPath) holding, per followed coin, the
// follower's place in the chain, the wallet records it has reported, the events with their seq
// counter, and per webhook the deliveries still to make with their schedule. Keys:
//
//   t/<coin>                           last block processed: "<height> <hash>"
//   q/<coin>                           last seq given out
//   b/<coin>/<height, 12 digits>       hash of a recent main-chain block, for finding a fork point
//   r/<coin>/<txid>:<vout>:<category>  a reported wallet record (RecordState as JSON)
//   e/<coin>/<seq, 20 digits>          "<Unix seconds stored> <event JSON>"
//   d/<endpoint>/<coin>/<seq, 20 d.>   a pending delivery: "<attempts> <due Unix ms> <created Unix s>"
//
// A poll's results go in one synced batch (events, records, seq, blocks, tip, deliveries), so a
// crash leaves either all of them or none: after a restart the follower polls again from the
// same block and gives the same happenings the same seqs again, never a gap and never one
// happening under two ids.
//
// Threading: each coin's keys are written by its follower only, each endpoint's deliveries by its
// webhook only; reads come from any thread (LevelDB's own guarantees, kvstore/kvstore.h). The
// follower's batches and the deliveries' outcomes are written on the store's writer thread
// (commit()): a synced write holds the disk for milliseconds, and on an io thread it would hold
// every connection that thread serves, other coins' requests among them. The batches waiting when
// the writer comes free go to disk as one synced write, so an endpoint's attempts in flight share
// one flush rather than queueing for one each. Every call holds a shared gate that close() takes
// whole, so the orderly stop never closes the store under a write still running.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "events/event.h"
#include "events/event_signal.h"
#include "kvstore/kvstore.h"
#include "net/grouping_thread.h"

namespace events {

struct ChainPoint {
  int64_t height = -1;
  std::string hash;
};

// What the follower keeps of one wallet record it has reported.
struct RecordState {
  RecordFacts facts;
  int64_t threshold = -1;  // the highest threshold reported; -1 none (or reverted since)
  int64_t height = -1;     // the block it is in; -1 unconfirmed
  std::string blockhash;
  int64_t firstSeen = 0;  // Unix seconds
};

// One delivery still to make of one event to one endpoint.
struct PendingDelivery {
  std::string coin;
  uint64_t seq = 0;
  int attempts = 0;
  int64_t dueMs = 0;    // Unix milliseconds of the next attempt
  int64_t created = 0;  // Unix seconds the event was stored
};

// A coin's state as the follower resumes it.
struct CoinResume {
  std::optional<ChainPoint> tip;
  uint64_t lastSeq = 0;
  std::map<int64_t, std::string> blocks;       // height -> hash
  std::map<std::string, RecordState> records;  // r/ key suffix -> state
};

// The pull path's page: the events with seq > after, oldest first.
struct EventPage {
  std::vector<std::string> events;  // JSON texts
  uint64_t oldestKept = 0;          // the lowest seq still stored; 0: none stored
  uint64_t lastSeq = 0;             // the last seq given out
  uint64_t lastReturned = 0;        // the seq of the page's last event; 0: the page is empty
};

namespace keys {
std::string tip(std::string_view coin);
std::string seq(std::string_view coin);
std::string block(std::string_view coin, int64_t height);
std::string record(std::string_view coin, std::string_view recordKey);
std::string event(std::string_view coin, uint64_t seq);
std::string delivery(std::string_view endpoint, std::string_view coin, uint64_t seq);
}  // namespace keys

std::string encodeRecord(const RecordState& r);
common::Result<RecordState> decodeRecord(std::string_view text);
std::string encodeDelivery(const PendingDelivery& d);

class EventStore {
 public:
  // Opens (creating) the directory. `coins`: the followed coins, one signal each.
  common::Result<void, kvstore::OpenFailure> open(const std::string& dir, const std::vector<std::string>& coins);
  // Waits for the calls under way (a follower's batch, a delivery's outcome) and closes the
  // store; later calls fail with "store is not open".
  void close();

  common::Result<CoinResume> resume(std::string_view coin);
  common::Result<std::vector<PendingDelivery>> pendingDeliveries(std::string_view endpoint);

  // Applies `batch` (synced) on the calling thread.
  common::Result<void> write(const kvstore::Batch& batch);
  // Applies `batch` (synced) on the writer thread, in one write with the batches handed over
  // meanwhile (all of them or none, each one whole), and resumes the caller on its own executor
  // once it is on disk.
  boost::asio::awaitable<common::Result<void>> commit(kvstore::Batch batch);
  // Wakes the waiters of `coin` once its events up to `lastSeq` are stored.
  void published(std::string_view coin, uint64_t lastSeq);

  // The stored JSON of one event; empty when it is not (or no longer) stored.
  common::Result<std::string> eventText(std::string_view coin, uint64_t seq);
  // At most `limit` events of `coin` with seq > `after`, oldest first.
  common::Result<EventPage> eventsAfter(std::string_view coin, uint64_t after, size_t limit);
  // The coin's signal (nullptr for a coin not followed).
  EventSignal* signal(std::string_view coin);
  // Closes every coin's signal (EventSignal::close), at the orderly stop's beginning.
  void closeSignals();

  // The removals of the coin's events stored before `beforeSecs` (Unix seconds), oldest first, at
  // most 10,000 at a time.
  common::Result<kvstore::Batch> pruning(std::string_view coin, int64_t beforeSecs);
  // Removes them at once; how many went.
  common::Result<size_t> pruneEvents(std::string_view coin, int64_t beforeSecs);

 private:
  using Writer = net::GroupingThread<kvstore::Batch, common::Result<void>>;
  common::Result<std::string> valueOf(std::string_view key);
  common::Result<void> writeGroup(std::vector<kvstore::Batch>& batches);

  std::shared_mutex gate_;
  kvstore::KvStore kv_;
  std::map<std::string, std::unique_ptr<EventSignal>, std::less<>> signals_;
  std::unique_ptr<Writer> writer_;  // made by open()
};

}  // namespace events
