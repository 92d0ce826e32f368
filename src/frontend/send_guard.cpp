#include "frontend/send_guard.h"

#include "common/request_body.h"
#include "sends/payout_request.h"

namespace service {

namespace {

FuncResult refused(FrontCode code) { return FuncResult::refusal(code); }

}  // namespace

bool asksForRequestId(const tmpl::Route& route, const common::json::Value& body) {
  return tmpl::paysFromWallet(route.operation) && body.isObject() && body.find("requestid") != nullptr;
}

sends::SendIntent intentOf(const tmpl::Route& route, const common::json::Value& body) {
  std::string coin = common::json::textMember(body, "cointype");
  if (route.operation == tmpl::kSendMany) return {std::move(coin), "", "", sends::outputsIntent(body)};
  return {std::move(coin), common::json::textMember(body, "address"), common::json::textMember(body, "amount")};
}

std::expected<std::string, FrontCode> requestIdOf(const sends::SendLedger* ledger, mlog::Logger& log,
                                                  const common::json::Value& body) {
  if (!ledger) {
    log.Error("requestid refused: no request id store is configured ([sends] DbPath)");
    return std::unexpected(FrontCode::RequestIdsOff);
  }
  const common::json::Value* member = body.find("requestid");
  if (!member || !member->isString() || !sends::validRequestId(member->text())) {
    log.Error("requestid refused: not 1 to 64 characters of A-Z a-z 0-9 . _ : -");
    return std::unexpected(FrontCode::BadRequestId);
  }
  return member->text();
}

std::optional<FrontCode> refusedPayout(const tmpl::Route& route, const common::json::Value& body,
                                       const sends::PayoutLimits& limits, mlog::Logger& log) {
  static constexpr FrontCode kCodes[] = {FrontCode::Success,         FrontCode::NoOutputs,
                                         FrontCode::TooManyOutputs,  FrontCode::RepeatedAddress,
                                         FrontCode::BadOutputAmount, FrontCode::BadFeeRate};
  if (!tmpl::paysFromWallet(route.operation) && route.operation != tmpl::Operation::BumpFee) return std::nullopt;
  sends::PayoutCheck check;
  if (route.operation == tmpl::kSendMany) check = sends::checkOutputs(body, limits);
  if (check.refusal == sends::PayoutRefusal::None) check = sends::checkFeeRate(body, limits);
  if (check.refusal == sends::PayoutRefusal::None) return std::nullopt;
  log.Error("%v refused, not sent: %v", route.command, check.why);
  return kCodes[static_cast<size_t>(check.refusal)];
}

boost::asio::awaitable<FuncResult> guardedSend(sends::SendLedger* ledger, mlog::Logger& log, const tmpl::Route& route,
                                               const common::json::Value& body,
                                               std::function<boost::asio::awaitable<FuncResult>()> send) {
  auto named = requestIdOf(ledger, log, body);
  if (!named) co_return refused(named.error());
  const std::string id = std::move(*named);
  const sends::SendIntent intent = intentOf(route, body);
  auto claim = co_await ledger->claim(id, intent, sends::unixNow());
  if (!claim) {
    // Without the pending record the send must not go: a crash could then pay it twice.
    log.Error("requestid %v: the request id store failed, not sent:%v", id, claim.error());
    co_return refused(FrontCode::Internal);
  }
  switch (claim->verdict) {
    case sends::Verdict::Replay:
      log.Info("requestid %v: sent before, its reply again", id);
      co_return FuncResult::answered(std::move(claim->reply));
    case sends::Verdict::InDoubt:
      log.Warn("requestid %v: a send under this id is running or ended without an answer, not sent", id);
      co_return refused(FrontCode::InDoubt);
    case sends::Verdict::Mismatch:
      if (route.operation == tmpl::kSendMany)
        log.Error("requestid %v: used before for another coin or other outputs, not sent", id);
      else
        log.Error("requestid %v: used before for another coin, address or amount, not sent", id);
      co_return refused(FrontCode::RequestIdReused);
    case sends::Verdict::Send: break;
  }

  FuncResult r = co_await send();
  // Only a known end moves the record: paid, or certainly not paid. A send given up at the time
  // limit, or one whose daemon answer never came, stays pending, since the daemon may still pay.
  common::Result<void> marked;
  if (r.paid())
    marked = co_await ledger->markDone(id, intent, replyText(r), sends::unixNow());
  else if (r.nothingSent())
    marked = co_await ledger->markFailed(id, intent, replyText(r), sends::unixNow());
  if (!marked) log.Error("requestid %v: the request id store failed to record the outcome:%v", id, marked.error());
  // The daemon had the send and its answer never told what it did: the client hears what a repeat
  // of the id will hear, rather than a failure it might retry under a new id.
  if (r.mayHaveBeenSent()) {
    log.Warn("requestid %v: the send reached the daemon and its outcome is unknown, kept in doubt", id);
    co_return refused(FrontCode::InDoubt);
  }
  co_return r;
}

}  // namespace service
