#include "sends/send_ledger.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "common/json.h"
#include "common/request_body.h"

namespace sends {

namespace {

constexpr std::string_view kKeyPrefix = "send/";
constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

std::string keyOf(std::string_view id) { return std::string(kKeyPrefix) + std::string(id); }

struct Record {
  std::string state;
  SendIntent intent;
  int64_t at = 0;
  std::string reply;
};

int64_t numberOf(const common::json::Value* v) {
  if (!v || !v->isNumber()) return 0;
  return std::strtoll(v->text().c_str(), nullptr, 10);
}

// A stored value as its record; a value that does not parse reads as an unknown state, which the
// claim treats as in doubt: a record the gateway cannot read must never let a second send through.
Record decodeRecord(std::string_view value) {
  Record r;
  auto doc = common::json::parseWhole(value);
  if (!doc || !doc->isObject()) return r;
  r.state = common::json::textMember(*doc, "state");
  r.intent = {common::json::textMember(*doc, "coin"), common::json::textMember(*doc, "address"),
              common::json::textMember(*doc, "amount")};
  r.at = numberOf(doc->find("at"));
  r.reply = common::json::textMember(*doc, "reply");
  return r;
}

}  // namespace

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

common::Result<void, store::OpenFailure> SendLedger::open(const std::string& dir, int64_t keepDays) {
  keepDays_ = keepDays;
  return store_.open(dir);
}

common::Result<void> SendLedger::write(std::string_view id, std::string_view state, const SendIntent& intent,
                                       std::string_view reply, int64_t now) {
  auto v = common::json::Value::object();
  v.set("state", state);
  v.set("coin", intent.coin);
  v.set("address", intent.address);
  v.set("amount", intent.amount);
  v.set("at", now);
  if (!reply.empty()) v.set("reply", reply);
  auto text = common::json::write(v, common::json::KeyOrder::Sorted);
  if (!text) return common::fail(text.error());
  return store_.Put(keyOf(id), *text);
}

common::Result<Claim> SendLedger::claim(std::string_view id, const SendIntent& intent, int64_t now) {
  std::lock_guard guard(lock_);
  auto stored = store_.Get(keyOf(id));
  if (!stored) return common::fail(stored.error());
  if (!stored->empty()) {
    Record r = decodeRecord(*stored);
    if (r.state.empty()) return Claim{Verdict::InDoubt, ""};
    if (!(r.intent == intent)) return Claim{Verdict::Mismatch, ""};
    if (r.state == "done") return Claim{Verdict::Replay, std::move(r.reply)};
    if (r.state != "failed") return Claim{Verdict::InDoubt, ""};
  }
  if (auto written = write(id, "pending", intent, "", now); !written) return common::fail(written.error());
  return Claim{Verdict::Send, ""};
}

common::Result<void> SendLedger::markDone(std::string_view id, const SendIntent& intent, std::string_view reply,
                                          int64_t now) {
  std::lock_guard guard(lock_);
  return write(id, "done", intent, reply, now);
}

common::Result<void> SendLedger::markFailed(std::string_view id, const SendIntent& intent, std::string_view reply,
                                            int64_t now) {
  std::lock_guard guard(lock_);
  return write(id, "failed", intent, reply, now);
}

common::Result<size_t> SendLedger::purge(int64_t now) {
  const int64_t cutoff = now - keepDays_ * kSecondsPerDay;
  std::vector<std::string> expired;
  common::Result<void> scanned;
  {
    // Under the lock only so that the store cannot be closed mid-scan; claims wait for one scan a day.
    std::lock_guard guard(lock_);
    scanned = store_.forEach([&](std::string_view key, std::string_view value) {
      if (key.starts_with(kKeyPrefix) && decodeRecord(value).at < cutoff) expired.emplace_back(key);
    });
  }
  if (!scanned) return common::fail(scanned.error());
  for (const std::string& key : expired) {
    // A record rewritten since the scan (the same id claimed again) is newer: keep it.
    std::lock_guard guard(lock_);
    auto current = store_.Get(key);
    if (!current || current->empty() || decodeRecord(*current).at >= cutoff) continue;
    if (auto removed = store_.Delete(key); !removed) return common::fail(removed.error());
  }
  return expired.size();
}

void SendLedger::close() {
  std::lock_guard guard(lock_);
  store_.close();
}

}  // namespace sends
