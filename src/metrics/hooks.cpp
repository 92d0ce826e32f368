#include "metrics/hooks.h"

#include "common/json.h"
#include "metrics/gateway_metrics.h"

namespace metrics {

namespace {

// Error replies are small; a reply longer than this is a result, and is not read a second time.
constexpr size_t kLongestErrorReply = 4096;

// What a daemon reply says, read without parsing it where the daemon writes compact JSON (they
// all do): `"error":null` cannot stand inside a string (its quote would end it), so finding it
// means the reply is no error; anything else small enough to be an error reply is parsed.
struct ReplyReading {
  bool daemonError = false;
  int64_t result = -1;  // a result that is a whole number, else -1
};

int64_t wholeNumberAfter(std::string_view text, std::string_view member) {
  size_t at = text.find(member);
  if (at == std::string_view::npos) return -1;
  int64_t n = -1;
  for (size_t i = at + member.size(); i < text.size() && text[i] >= '0' && text[i] <= '9' && n < (int64_t{1} << 50); ++i)
    n = (n < 0 ? 0 : n * 10) + (text[i] - '0');
  return n;
}

ReplyReading readReply(std::string_view reply, bool wantResult) {
  ReplyReading r;
  if (reply.find("\"error\":null") != std::string_view::npos) {
    if (wantResult) r.result = wholeNumberAfter(reply, "\"result\":");
    return r;
  }
  if (reply.size() > kLongestErrorReply) return r;
  auto doc = common::json::parse(reply);
  if (!doc || !doc->isObject()) return r;
  const common::json::Value* error = doc->findCaseless("error");
  r.daemonError = error && !error->isNull();
  const common::json::Value* result = doc->findCaseless("result");
  if (wantResult && !r.daemonError && result && result->isNumber()) r.result = wholeNumberAfter(result->text(), "");
  return r;
}

}  // namespace

RequestMeter::RequestMeter(std::string_view path) {
  GatewayMetrics* m = GatewayMetrics::active();
  if (!m) return;
  began_ = Clock::now();
  path_ = m->pathIndex(path);
}

void RequestMeter::coin(const common::json::Value& request) {
  if (path_ < 0) return;
  const common::json::Value* type = request.find("cointype");
  coin_ = type && type->isString() ? GatewayMetrics::active()->coinIndex(type->text()) : 0;
}

void RequestMeter::answered(int errcode) {
  if (path_ < 0) return;
  GatewayMetrics::active()->countRequest(path_, coin_, errcode, Clock::now() - began_);
  path_ = -1;  // counted once
}

Clock::time_point daemonCallBegins() { return GatewayMetrics::active() ? Clock::now() : Clock::time_point{}; }

void daemonCallEnded(std::string_view coin, std::string_view method, const common::Result<std::string>& reply,
                     Clock::time_point began) {
  GatewayMetrics* m = GatewayMetrics::active();
  if (!m) return;
  const int index = m->coinIndex(coin);
  Outcome outcome = reply ? Outcome::Success : Outcome::TransportFailure;
  if (reply) {
    const bool heightCall = method == "getblockcount" && index != 0;
    ReplyReading read = readReply(*reply, heightCall);
    if (read.daemonError) outcome = Outcome::DaemonError;
    CoinState& state = m->coin(index);
    if (heightCall && read.result >= 0) {
      if (state.height.load(std::memory_order_relaxed) != read.result)
        state.height.store(read.result, std::memory_order_relaxed);
      // Stamped at most once a millisecond, as the last answer is, so that busy io threads do
      // not pass the line between them on every call.
      const int64_t now = steadyNs(Clock::now());
      if (now - state.heightAtNs.load(std::memory_order_relaxed) >= 1'000'000)
        state.heightAtNs.store(now, std::memory_order_relaxed);
    }
  }
  m->countDaemonCall(index, method, outcome, Clock::now() - began);
}

void daemonCallRetried(std::string_view coin, std::string_view method) {
  if (GatewayMetrics* m = GatewayMetrics::active()) m->countDaemonCall(m->coinIndex(coin), method, Outcome::Retried, {});
}

void addressIndexUsed(uint64_t index) {
  if (GatewayMetrics* m = GatewayMetrics::active()) m->setAddressIndex(index);
}

void tlsHandshakeFailed(TlsHandshakeFailure reason) {
  if (GatewayMetrics* m = GatewayMetrics::active()) m->countTlsHandshakeFailure(reason);
}

}  // namespace metrics
