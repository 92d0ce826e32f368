#include "events/follower.h"

#include <algorithm>
#include <ctime>
#include <set>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "coin/rpc_error_codes.h"
#include "common/json.h"
#include "sends/request_id.h"

namespace events {

namespace asio = boost::asio;
using common::json::Value;

namespace {

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::string member(const Value& doc, std::string_view key) {
  const Value* v = doc.find(key);
  return v && (v->isString() || v->isNumber()) ? v->text() : std::string();
}

std::optional<int64_t> integer(const Value& doc, std::string_view key) {
  const Value* v = doc.find(key);
  if (!v || !v->isNumber()) return std::nullopt;
  try {
    return std::stoll(v->text());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The kinds of wallet records reported; the others (mining rewards, MWEB pegs) are not.
std::string_view kindOf(std::string_view category) {
  if (category == "receive") return "deposit";
  if (category == "send") return "payout";
  return {};
}

// The transaction the daemon names as having taken this one's place: the sending wallet's
// replaced_by_txid, else the one transaction its walletconflicts lists (what a receiving wallet
// knows of a replacement). Read only once the record is conflicted or gone: while both wait in
// the mempool, either may be mined.
std::string replacementNamed(const Value& tx) {
  if (std::string by = member(tx, "replaced_by_txid"); !by.empty()) return by;
  const Value* conflicts = tx.find("walletconflicts");
  if (conflicts && conflicts->isArray() && conflicts->items().size() == 1 && conflicts->items()[0].isString())
    return conflicts->items()[0].text();
  return {};
}

}  // namespace

// One listed wallet record.
struct Entry {
  std::string key;  // txid:vout:category
  RecordFacts facts;
  int64_t confirmations = 0;
  std::string blockhash;
  std::optional<int64_t> blockheight;
  std::string replacedBy;
  bool replaced = false;  // the daemon's replaced_by_txid: its wallet made the replacement
};

struct Follower::Listing {
  std::vector<Entry> entries;
  std::string lastblock;
};

// A poll's work. The records are changed in place, each one's state before its first change kept,
// so that a poll that ends without its batch written (a daemon call failing part-way, the store
// refusing) leaves the follower as it was; the block hashes, read only when the chain moved, are
// worked on as a copy.
struct Follower::Poll {
  explicit Poll(std::map<std::string, RecordState>& live) : records(live) {}
  ~Poll() {
    if (!committed) undo();
  }
  Poll(const Poll&) = delete;
  Poll& operator=(const Poll&) = delete;
  std::optional<ChainPoint> tip;
  uint64_t lastSeq = 0;
  std::optional<std::map<int64_t, std::string>> blocks;  // none: unchanged
  std::map<std::string, RecordState>& records;
  std::map<std::string, std::optional<RecordState>> before;  // the touched records as they were
  // The record under `key`, created when absent, to be changed and written with the batch.
  RecordState& edit(const std::string& key) {
    if (!before.contains(key)) {
      auto it = records.find(key);
      before.emplace(key, it == records.end() ? std::nullopt : std::optional<RecordState>(it->second));
    }
    return records[key];
  }
  void undo() {
    for (auto& [key, state] : before) {
      if (state)
        records[key] = std::move(*state);
      else
        records.erase(key);
    }
  }
  bool committed = false;  // the batch is written: the edits stand
  std::vector<Event> events;
  int64_t now = nowSeconds();
  kvstore::Batch batch;
};

Follower::Follower(FollowerSettings settings, coin::RpcClient& rpc, EventStore& store, mlog::Logger& log,
                   DeliveriesFor deliveries, EventsStored stored)
    : settings_(std::move(settings)),
      rpc_(rpc),
      store_(store),
      log_(log),
      deliveries_(std::move(deliveries)),
      stored_(std::move(stored)) {}

asio::awaitable<common::Result<Value, Follower::CallFailure>> Follower::ask(std::string method, Value params) {
  auto body = co_await rpc_.RunCall(method, std::move(params));
  if (!body) co_return common::fail(CallFailure{method + ": " + body.error(), std::nullopt});
  auto doc = common::json::parseWhole(*body);
  if (!doc || !doc->isObject())
    co_return common::fail(CallFailure{method + ": the daemon's answer does not read", std::nullopt});
  if (const Value* error = doc->find("error"); error && !error->isNull())
    co_return common::fail(CallFailure{method + ": " + member(*error, "message"), integer(*error, "code")});
  const Value* result = doc->find("result");
  co_return result ? *result : Value();
}

asio::awaitable<common::Result<Value>> Follower::call(std::string method, Value params) {
  auto answer = co_await ask(std::move(method), std::move(params));
  if (!answer) co_return common::fail(std::move(answer.error().text));
  co_return std::move(*answer);
}

asio::awaitable<common::Result<std::string>> Follower::blockHash(int64_t height) {
  Value params = Value::array();
  params.push(Value(height));
  auto hash = co_await call("getblockhash", std::move(params));
  if (!hash) co_return common::fail(hash.error());
  if (!hash->isString()) co_return common::fail("getblockhash: not a block hash");
  co_return hash->text();
}

asio::awaitable<common::Result<Follower::Listing>> Follower::listSince(const std::string& hash) {
  Value params = Value::array();
  params.push(Value(hash));
  params.push(Value(1));
  params.push(Value(settings_.watchOnly));
  // include_removed, its default where the daemon has it: the follower finds what left the chain
  // through its own block hashes, not through this list.
  if (settings_.includeRemoved) params.push(Value(true));
  auto result = co_await call("listsinceblock", std::move(params));
  if (!result) co_return common::fail(result.error());
  Listing out;
  out.lastblock = member(*result, "lastblock");
  const Value* list = result->find("transactions");
  if (!list || !list->isArray()) co_return common::fail("listsinceblock: no transactions list");
  for (const Value& item : list->items()) {
    std::string category = member(item, "category");
    std::string_view kind = kindOf(category);
    if (kind.empty()) continue;
    Entry e;
    e.facts.kind = std::string(kind);
    e.facts.txid = member(item, "txid");
    e.facts.vout = static_cast<uint64_t>(integer(item, "vout").value_or(0));
    e.facts.address = member(item, "address");
    e.facts.amount = member(item, "amount");
    // The gateway's sends carry their request id as the transaction's comment.
    if (std::string comment = member(item, "comment"); kind == "payout" && sends::validRequestId(comment))
      e.facts.requestid = comment;
    e.confirmations = integer(item, "confirmations").value_or(0);
    e.blockhash = member(item, "blockhash");
    e.blockheight = integer(item, "blockheight");
    e.replacedBy = replacementNamed(item);
    e.replaced = !member(item, "replaced_by_txid").empty();
    e.key = e.facts.txid + ":" + std::to_string(e.facts.vout) + ":" + category;
    out.entries.push_back(std::move(e));
  }
  co_return out;
}

void Follower::emit(Poll& poll, RecordState& r, std::string state, int64_t confirmations, std::string replacedby) {
  Event e;
  e.seq = ++poll.lastSeq;
  e.coin = settings_.coin;
  e.state = std::move(state);
  e.confirmations = confirmations;
  e.record = r.facts;
  if (r.height >= 0 && e.state != "seen") {
    e.blockhash = r.blockhash;
    e.blockheight = r.height;
  }
  e.time = poll.now;
  e.replacedby = std::move(replacedby);
  poll.batch.put(keys::event(settings_.coin, e.seq), std::to_string(poll.now) + " " + eventJson(e));
  if (deliveries_) deliveries_(e, poll.batch);
  poll.events.push_back(std::move(e));
}

void Follower::revert(Poll& poll, const std::string& key, RecordState& r, std::string replacedby) {
  poll.edit(key);
  if (r.threshold >= 0) emit(poll, r, "reverted", r.threshold, std::move(replacedby));
  r.threshold = -1;
  r.height = -1;
  r.blockhash.clear();
}

asio::awaitable<common::Result<void>> Follower::firstStart() {
  Poll poll(records_);
  poll.blocks.emplace();
  poll.lastSeq = lastSeq_;
  Value none;
  auto count = co_await call("getblockcount", none);
  if (!count) co_return common::fail(count.error());
  int64_t height = 0;
  try {
    height = std::stoll(count->text());
  } catch (const std::exception&) {
    co_return common::fail("getblockcount: not a height");
  }
  // With StartHeight the follower stands just below it, and its first poll lists from there.
  if (settings_.startHeight) height = std::min(*settings_.startHeight, height + 1) - 1;
  ChainPoint tip{height, ""};
  if (height >= 0) {
    auto hash = co_await blockHash(height);
    if (!hash) co_return common::fail(hash.error());
    tip.hash = *hash;
    (*poll.blocks)[height] = tip.hash;
  }
  poll.tip = tip;
  co_return co_await commit(poll);
}

asio::awaitable<common::Result<void>> Follower::pollOnce() {
  if (!resumed_) {
    auto resumed = store_.resume(settings_.coin);
    if (!resumed) co_return common::fail(resumed.error());
    tip_ = resumed->tip;
    lastSeq_ = resumed->lastSeq;
    blocks_ = std::move(resumed->blocks);
    records_ = std::move(resumed->records);
    resumed_ = true;
    if (tip_) height_.store(tip_->height);
  }
  if (!tip_) co_return co_await firstStart();

  Poll poll(records_);
  poll.tip = tip_;
  poll.lastSeq = lastSeq_;
  auto listing = co_await listSince(tip_->hash);
  if (!listing) co_return common::fail(listing.error());
  const bool moved = listing->lastblock != tip_->hash || tip_->height < 0;
  int64_t height = tip_->height;
  if (moved) {
    Value none;
    auto count = co_await call("getblockcount", none);
    if (!count) co_return common::fail(count.error());
    try {
      height = std::stoll(count->text());
    } catch (const std::exception&) {
      co_return common::fail("getblockcount: not a height");
    }
    auto& blocks = poll.blocks.emplace(blocks_);
    // The fork point: the highest recorded block the daemon still has on its main chain.
    int64_t fork = -1;
    bool found = tip_->height < 0;  // nothing recorded yet: everything from the start is new
    for (auto it = blocks.rbegin(); !found && it != blocks.rend(); ++it) {
      if (it->first > height) continue;
      auto hash = co_await blockHash(it->first);
      if (!hash) co_return common::fail(hash.error());
      if (*hash == it->second) {
        fork = it->first;
        found = true;
      }
    }
    if (!found) {
      const int64_t lowest = blocks.empty() ? 0 : blocks.begin()->first;
      const int64_t highest = blocks.empty() ? 0 : blocks.rbegin()->first;
      log_.Error(
          "%s events: the chain forked below height %d, deeper than the blocks recorded (%d to %d); "
          "taking the daemon's view from height %d",
          settings_.coin, lowest, lowest, highest, lowest);
      fork = lowest - 1;
    }
    for (auto& [key, r] : poll.records)
      if (r.height > fork) revert(poll, key, r);
    blocks.erase(blocks.upper_bound(fork), blocks.end());
    std::string forkHash;
    if (fork >= 0) {
      if (auto it = blocks.find(fork); it != blocks.end()) {
        forkHash = it->second;
      } else {
        auto hash = co_await blockHash(fork);
        if (!hash) co_return common::fail(hash.error());
        forkHash = *hash;
      }
    }
    for (int64_t h = std::max(fork + 1, height - settings_.keepBlocks + 1); h <= height; ++h) {
      auto hash = co_await blockHash(h);
      if (!hash) co_return common::fail(hash.error());
      blocks[h] = *hash;
    }
    if (height >= 0 && !blocks.contains(height)) {
      auto hash = co_await blockHash(height);
      if (!hash) co_return common::fail(hash.error());
      blocks[height] = *hash;
    }
    poll.tip = ChainPoint{height, height >= 0 ? blocks[height] : std::string()};
    // The recorded tip still on the main chain (no fork) and the listing up to the tip just read:
    // the listing already holds the new blocks' records. A block mined between the listing and
    // getblockcount is not in it (its transactions showed as unconfirmed), and the next poll lists
    // from above it: then the listing is asked again, the first one let go before.
    if (forkHash != tip_->hash || listing->lastblock != poll.tip->hash) {
      *listing = Listing{};
      listing = co_await listSince(forkHash);
      if (!listing) co_return common::fail(listing.error());
    }
  }

  const bool seenWanted = std::ranges::binary_search(settings_.thresholds, int64_t{0});
  std::set<std::string> listed;
  for (Entry& e : listing->entries) {
    listed.insert(e.key);
    auto found = poll.records.find(e.key);
    const bool known = found != poll.records.end();
    if (e.confirmations < 0 || (e.confirmations == 0 && e.replaced)) {
      // Conflicted or replaced: what was reported of it is no longer true.
      if (known && (found->second.threshold >= 0 || found->second.height >= 0))
        revert(poll, e.key, found->second, e.replacedBy);
      continue;
    }
    if (e.confirmations == 0) {
      if (known && found->second.height >= 0) revert(poll, e.key, found->second);
      if (!seenWanted || (known && found->second.threshold >= 0)) continue;
      RecordState& r = poll.edit(e.key);
      if (!known) r = RecordState{e.facts, -1, -1, "", poll.now};
      r.threshold = 0;
      emit(poll, r, "seen", 0);
      continue;
    }
    if (!moved) continue;  // mined, yet the chain has not moved: a block that came after the listing's
    const int64_t h = e.blockheight.value_or(height - e.confirmations + 1);
    if (h > height || h < 0) continue;  // a block after the height read: the next poll has it
    if (auto b = poll.blocks->find(h); b != poll.blocks->end() && b->second != e.blockhash) continue;
    RecordState& r = poll.edit(e.key);
    if (!known) r = RecordState{e.facts, -1, -1, "", poll.now};
    if (r.height >= 0 && (r.height != h || r.blockhash != e.blockhash)) revert(poll, e.key, r);
    r.height = h;
    r.blockhash = e.blockhash;
  }
  if (moved) {
    for (auto& [key, r] : poll.records) {
      if (r.height < 0) continue;
      const int64_t confirmations = height - r.height + 1;
      for (int64_t t : settings_.thresholds) {
        if (t < 1 || t <= r.threshold || t > confirmations) continue;
        poll.edit(key);
        r.threshold = t;
        emit(poll, r, "confirmed", t);
      }
    }
  }
  // A record seen in the mempool that the wallet no longer lists: its replacement was mined, or it
  // was dropped. The transaction's own view says which.
  for (auto& [key, r] : poll.records) {
    if (r.height >= 0 || r.threshold < 0 || listed.contains(key)) continue;
    Value params = Value::array();
    params.push(Value(r.facts.txid));
    params.push(Value(settings_.watchOnly));
    auto tx = co_await ask("gettransaction", std::move(params));
    // Only the daemon's word that its wallet does not know the transaction says it is gone; a call
    // that failed otherwise (no answer, a daemon still loading) says nothing of it, and the poll is
    // tried again.
    if (!tx && tx.error().code != coin::RPC_INVALID_ADDRESS_OR_KEY) co_return common::fail(std::move(tx.error().text));
    if (tx && integer(*tx, "confirmations").value_or(0) >= 0) continue;  // mined after the listing, or waiting
    revert(poll, key, r, tx ? replacementNamed(*tx) : std::string());
  }
  if (poll.now - lastPrune_ >= 600) prune(poll, poll.now);
  co_return co_await commit(poll);
}

void Follower::prune(Poll& poll, int64_t now) {
  const int64_t before = now - settings_.keepDays * 86400;
  const int64_t highest = settings_.thresholds.empty() ? 1 : settings_.thresholds.back();
  for (auto& [key, r] : poll.records)
    if (r.firstSeen < before && r.threshold >= highest) {
      poll.edit(key);
      r.threshold = -1;  // committed as a removal
      r.height = -1;
    }
  if (poll.tip && poll.blocks)
    for (auto it = poll.blocks->begin();
         it != poll.blocks->end() && it->first <= poll.tip->height - settings_.keepBlocks;)
      it = poll.blocks->erase(it);
}

asio::awaitable<common::Result<void>> Follower::commit(Poll& poll) {
  // A record with nothing reported and no block is of no use to keep.
  std::vector<std::string> dropped;
  for (const auto& [key, was] : poll.before) {
    auto it = poll.records.find(key);
    if (it != poll.records.end() && (it->second.threshold >= 0 || it->second.height >= 0)) {
      poll.batch.put(keys::record(settings_.coin, key), encodeRecord(it->second));
    } else {
      poll.batch.remove(keys::record(settings_.coin, key));
      dropped.push_back(key);
    }
  }
  if (poll.blocks) {
    for (const auto& [h, hash] : blocks_)
      if (!poll.blocks->contains(h)) poll.batch.remove(keys::block(settings_.coin, h));
    for (const auto& [h, hash] : *poll.blocks)
      if (auto old = blocks_.find(h); old == blocks_.end() || old->second != hash)
        poll.batch.put(keys::block(settings_.coin, h), hash);
  }
  const bool tipMoved = poll.tip && (!tip_ || tip_->height != poll.tip->height || tip_->hash != poll.tip->hash);
  if (tipMoved) poll.batch.put(keys::tip(settings_.coin), std::to_string(poll.tip->height) + " " + poll.tip->hash);
  if (poll.lastSeq != lastSeq_) poll.batch.put(keys::seq(settings_.coin), std::to_string(poll.lastSeq));
  auto written = co_await store_.commit(std::move(poll.batch));
  if (!written) co_return common::fail(written.error());
  poll.committed = true;
  for (const std::string& key : dropped) poll.records.erase(key);
  tip_ = std::move(poll.tip);
  if (tip_) height_.store(tip_->height);
  if (poll.blocks) blocks_ = std::move(*poll.blocks);
  if (poll.lastSeq != lastSeq_) {
    lastSeq_ = poll.lastSeq;
    store_.published(settings_.coin, lastSeq_);
    if (stored_) stored_(poll.events);
  }
  if (poll.now - lastPrune_ >= 600) {
    lastPrune_ = poll.now;
    auto pruning = store_.pruning(settings_.coin, poll.now - settings_.keepDays * 86400);
    std::string failure = pruning ? std::string() : pruning.error();
    if (pruning) {
      auto pruned = co_await store_.commit(std::move(*pruning));
      if (!pruned) failure = pruned.error();
    }
    if (!failure.empty()) log_.Error("%s events: pruning old events failed: %s", settings_.coin, failure);
  }
  co_return common::Result<void>{};
}

asio::awaitable<void> Follower::run(std::function<bool()> stopping) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::string lastFailure;
  while (!stopping()) {
    auto polled = co_await pollOnce();
    if (!polled && polled.error() != lastFailure) {
      log_.Error("%s events: poll failed: %s", settings_.coin, polled.error());
      lastFailure = polled.error();
    } else if (polled && !lastFailure.empty()) {
      log_.Info("%s events: polling again", settings_.coin);
      lastFailure.clear();
    }
    timer.expires_after(settings_.poll);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

}  // namespace events
