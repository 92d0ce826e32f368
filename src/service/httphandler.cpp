#include "service/httphandler.h"

#include <ctime>
#include <vector>

#include "common/request_body.h"
#include "metrics/hooks.h"
#include "service/err.h"
#include "service/send_guard.h"
#include "service/signature.h"

namespace service {

std::string loggedBody(std::string masked, size_t bodySize) {
  if (masked.size() <= kLoggedBodyBytes) return masked;
  size_t cut = kLoggedBodyBytes;
  // Back over at most three continuation bytes (10xxxxxx) to the first byte of a character.
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(masked[cut]) & 0xC0) == 0x80; ++i) --cut;
  masked.resize(cut);
  masked += "\u2026 (" + std::to_string(bodySize) + " bytes)";
  return masked;
}

boost::asio::awaitable<HttpAnswer> commonHandler(const FrontEnd& fe, std::string path, std::string body,
                                                 std::string readError, AuthHeaders headers) {
  mlog::Logger& log = *fe.log;
  metrics::RequestMeter meter(path);
  HttpAnswer answer;
  FrontCode ret = FrontCode::Success;
  // However the request ends, a code other than Success is answered with the front end's error
  // reply.
  auto finish = [&]() {
    if (ret != FrontCode::Success) {
      answer.body = frontErrorReply(ret);
      log.Error("send resp:%v", answer.body);
    }
    meter.answered(static_cast<int>(ret), answer.body);
    return answer;
  };

  if (!readError.empty()) {
    ret = FrontCode::Internal;
    log.Error("err:%s", readError);
    co_return finish();
  }
  // At DEBUG the one parse also notes where the signature members sit, so the body is logged
  // with them hidden however they are spelt or typed.
  const bool debug = log.enabled(mlog::Level::Debug);
  std::vector<common::json::TextSpan> signatureSpans;
  auto js = debug ? common::json::parse(body, "signature", signatureSpans) : common::json::parse(body);
  if (debug) log.Debug("read body:%v", loggedBody(maskValues(body, signatureSpans, "signature"), body.size()));

  if (!js) {
    ret = FrontCode::BadFormat;
    log.Error("err:%s", js.error());
    co_return finish();
  }
  if (fe.hmac && fe.hmac->checks(headers)) {
    // Before the request is queued, so that a flood of refused copies costs no daemon call.
    HmacAuth::Verdict verdict = fe.hmac->check(headers, path, body, common::json::textMember(*js, "cointype"),
                                               static_cast<int64_t>(std::time(nullptr)));
    if (verdict.refusal != HmacAuth::Refusal::None) {
      ret = FrontCode::NoPermission;
      log.Error("check signature err: %v", verdict.why);
      co_return finish();
    }
    log.Debug("signature %v", verdict.why);
  } else {
    std::string timestamp = common::json::textMember(*js, "timestamp");
    std::string signature = common::json::textMember(*js, "signature");
    ret = checkPermission(timestamp, signature, path, fe.signSecret);
    log.Debug("caculate local signature:%v", "******");
    if (ret != FrontCode::Success) {
      log.Error("check signature err");
      co_return finish();
    }
  }
  const tmpl::Route* route = tmpl::findRoute(path);
  if (!route) {
    answer.status = 404;
    ret = FrontCode::NoPermission;
    log.Error("no path,invalid path:%v", path);
    co_return finish();
  }
  log.Debug("path:%v", path);
  // Resolved here, answered by the worker: a coin type without a driver still takes its turn in
  // the queue, and the worker replies NoDriver.
  tmpl::Template* driver = tmpl::findDriver(common::json::textMember(*js, "cointype"));
  meter.coin(*js);
  // A send with a request id goes through the guard; a coin type without a driver sends nothing,
  // so it keeps its usual answer.
  FuncResult r;
  if (driver && asksForRequestId(path, *js)) {
    const common::json::Value& request = *js;
    r = co_await guardedSend(fe.ledger, log, request, [&]() -> boost::asio::awaitable<FuncResult> {
      co_return co_await fe.queues->commonFunc(*route, driver, request, fe.wait);
    });
  } else {
    r = co_await fe.queues->commonFunc(*route, driver, std::move(*js), fe.wait);
  }
  ret = r.code;
  if (ret == FrontCode::Success) answer.body = std::move(r.body);
  co_return finish();
}

}  // namespace service
