#include "frontend/send_guard.h"

#include "common/request_body.h"

namespace service {

namespace {

FuncResult refused(FrontCode code) { return FuncResult::refusal(code); }

}  // namespace

bool asksForRequestId(const tmpl::Route& route, const common::json::Value& body) {
  return route.operation == tmpl::kSendCoins && body.isObject() && body.find("requestid") != nullptr;
}

boost::asio::awaitable<FuncResult> guardedSend(sends::SendLedger* ledger, mlog::Logger& log,
                                               const common::json::Value& body,
                                               std::function<boost::asio::awaitable<FuncResult>()> send) {
  if (!ledger) {
    log.Error("requestid refused: no request id store is configured ([sends] DbPath)");
    co_return refused(FrontCode::RequestIdsOff);
  }
  const common::json::Value* member = body.find("requestid");
  if (!member || !member->isString() || !sends::validRequestId(member->text())) {
    log.Error("requestid refused: not 1 to 64 characters of A-Z a-z 0-9 . _ : -");
    co_return refused(FrontCode::BadRequestId);
  }
  const std::string id = member->text();
  const sends::SendIntent intent{common::json::textMember(body, "cointype"), common::json::textMember(body, "address"),
                                 common::json::textMember(body, "amount")};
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
