// The events path: a page of the coin's stored events after the client's cursor, oldest first,
// waiting for the next one when there is none yet. It reads the events store only, never the
// daemon. Its refusals are the front end's codes (the same numbers for every coin), so a client
// reads them alike whichever coin it follows.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>

#include "coin/driver.h"
#include "common/json.h"
#include "events/event_store.h"
#include "frontend/err.h"

namespace coin {

namespace {

inline constexpr uint64_t kDefaultLimit = 100;
inline constexpr uint64_t kMaxLimit = 1000;
inline constexpr uint64_t kMaxWaitSeconds = 60;
// Far beyond any seq, and room above it: the page starts at after + 1.
inline constexpr uint64_t kMaxAfter = INT64_MAX;

// What the request asks: the events with seq > after, at most limit, waiting up to wait.
struct PullAsk {
  uint64_t after = 0;
  uint64_t limit = kDefaultLimit;
  uint64_t wait = 0;
};

// The member as a whole number from `low` to `high`, `otherwise` when it is absent; nothing when
// it is of another type (a text of digits, null, a fraction, an exponent, a sign) or out of range.
std::optional<uint64_t> wholeMember(const common::json::Value& doc, std::string_view key, uint64_t otherwise,
                                    uint64_t low, uint64_t high) {
  const common::json::Value* v = doc.find(key);
  if (!v) return otherwise;
  if (!v->isNumber()) return std::nullopt;
  const std::string& text = v->text();
  uint64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || text[0] == '+') return std::nullopt;
  if (out < low || out > high) return std::nullopt;
  return out;
}

std::optional<PullAsk> pullAsk(const common::json::Value& parm) {
  auto after = wholeMember(parm, "after", 0, 0, kMaxAfter);
  auto limit = wholeMember(parm, "limit", kDefaultLimit, 1, kMaxLimit);
  auto wait = wholeMember(parm, "wait", 0, 0, kMaxWaitSeconds);
  if (!after || !limit || !wait) return std::nullopt;
  return PullAsk{*after, *limit, *wait};
}

// The front end's code `code` as the operation's failure: {"errcode":N,"msg":"<text>"}.
tmpl::Failure frontFailure(service::FrontCode code) {
  tmpl::Failure f(DriverCode::BadParameter, static_cast<int>(code), service::errMsg(code));
  f.messageKey = tmpl::kMessageKey;
  return f;
}

}  // namespace

boost::asio::awaitable<tmpl::Reply> CoinDriver::Events(const common::json::Value& parm) {
  using service::FrontCode;
  events::EventStore* store = eventStore_.load();
  events::EventSignal* signal = store ? store->signal(table_.coinType) : nullptr;
  if (!signal) co_return common::fail(frontFailure(FrontCode::CoinNotFollowed));
  std::optional<PullAsk> ask = pullAsk(parm);
  if (!ask) co_return common::fail(frontFailure(FrontCode::IllegalRequest));

  // Read before the page: the follower stores events before it publishes their seq, so when the
  // page finds none kept, every event up to this seq was pruned.
  const uint64_t published = signal->lastSeq();
  auto page = store->eventsAfter(table_.coinType, ask->after, ask->limit);
  if (!page) {
    log_.LOG("ERROR", " events read err:%v", page.error());
    co_return common::fail(failure(DriverCode::Internal));
  }
  // The first seq still readable; an event between the cursor and it is gone. Answered before
  // any wait: waiting would not bring the pruned events back.
  const uint64_t firstKept = page->oldestKept ? page->oldestKept : published + 1;
  if (ask->after + 1 < firstKept) {
    tmpl::Failure tooOld = frontFailure(FrontCode::EventsTooOld);
    tooOld.numbers = {{"next", firstKept - 1}, {"lastseq", std::max(published, page->lastSeq)}};
    co_return common::fail(tooOld);
  }
  if (page->events.empty() && ask->wait > 0) {
    const uint64_t seen = co_await signal->waitBeyond(ask->after, std::chrono::seconds(ask->wait));
    if (seen > ask->after) page = store->eventsAfter(table_.coinType, ask->after, ask->limit);
    if (!page) {
      log_.LOG("ERROR", " events read err:%v", page.error());
      co_return common::fail(failure(DriverCode::Internal));
    }
  }

  std::string reply = "{\"errcode\":0,\"events\":[";
  for (size_t i = 0; i < page->events.size(); ++i) {
    if (i) reply += ',';
    reply += page->events[i];
  }
  reply += "],\"next\":";
  reply += std::to_string(page->events.empty() ? ask->after : page->lastReturned);
  reply += '}';
  co_return reply;
}

}  // namespace coin
