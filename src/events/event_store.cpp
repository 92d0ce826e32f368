/*
 * Maps the follower's and the webhooks' state onto ordered text keys and reads it back by scanning
 * from a prefix until a key no longer carries it. The key builders and encode functions make the
 * entries of a batch; resume, pendingDeliveries, eventsAfter and pruning parse them again. A batch
 * goes to disk through write, either directly or by way of commit, whose writer thread merges the
 * waiting batches first. After open, reads and writes hold the gate shared, and close takes it
 * exclusively. open must come first: it makes the writer and a signal per coin, and eventsAfter
 * takes its last seq from that signal.
 */
#include "events/event_store.h"

#include <charconv>
#include <cstdio>

#include "common/json.h"

namespace events {

using common::json::Value;

namespace {

// Zero padding makes the byte order of the keys the numeric order, which the scans rely on:
// unpadded, "10" would sort before "9". Twenty digits hold the largest uint64_t.
std::string padded(uint64_t n, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(n));
  return buf;
}

// True only when the whole text is one number; leading zeros are fine, so a padded key suffix
// reads back. On "12x" it returns false although `out` is already 12, so a caller must not use
// `out` after a failure.
template <class T>
bool number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string member(const Value& doc, std::string_view key) {
  const Value* v = doc.find(key);
  return v && (v->isString() || v->isNumber()) ? v->text() : std::string();
}

int64_t integer(const Value& doc, std::string_view key, int64_t otherwise) {
  int64_t out = otherwise;
  // The result is tested rather than `out` returned as it is, because a failed read may have left
  // a partial number there.
  return number(member(doc, key), out) ? out : otherwise;
}

// "<a> <b> ...": the blank-separated fields of a stored value.
std::vector<std::string_view> fields(std::string_view text, size_t count) {
  // At most `count` parts: the last takes the rest, blanks included, and fewer come back when the
  // blanks run out. "105 ab" with a count of 2 gives "105" and "ab". The views point into the
  // caller's text, which must outlive them.
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    size_t blank = text.find(' ');
    if (blank == std::string_view::npos) break;
    out.push_back(text.substr(0, blank));
    text.remove_prefix(blank + 1);
  }
  out.push_back(text);
  return out;
}

}  // namespace

namespace keys {
std::string tip(std::string_view coin) { return "t/" + std::string(coin); }
std::string seq(std::string_view coin) { return "q/" + std::string(coin); }
std::string block(std::string_view coin, int64_t height) {
  return "b/" + std::string(coin) + "/" + padded(static_cast<uint64_t>(height), 12);
}
std::string record(std::string_view coin, std::string_view recordKey) {
  return "r/" + std::string(coin) + "/" + std::string(recordKey);
}
std::string event(std::string_view coin, uint64_t seq) { return "e/" + std::string(coin) + "/" + padded(seq, 20); }
std::string delivery(std::string_view endpoint, std::string_view coin, uint64_t seq) {
  return "d/" + std::string(endpoint) + "/" + std::string(coin) + "/" + padded(seq, 20);
}
}  // namespace keys

std::string encodeRecord(const RecordState& r) {
  Value v = Value::object();
  v.set("kind", Value(r.facts.kind));
  v.set("txid", Value(r.facts.txid));
  v.set("vout", Value(r.facts.vout));
  v.set("address", Value(r.facts.address));
  v.set("amount", Value(r.facts.amount));
  v.set("requestid", Value(r.facts.requestid));
  v.set("threshold", Value(r.threshold));
  v.set("height", Value(r.height));
  v.set("blockhash", Value(r.blockhash));
  v.set("firstseen", Value(r.firstSeen));
  return common::json::write(v, common::json::KeyOrder::AsGiven).value_or("");
}

