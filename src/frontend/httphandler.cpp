#include "frontend/httphandler.h"

#include <ctime>
#include <vector>

#include "common/request_body.h"
#include "frontend/err.h"
#include "frontend/ledger_routes.h"
#include "frontend/send_guard.h"
#include "metrics/hooks.h"
#include "signing/signature.h"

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

namespace {

// The route of `path` as this gateway serves it: without [events] the events path is one it does
// not serve, answered and counted as any other unknown path.
const tmpl::Route* servedRoute(const FrontEnd& fe, std::string_view path) {
  const tmpl::Route* route = tmpl::findRoute(path);
  if (route && route->operation == tmpl::Operation::Events && !fe.servesEvents) return nullptr;
  return route;
}

// What the front end decided before the queue: a code that answers the request now, or the route
// and driver it goes to with its parsed body.
struct Admission {
  FrontCode ret = FrontCode::Success;
  int status = 200;
  const tmpl::Route* route = nullptr;
  tmpl::Template* driver = nullptr;
  common::json::Value request;
  bool guarded = false;  // a send with a request id: it goes through the guard
};

// Parses the body, checks the signature and takes the path's route (`route`, looked up once for
// the meter too) and the driver. Its arguments are its own, so that the body and headers are gone
// before the request waits for its answer.
Admission admit(const FrontEnd& fe, metrics::RequestMeter& meter, const tmpl::Route* route, std::string path,
                std::string body, std::string readError, AuthHeaders headers) {
  mlog::Logger& log = *fe.log;
  Admission a;
  if (!readError.empty()) {
    a.ret = FrontCode::Internal;
    log.Error("err:%s", readError);
    return a;
  }
  // At DEBUG the one parse also notes where the signature members sit, so the body is logged
  // with them hidden however they are spelt or typed.
  const bool debug = log.enabled(mlog::Level::Debug);
  std::vector<common::json::TextSpan> signatureSpans;
  auto js = debug ? common::json::parse(body, "signature", signatureSpans) : common::json::parse(body);
  if (debug) log.Debug("read body:%v", loggedBody(maskValues(body, signatureSpans, "signature"), body.size()));

  if (!js) {
    a.ret = FrontCode::BadFormat;
    log.Error("err:%s", js.error());
    return a;
  }
  if (fe.hmac && fe.hmac->checks(headers)) {
    // Before the request is queued, so that a flood of refused copies costs no daemon call.
    HmacAuth::Verdict verdict =
        fe.hmac->check(headers, path, body, common::json::textMemberView(*js, "cointype"),
                       static_cast<int64_t>(std::time(nullptr)), js->find("signature") != nullptr);
    if (verdict.refusal != HmacAuth::Refusal::None) {
      a.ret = FrontCode::NoPermission;
      log.Error("check signature err: %v", verdict.why);
      return a;
    }
    log.Debug("signature %v", verdict.why);
  } else {
    a.ret = checkPermission(common::json::textMemberView(*js, "timestamp"),
                            common::json::textMemberView(*js, "signature"), path, fe.signSecret);
    log.Debug("caculate local signature:%v", "******");
    if (a.ret != FrontCode::Success) {
      log.Error("check signature err");
      return a;
    }
  }
  a.route = route;
  if (!a.route) {
    a.status = 404;
    a.ret = FrontCode::NoPermission;
    log.Error("no path,invalid path:%v", path);
    return a;
  }
  log.Debug("path:%v", path);
  // Resolved here, answered by the worker: a coin type without a driver still takes its turn in
  // the queue, and the worker replies NoDriver.
  a.driver = tmpl::findDriver(common::json::textMemberView(*js, "cointype"));
  meter.coin(*js);
  // A coin type without a driver sends nothing, so it keeps its usual answer; a send that cannot
  // be paid as asked is refused before its id is claimed.
  if (a.driver)
    if (auto refused = refusedPayout(*a.route, *js, fe.payouts, log)) {
      a.ret = *refused;
      return a;
    }
  // A send with a request id goes through the guard.
  a.guarded = a.driver && asksForRequestId(*a.route, *js);
  a.request = std::move(*js);
  return a;
}

// The admitted request's turn in the queue and its answer; a refused one is answered at once.
// However the request ends, a code other than Success is answered with the front end's error
// reply.
boost::asio::awaitable<HttpAnswer> answerAdmitted(const FrontEnd& fe, metrics::RequestMeter meter, Admission a,
                                                  net::DepartureWatch* departure) {
  HttpAnswer answer;
  answer.status = a.status;
  FrontCode ret = a.ret;
  if (ret == FrontCode::Success) {
    FuncResult r;
    if (a.driver && readsLedger(*a.route, a.request)) {
      // Answered from the id's record: the driver is handed the request the front end builds.
      r = co_await servedFromLedger(fe.ledger, *fe.log, *a.route, a.request,
                                    [&](common::json::Value built) -> boost::asio::awaitable<FuncResult> {
                                      co_return co_await fe.queues->commonFunc(*a.route, a.driver, std::move(built),
                                                                               fe.wait, departure);
                                    });
    } else if (a.guarded) {
      const common::json::Value& request = a.request;
      r = co_await guardedSend(fe.ledger, *fe.log, *a.route, request, [&]() -> boost::asio::awaitable<FuncResult> {
        co_return co_await fe.queues->commonFunc(*a.route, a.driver, request, fe.wait, departure);
      });
    } else {
      // The call in a statement of its own, so that the request moved into it is not kept here.
      boost::asio::awaitable<FuncResult> queued =
          fe.queues->commonFunc(*a.route, a.driver, std::move(a.request), fe.wait, departure);
      r = co_await std::move(queued);
    }
    if (r.clientGone) {
      answer.clientGone = true;
      co_return answer;
    }
    const int errcode = r.errcode();
    const bool frontsOwn = r.code != FrontCode::Success && !r.answeredByWorker;
    answer.body = replyText(std::move(r));
    if (frontsOwn) fe.log->Error("send resp:%v", answer.body);
    meter.answered(errcode);
    co_return answer;
  }
  answer.body = frontErrorReply(ret);
  fe.log->Error("send resp:%v", answer.body);
  meter.answered(static_cast<int>(ret));
  co_return answer;
}

}  // namespace

// Not a coroutine itself: the admission runs now, and only the answer's coroutine, whose frame
// holds the parsed request and the meter, waits for the worker.
boost::asio::awaitable<HttpAnswer> commonHandler(const FrontEnd& fe, std::string path, std::string body,
                                                 std::string readError, AuthHeaders headers,
                                                 net::DepartureWatch* departure) {
  const tmpl::Route* route = servedRoute(fe, path);
  metrics::RequestMeter meter(route ? std::string_view(path) : std::string_view());
  Admission a = admit(fe, meter, route, std::move(path), std::move(body), std::move(readError), std::move(headers));
  return answerAdmitted(fe, meter, std::move(a), departure);
}

}  // namespace service
