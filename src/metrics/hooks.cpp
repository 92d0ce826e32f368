#include "metrics/hooks.h"

#include "common/json.h"
#include "metrics/gateway_metrics.h"

namespace metrics {

namespace {

// Error replies are small; a reply longer than this is a result, and is not read a second time.
constexpr size_t kLongestErrorReply = 4096;

// The reply's errcode: every reply form puts it near the front ({"errcode":N,…} or
// {"cointype":"BTC","errcode":N,…}), so only the first bytes are searched. 0 when absent.
int replyErrcode(std::string_view reply) {
  constexpr std::string_view kMember = "\"errcode\":";
  size_t at = reply.substr(0, 128).find(kMember);
  if (at == std::string_view::npos) return 0;
  int code = 0;
  for (size_t i = at + kMember.size(); i < reply.size() && reply[i] >= '0' && reply[i] <= '9' && code < 1000; ++i)
    code = code * 10 + (reply[i] - '0');
  return code;
}

// A daemon reply that names an error: {"result":…,"error":{…},"id":…} with a non-null error.
bool namesAnError(const common::json::Value& doc) {
  const common::json::Value* error = doc.findCaseless("error");
  return error && !error->isNull();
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

void RequestMeter::answered(int frontCode, std::string_view reply) {
  if (path_ < 0) return;
  const int errcode = frontCode != 0 ? frontCode : replyErrcode(reply);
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
  if (reply && reply->size() <= kLongestErrorReply) {
    auto doc = common::json::parse(*reply);
    if (doc && doc->isObject()) {
      if (namesAnError(*doc)) {
        outcome = Outcome::DaemonError;
      } else if (method == "getblockcount" && index != 0) {
        const common::json::Value* result = doc->findCaseless("result");
        if (result && result->isNumber()) m->coin(index).height.store(std::atoll(result->text().c_str()), std::memory_order_relaxed);
      }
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

}  // namespace metrics
