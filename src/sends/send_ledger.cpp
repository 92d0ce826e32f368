#include "sends/send_ledger.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "common/json.h"
#include "common/request_body.h"

namespace sends {

namespace {

constexpr std::string_view kKeyPrefix = "send/";
constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

// Indexed by RecordState; the stored names.
constexpr std::array<std::string_view, 3> kStateNames = {"pending", "done", "failed"};

std::string keyOf(std::string_view id) { return std::string(kKeyPrefix) + std::string(id); }

struct Record {
  std::optional<RecordState> state;  // none: the value is no record the gateway wrote
  SendIntent intent;
  int64_t at = 0;
  std::string reply;
  std::string bump;
};

int64_t numberOf(const common::json::Value* v) {
  if (!v || !v->isNumber()) return 0;
  return std::strtoll(v->text().c_str(), nullptr, 10);
}

// A stored value as its record; a value that does not parse, or names no state, reads as an unknown
// state, which the claim treats as in doubt: a record the gateway cannot read must never let a
// second send through.
Record decodeRecord(std::string_view value) {
  Record r;
  auto doc = common::json::parseWhole(value);
  if (!doc || !doc->isObject()) return r;
  r.state = stateNamed(common::json::textMember(*doc, "state"));
  r.intent = {common::json::textMember(*doc, "coin"), common::json::textMember(*doc, "address"),
              common::json::textMember(*doc, "amount"), common::json::textMember(*doc, "outputs")};
  r.at = numberOf(doc->find("at"));
  r.reply = common::json::textMember(*doc, "reply");
  r.bump = common::json::textMember(*doc, "bump");
  return r;
}

common::Result<std::string> encodeRecord(RecordState state, const SendIntent& intent, std::string_view reply,
                                         int64_t now, std::string_view bump = {}) {
  auto v = common::json::Value::object();
  v.set("state", stateName(state));
  v.set("coin", intent.coin);
  v.set("address", intent.address);
  v.set("amount", intent.amount);
  v.set("at", now);
  // Only a batch has the member, so a single send's record is written as it always was.
  if (!intent.outputs.empty()) v.set("outputs", intent.outputs);
  if (!reply.empty()) v.set("reply", reply);
  if (!bump.empty()) v.set("bump", bump);
  return common::json::write(v, common::json::KeyOrder::Sorted);
}

// Whether the purge may forget the stored value: only a send whose end is known (paid, or
// certainly not paid) and whose last change is before `cutoff`. A pending record and a value that
// is no record stay whatever their age: forgetting either would make a repeat of the id new again,
// and the send it stands for may have paid.
bool expired(std::string_view value, int64_t cutoff) {
  const Record r = decodeRecord(value);
  return (r.state == RecordState::Done || r.state == RecordState::Failed) && r.at < cutoff;
}

// The verdict of a claim of `intent` on what is stored under its id (none: a new id).
Claim verdictOn(const std::optional<std::string>& stored, const SendIntent& intent) {
  if (!stored) return Claim{Verdict::Send, ""};
  Record r = decodeRecord(*stored);
  if (!r.state) return Claim{Verdict::InDoubt, ""};
  if (!(r.intent == intent)) return Claim{Verdict::Mismatch, ""};
  switch (*r.state) {
    case RecordState::Done: return Claim{Verdict::Replay, std::move(r.reply)};
    case RecordState::Pending: return Claim{Verdict::InDoubt, ""};
    case RecordState::Failed: break;
  }
  return Claim{Verdict::Send, ""};
}

// A group's writes before they go to disk: the batch, and each key as the batch leaves it, which is
// what a later job of the group reads.
class GroupWrites {
 public:
  explicit GroupWrites(kvstore::KvStore& store) : store_(store) {}

  common::Result<std::optional<std::string>> read(const std::string& key) {
    if (auto it = written_.find(key); it != written_.end()) return it->second;
    return store_.Get(key);
  }
  void put(const std::string& key, std::string value) {
    batch_.put(key, value);
    written_[key] = std::move(value);
  }
  void remove(const std::string& key) {
    batch_.remove(key);
    written_[key] = std::nullopt;
  }
  common::Result<void> commit() { return store_.Write(batch_); }