// Fails only when the text is not a JSON object. A number that is missing or does not read takes
// the default of a fresh RecordState, so a threshold or height of -1 keeps meaning none.
common::Result<RecordState> decodeRecord(std::string_view text) {
  auto doc = common::json::parseWhole(text);
  if (!doc || !doc->isObject()) return common::fail("a wallet record in the events store does not read");
  RecordState r;
  r.facts.kind = member(*doc, "kind");
  r.facts.txid = member(*doc, "txid");
  r.facts.vout = static_cast<uint64_t>(integer(*doc, "vout", 0));
  r.facts.address = member(*doc, "address");
  r.facts.amount = member(*doc, "amount");
  r.facts.requestid = member(*doc, "requestid");
  r.threshold = integer(*doc, "threshold", -1);
  r.height = integer(*doc, "height", -1);
  r.blockhash = member(*doc, "blockhash");
  r.firstSeen = integer(*doc, "firstseen", 0);
  return r;
}

// Coin and seq are left out because the key carries them. The field order must match what
// pendingDeliveries takes apart: 3 attempts, due at 12345 and created at 1000 give "3 12345 1000".
std::string encodeDelivery(const PendingDelivery& d) {
  return std::to_string(d.attempts) + " " + std::to_string(d.dueMs) + " " + std::to_string(d.created);
}

// One key's value, empty when absent (no value stored here is empty), read through the ranged scan
// the rest of the store uses.
common::Result<std::string> EventStore::valueOf(std::string_view key) {
  // The scan may begin at a later key when `key` is absent, hence the comparison; returning false
  // ends it after one entry. No gate is taken here, since resume and eventText already hold it and
  // a thread must not lock a shared_mutex twice.
  std::string value;
  auto read = kv_.forEachFrom(key, [&](std::string_view k, std::string_view v) {
    if (k == key) value = std::string(v);
    return false;
  });
  if (!read) return common::fail(read.error());
  return value;
}

common::Result<void, kvstore::OpenFailure> EventStore::open(const std::string& dir,
                                                            const std::vector<std::string>& coins) {
  if (auto opened = kv_.open(dir); !opened) return opened;
  if (!writer_)
    writer_ = std::make_unique<Writer>([this](std::vector<kvstore::Batch>& batches) {
      // The group is one write, so each caller in it gets the same result, a failure included.
      return std::vector<common::Result<void>>(batches.size(), writeGroup(batches));
    });
  for (const std::string& coin : coins) {
    uint64_t last = 0;
    auto text = valueOf(keys::seq(coin));
    if (!text) return common::fail(kvstore::OpenFailure{text.error()});
    // With no stored seq the signal starts at 0.
    if (!text->empty()) number(*text, last);
    signals_.emplace(coin, std::make_unique<EventSignal>(last));
  }
  return {};
}

common::Result<CoinResume> EventStore::resume(std::string_view coin) {
  std::shared_lock gate(gate_);
  CoinResume out;
  auto tip = valueOf(keys::tip(coin));
  if (!tip) return common::fail(tip.error());
  // An absent tip is no error: out.tip stays unset.
  if (!tip->empty()) {
    auto parts = fields(*tip, 2);
    ChainPoint point;
    if (parts.size() != 2 || !number(parts[0], point.height))
      return common::fail("the last block of " + std::string(coin) + " in the events store does not read");
    point.hash = std::string(parts[1]);
    out.tip = point;
  }
  auto seq = valueOf(keys::seq(coin));
  if (!seq) return common::fail(seq.error());
  if (!seq->empty() && !number(*seq, out.lastSeq))
    return common::fail("the seq of " + std::string(coin) + " in the events store does not read");
  // The scan callbacks can only say go on or stop, so they leave their error here, and it is
  // looked at after both scans.
  std::string failure;
  // The closing slash keeps apart coins whose names begin alike: "b/LTC/" does not match a key of
  // a coin named "LTCX".
  const std::string blocks = "b/" + std::string(coin) + "/";
  auto read = kv_.forEachFrom(blocks, [&](std::string_view key, std::string_view value) {
    if (!key.starts_with(blocks)) return false;
    int64_t height = 0;
    if (!number(key.substr(blocks.size()), height)) failure = "a block key of the events store does not read";
    // A height that does not read still makes an entry, but `failure` then discards the whole
    // result.
    out.blocks[height] = std::string(value);
    return true;
  });
  if (!read) return common::fail(read.error());
  const std::string records = "r/" + std::string(coin) + "/";
  read = kv_.forEachFrom(records, [&](std::string_view key, std::string_view value) {
    if (!key.starts_with(records)) return false;
    auto r = decodeRecord(value);
    if (!r)
      failure = r.error();
    else
      out.records.emplace(std::string(key.substr(records.size())), std::move(*r));
    return true;
  });
  if (!read) return common::fail(read.error());
  if (!failure.empty()) return common::fail(failure);
  return out;
}

