#include "service/ledger_routes.h"

#include "common/request_body.h"
#include "sends/request_id.h"

namespace service {

bool readsLedger(const tmpl::Route& route) { return route.operation == tmpl::Operation::SendStatus; }

std::string_view statusName(const std::optional<sends::RecordView>& record) {
  if (!record) return "unknown";
  if (!record->state) return "in doubt";
  switch (*record->state) {
    case sends::RecordState::Done: return "sent";
    case sends::RecordState::Failed: return "failed";
    case sends::RecordState::Pending: break;
  }
  return "in doubt";
}

std::string paidTransaction(std::string_view reply) {
  auto doc = common::json::parseWhole(reply);
  if (!doc || !doc->isObject()) return "";
  for (std::string_view key : {"transactionid", "transcationids"}) {
    const common::json::Value* v = doc->find(key);
    if (!v) continue;
    if (v->isString()) return v->text();
    if (v->isArray() && !v->items().empty() && v->items()[0].isString()) return v->items()[0].text();
  }
  return "";
}

boost::asio::awaitable<std::expected<common::json::Value, FuncResult>> withLedgerRecord(
    sends::SendLedger* ledger, mlog::Logger& log, const tmpl::Route& route, const common::json::Value& body) {
  if (!ledger) {
    log.Error("requestid refused: no request id store is configured ([sends] DbPath)");
    co_return std::unexpected(FuncResult::refusal(FrontCode::RequestIdsOff));
  }
  const common::json::Value* member = body.find("requestid");
  if (!member || !member->isString() || !sends::validRequestId(member->text())) {
    log.Error("requestid refused: not 1 to 64 characters of A-Z a-z 0-9 . _ : -");
    co_return std::unexpected(FuncResult::refusal(FrontCode::BadRequestId));
  }
  const std::string id = member->text();
  auto record = co_await ledger->read(id);
  if (!record) {
    log.Error("requestid %v: the request id store failed:%v", id, record.error());
    co_return std::unexpected(FuncResult::refusal(FrontCode::Internal));
  }
  const std::string coin = common::json::textMember(body, "cointype");
  auto request = common::json::Value::object();
  request.set("cointype", coin);
  request.set("requestid", id);
  // An id used on another coin is not this coin's send: its daemon never saw it.
  std::optional<sends::RecordView> found = std::move(*record);
  if (found && found->state && found->intent.coin != coin) found.reset();
  request.set("state", statusName(found));
  if (found && found->state == sends::RecordState::Done) {
    request.set("transactionid", paidTransaction(found->reply));
    if (!found->bump.empty()) {
      auto bump = common::json::parseWhole(found->bump);
      if (bump && bump->isObject())
        request.set("replacedby", paidTransaction(common::json::textMember(*bump, "reply")));
    }
  }
  log.Info("requestid %v: %v", id, statusName(found));
  (void)route;
  co_return request;
}

}  // namespace service