 private:
  kvstore::KvStore& store_;
  kvstore::Batch batch_;
  std::map<std::string, std::optional<std::string>> written_;
};

}  // namespace

std::string_view stateName(RecordState state) { return kStateNames[static_cast<size_t>(state)]; }

std::optional<RecordState> stateNamed(std::string_view name) {
  for (size_t i = 0; i < kStateNames.size(); ++i)
    if (kStateNames[i] == name) return static_cast<RecordState>(i);
  return std::nullopt;
}

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

SendLedger::SendLedger() = default;
SendLedger::~SendLedger() = default;

common::Result<void, kvstore::OpenFailure> SendLedger::open(const std::string& dir, int64_t keepDays) {
  keepDays_ = keepDays;
  if (auto opened = store_.open(dir); !opened) return opened;
  if (!thread_)
    thread_ = std::make_unique<net::GroupingThread<Job, Outcome>>(
        [this](std::vector<Job>& jobs) { return serveGroup(jobs); });
  return {};
}

boost::asio::awaitable<SendLedger::Outcome> SendLedger::run(Job job) {
  if (!thread_) co_return common::fail("store is not open");
  co_return co_await thread_->run(std::move(job));
}

boost::asio::awaitable<common::Result<Claim>> SendLedger::claim(std::string id, SendIntent intent, int64_t now) {
  // Named before the wait: the compiler mishandles a temporary aggregate in a co_await expression.
  Job job = ClaimJob{std::move(id), std::move(intent), now};
  auto answered = co_await run(std::move(job));
  if (!answered) co_return common::fail(answered.error());
  co_return std::move(answered->claim);
}

boost::asio::awaitable<common::Result<void>> SendLedger::markDone(std::string id, SendIntent intent, std::string reply,
                                                                  int64_t now) {
  return mark(MarkJob{std::move(id), RecordState::Done, std::move(intent), std::move(reply), now});
}

boost::asio::awaitable<common::Result<void>> SendLedger::markFailed(std::string id, SendIntent intent,
                                                                    std::string reply, int64_t now) {
  return mark(MarkJob{std::move(id), RecordState::Failed, std::move(intent), std::move(reply), now});
}

boost::asio::awaitable<common::Result<void>> SendLedger::mark(MarkJob job) {
  Job handed = std::move(job);
  auto answered = co_await run(std::move(handed));
  if (!answered) co_return common::fail(answered.error());
  co_return common::Result<void>{};
}

boost::asio::awaitable<common::Result<std::optional<RecordView>>> SendLedger::read(std::string id) {
  Job job = ReadJob{std::move(id)};
  auto answered = co_await run(std::move(job));
  if (!answered) co_return common::fail(answered.error());
  co_return std::move(answered->record);
}

boost::asio::awaitable<common::Result<void>> SendLedger::markBumped(std::string id, std::string bump, int64_t now) {
  Job job = BumpJob{std::move(id), std::move(bump), now};
  auto answered = co_await run(std::move(job));
  if (!answered) co_return common::fail(answered.error());
  co_return common::Result<void>{};
}

boost::asio::awaitable<common::Result<size_t>> SendLedger::purge(int64_t now) {
  const int64_t cutoff = now - keepDays_ * kSecondsPerDay;
  RemoveJob job{{}, cutoff};
  common::Result<void> scanned;
  {
    // Shared with the groups, which go on meanwhile; only the close waits for the scan.
    std::shared_lock guard(storeLock_);
    scanned = store_.forEach([&](std::string_view key, std::string_view value) {
      if (key.starts_with(kKeyPrefix) && expired(value, cutoff)) job.keys.emplace_back(key);
    });
  }
  if (!scanned) co_return common::fail(scanned.error());
  if (job.keys.empty()) co_return size_t{0};
  Job removal = std::move(job);
  auto answered = co_await run(std::move(removal));
  if (!answered) co_return common::fail(answered.error());
  co_return answered->removed;
}

std::vector<SendLedger::Outcome> SendLedger::serveGroup(std::vector<Job>& jobs) {
  std::vector<Outcome> outcomes(jobs.size());
  std::shared_lock guard(storeLock_);
  if (groupHook_) groupHook_(jobs.size());
  GroupWrites writes(store_);
  for (size_t i = 0; i < jobs.size(); ++i) {
    Outcome& out = outcomes[i];
    if (auto* c = std::get_if<ClaimJob>(&jobs[i])) {
      const std::string key = keyOf(c->id);
      auto stored = writes.read(key);
      if (!stored) {
        out = common::fail(stored.error());
        continue;
      }
      out->claim = verdictOn(*stored, c->intent);
      if (out->claim.verdict != Verdict::Send) continue;
      auto record = encodeRecord(RecordState::Pending, c->intent, "", c->now);
      if (!record)
        out = common::fail(record.error());
      else
        writes.put(key, std::move(*record));
    } else if (auto* m = std::get_if<MarkJob>(&jobs[i])) {
      auto record = encodeRecord(m->state, m->intent, m->reply, m->now);
      if (!record)
        out = common::fail(record.error());
      else
        writes.put(keyOf(m->id), std::move(*record));
    } else if (auto* rd = std::get_if<ReadJob>(&jobs[i])) {
      auto stored = writes.read(keyOf(rd->id));
      if (!stored)
        out = common::fail(stored.error());
      else if (*stored) {
        Record r = decodeRecord(**stored);
        out->record = RecordView{r.state, std::move(r.intent), std::move(r.reply), std::move(r.bump)};
      }
    } else if (auto* b = std::get_if<BumpJob>(&jobs[i])) {
      const std::string key = keyOf(b->id);
      auto stored = writes.read(key);
      if (!stored) {
        out = common::fail(stored.error());
        continue;
      }
      Record r = *stored ? decodeRecord(**stored) : Record{};
      if (r.state != RecordState::Done) {
        out = common::fail("no paid send under the id");
        continue;
      }
      auto record = encodeRecord(RecordState::Done, r.intent, r.reply, b->now, b->bump);
      if (!record)
        out = common::fail(record.error());
      else
        writes.put(key, std::move(*record));
    } else if (auto* r = std::get_if<RemoveJob>(&jobs[i])) {
      for (const std::string& key : r->keys) {
        // Only what is still there and still expired: a record rewritten since the scan is newer
        // (or pending again), and one gone (removed by another purge) is not removed again.
        auto current = writes.read(key);
        if (!current || !*current || !expired(**current, r->cutoff)) continue;
        writes.remove(key);
        ++out->removed;
      }
    }
  }
  // One synced write for the group, before any of it is answered. When it fails, every answer of
  // the group fails with it: each may rest on what the batch was to write (a pending record, a
  // record the one before it in the group wrote).
  if (auto committed = writes.commit(); !committed)
    for (Outcome& out : outcomes)
      if (out) out = common::fail(committed.error());
  return outcomes;
}

void SendLedger::close() {
  std::unique_lock guard(storeLock_);
  store_.close();
}

}  // namespace sends