common::Result<std::vector<PendingDelivery>> EventStore::pendingDeliveries(std::string_view endpoint) {
  std::shared_lock gate(gate_);
  // Filled in key order, by coin and then by seq, not by due time.
  std::vector<PendingDelivery> out;
  const std::string prefix = "d/" + std::string(endpoint) + "/";
  bool damaged = false;
  auto read = kv_.forEachFrom(prefix, [&](std::string_view key, std::string_view value) {
    if (!key.starts_with(prefix)) return false;
    std::string_view rest = key.substr(prefix.size());
    // What follows the prefix is "<coin>/<seq>": "LTC/00000000000000000002" splits into LTC and 2.
    // This relies on coin names without a slash.
    size_t slash = rest.find('/');
    PendingDelivery d;
    auto parts = fields(value, 3);
    if (slash == std::string_view::npos || !number(rest.substr(slash + 1), d.seq) || parts.size() != 3 ||
        !number(parts[0], d.attempts) || !number(parts[1], d.dueMs) || !number(parts[2], d.created)) {
      // The scan goes on, but one damaged entry fails the whole call afterwards, so no partial
      // list is returned.
      damaged = true;
      return true;
    }
    d.coin = std::string(rest.substr(0, slash));
    out.push_back(std::move(d));
    return true;
  });
  if (!read) return common::fail(read.error());
  if (damaged) return common::fail("a pending delivery in the events store does not read");
  return out;
}

common::Result<void> EventStore::write(const kvstore::Batch& batch) {
  // Direct calls and the writer thread's groups both pass here, so close waits for either kind.
  std::shared_lock gate(gate_);
  if (batch.empty()) return {};
  return kv_.Write(batch);
}

boost::asio::awaitable<common::Result<void>> EventStore::commit(kvstore::Batch batch) {
  if (batch.empty()) co_return common::Result<void>{};
  // Null until open has succeeded. After a close the writer is still there, and the failure comes
  // from the write instead.
  if (!writer_) co_return common::fail(std::string("store is not open"));
  co_return co_await writer_->run(std::move(batch));
}

// The group's batches as one: the first taken over whole (a follower's batch of a big block is
// not copied), the others' steps appended in the order they were handed over.
common::Result<void> EventStore::writeGroup(std::vector<kvstore::Batch>& batches) {
  if (batches.size() == 1) return write(batches.front());
  // Only the elements are moved from; the vector keeps its size, which the writer's callback in
  // open uses for the number of results. The order of appending matters when two batches touch one
  // key, as the later step must win.
  kvstore::Batch group = std::move(batches.front());
  for (size_t i = 1; i < batches.size(); ++i) group.append(std::move(batches[i]));
  return write(group);
}

void EventStore::published(std::string_view coin, uint64_t lastSeq) {
  // Call this only after the write has succeeded, since eventsAfter takes the signal's seq as a
  // count of stored events. A coin without a signal is ignored.
  if (EventSignal* s = signal(coin)) s->published(lastSeq);
}

common::Result<std::string> EventStore::eventText(std::string_view coin, uint64_t seq) {
  std::shared_lock gate(gate_);
  auto value = valueOf(keys::event(coin, seq));
  if (!value) return common::fail(value.error());
  size_t blank = value->find(' ');
  // An absent event comes from valueOf as an empty text, has no blank and ends here, so it is not
  // reported as an error.
  if (blank == std::string::npos) return std::string();
  return value->substr(blank + 1);
}

