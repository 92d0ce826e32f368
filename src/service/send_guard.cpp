#include "service/send_guard.h"

#include "common/request_body.h"

namespace service {

namespace {

// Whether the reply the client got says the coins went: errcode 0.
bool paid(const std::string& reply) {
  auto doc = common::json::parseWhole(reply);
  if (!doc || !doc->isObject()) return false;
  const common::json::Value* code = doc->find("errcode");
  return code && code->isNumber() && code->text() == "0";
}

FuncResult refused(FrontCode code) { return FuncResult{code, ""}; }

}  // namespace

bool asksForRequestId(std::string_view path, const common::json::Value& body) {
  return path == kSendPath && body.isObject() && body.find("requestid") != nullptr;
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
      co_return FuncResult{FrontCode::Success, std::move(claim->reply)};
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
  if (r.code == FrontCode::Success && paid(r.body))
    marked = co_await ledger->markDone(id, intent, r.body, sends::unixNow());
  else if (r.code == FrontCode::Success && r.nothingSent)
    marked = co_await ledger->markFailed(id, intent, r.body, sends::unixNow());
  if (!marked) log.Error("requestid %v: the request id store failed to record the outcome:%v", id, marked.error());
  // The daemon had the send and its answer never told what it did: the client hears what a repeat
  // of the id will hear, rather than a failure it might retry under a new id.
  if (r.code == FrontCode::Success && r.mayHaveBeenSent) {
    log.Warn("requestid %v: the send reached the daemon and its outcome is unknown, kept in doubt", id);
    co_return refused(FrontCode::InDoubt);
  }
  co_return r;
}

}  // namespace service