common::Result<EventPage> EventStore::eventsAfter(std::string_view coin, uint64_t after, size_t limit) {
  std::shared_lock gate(gate_);
  EventPage page;
  // The seq first, so that every event it counts is stored in what is read after it.
  if (EventSignal* s = signal(coin)) page.lastSeq = s->lastSeq();
  const std::string prefix = "e/" + std::string(coin) + "/";
  const std::string from = keys::event(coin, after + 1);
  // The oldest kept and the page from one snapshot: a prune between two reads could otherwise
  // take the events between the cursor and the page while the oldest kept still shows them.
  const std::string_view starts[] = {prefix, from};
  // Start 0 looks at the coin's first event alone, for oldestKept; start 1 collects the page. With
  // seqs 1 to 12, `after` 3 and `limit` 2, start 0 reads seq 1, and start 1 begins at 4 and stops
  // once 4 and 5 are in.
  auto visit = [&](size_t start, std::string_view key, std::string_view value) {
    if (!key.starts_with(prefix)) return false;
    if (start == 0) {
      number(key.substr(prefix.size()), page.oldestKept);
      return false;
    }
    size_t blank = value.find(' ');
    // lastReturned moves along with the events taken. It can pass lastSeq when events were stored
    // after the signal was read.
    if (blank != std::string_view::npos && number(key.substr(prefix.size()), page.lastReturned))
      page.events.emplace_back(value.substr(blank + 1));
    return page.events.size() < limit;
  };
  // With a limit of 0 the second start is dropped, because the visitor tests the limit after
  // adding and would return one event. oldestKept and lastSeq are filled in all the same.
  auto read = kv_.forEachFromEach(std::span(starts, limit == 0 ? 1 : 2), visit);
  if (!read) return common::fail(read.error());
  return page;
}

EventSignal* EventStore::signal(std::string_view coin) {
  // The map changes only in open, so lookups need no lock after that. The pointer stays valid as
  // long as the store object.
  auto it = signals_.find(coin);
  return it == signals_.end() ? nullptr : it->second.get();
}

void EventStore::closeSignals() {
  // Ends the waits only; reads and writes go on working until close.
  for (auto& [coin, s] : signals_) s->close();
}

void EventStore::close() {
  std::unique_lock gate(gate_);
  kv_.close();
}

common::Result<kvstore::Batch> EventStore::pruning(std::string_view coin, int64_t beforeSecs) {
  kvstore::Batch batch;
  // Released on return, before pruneEvents calls write, which takes the gate itself. This call
  // only collects removals; nothing is gone until the batch is written, and the seq counter is not
  // among them.
  std::shared_lock gate(gate_);
  const std::string prefix = "e/" + std::string(coin) + "/";
  auto read = kv_.forEachFrom(prefix, [&](std::string_view key, std::string_view value) {
    if (!key.starts_with(prefix)) return false;
    int64_t stored = 0;
    size_t blank = value.find(' ');
    if (blank == std::string_view::npos || !number(value.substr(0, blank), stored) || stored >= beforeSecs)
      return false;  // events are stored in time order: the first young one ends the run
    batch.remove(std::string(key));
    // Tested after the removal is added, so the 10,000th is still included.
    return batch.steps().size() < 10000;
  });
  if (!read) return common::fail(read.error());
  return batch;
}

common::Result<size_t> EventStore::pruneEvents(std::string_view coin, int64_t beforeSecs) {
  auto batch = pruning(coin, beforeSecs);
  if (!batch) return common::fail(batch.error());
  if (auto written = write(*batch); !written) return common::fail(written.error());
  // The batch holds nothing but removals, so its steps are the events removed. A result of 10,000
  // means more may be left for another call.
  return batch->steps().size();
}

}  // namespace events
