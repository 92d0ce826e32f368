/*
 * Answers status queries and fee bumps by request id. The id is validated and its record read
 * before anything else, so a bad id or a failed read ends the request before the driver is asked.
 * The record then either yields a stored bump reply or supplies the fields of a new request passed
 * to `run`. The ledger is written in one case, after a bump that came back paid.
 */
#include "frontend/ledger_routes.h"

#include "common/request_body.h"
#include "frontend/send_guard.h"

namespace service {

namespace {

bool isBump(const tmpl::Route& route) { return route.operation == tmpl::Operation::BumpFee; }

// The last bump kept in a record, {"feerate":"…","reply":"…"}: its fee rate ("" for none) and reply.
struct Bump {
  std::string feeRate, reply;
};

// Gives nullopt when no bump is stored or its text is not a JSON object; the caller then asks the
// driver instead of replaying a reply.
std::optional<Bump> bumpOf(const sends::RecordView& record) {
  if (record.bump.empty()) return std::nullopt;
  auto doc = common::json::parseWhole(record.bump);
  if (!doc || !doc->isObject()) return std::nullopt;
  return Bump{common::json::textMember(*doc, "feerate"), common::json::textMember(*doc, "reply")};
}

// Writes the form bumpOf reads back. If writing fails the text is empty, which bumpOf takes as no
// bump.
std::string bumpText(const std::string& feeRate, const std::string& reply) {
  auto v = common::json::Value::object();
  v.set("feerate", feeRate);
  v.set("reply", reply);
  auto text = common::json::write(v);
  return text ? std::move(*text) : std::string();
}

}  // namespace

bool readsLedger(const tmpl::Route& route, const common::json::Value& body) {
  if (route.operation == tmpl::Operation::SendStatus) return true;
  // A member of any type counts, so a malformed id is refused by requestIdOf rather than handled
  // as a bump without an id.
  return isBump(route) && body.isObject() && body.find("requestid") != nullptr;
}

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
  // A key whose value is unusable does not end the search:
  // {"transactionid":[],"transcationids":"ab"} gives "ab".
  for (std::string_view key : {"transactionid", "transcationids"}) {
    const common::json::Value* v = doc->find(key);
    if (!v) continue;
    if (v->isString()) return v->text();
    if (v->isArray() && !v->items().empty() && v->items()[0].isString()) return v->items()[0].text();
  }
  return "";
}

boost::asio::awaitable<FuncResult> servedFromLedger(
    sends::SendLedger* ledger, mlog::Logger& log, const tmpl::Route& route, const common::json::Value& body,
    std::function<boost::asio::awaitable<FuncResult>(common::json::Value)> run) {
  auto named = requestIdOf(ledger, log, body);
  if (!named) co_return FuncResult::refusal(named.error());
  const std::string id = std::move(*named);
  auto record = co_await ledger->read(id);
  if (!record) {
    log.Error("requestid %v: the request id store failed:%v", id, record.error());
    co_return FuncResult::refusal(FrontCode::Internal);
  }
  const std::string coin = common::json::textMember(body, "cointype");
  // An id used on another coin is not this coin's send: its daemon never saw it.
  std::optional<sends::RecordView> found = std::move(*record);
  // A record without a state skips the coin test, so it stays "in doubt" instead of turning
  // "unknown".
  if (found && found->state && found->intent.coin != coin) found.reset();
  const bool paid = found && found->state == sends::RecordState::Done;
  const std::optional<Bump> bumped = paid ? bumpOf(*found) : std::nullopt;
  const std::string feeRate = common::json::textMember(body, "feerate");
  // Fee rates are compared as text: "5" and "5.0" differ, so the second goes to the driver.
  if (isBump(route) && bumped && bumped->feeRate == feeRate) {
    log.Info("requestid %v: bumped before at this fee rate, its reply again", id);
    co_return FuncResult::answered(bumped->reply);
  }

  auto request = common::json::Value::object();
  request.set("cointype", coin);
  request.set("requestid", id);
  request.set("state", statusName(found));
  if (paid) {
    request.set("transactionid", paidTransaction(found->reply));
    // On a bump this names a replacement made at another fee rate, since an equal one has returned
    // above.
    if (bumped) request.set("replacedby", paidTransaction(bumped->reply));
  }
  if (isBump(route) && !feeRate.empty()) request.set("feerate", feeRate);
  log.Info("requestid %v: %v", id, statusName(found));
  FuncResult r = co_await run(std::move(request));
  if (isBump(route) && r.paid()) {
    auto marked = co_await ledger->markBumped(id, bumpText(feeRate, replyText(r)), sends::unixNow());
    // The bump has already happened, so a failed write is only logged and the client still gets
    // its reply.
    if (!marked) log.Error("requestid %v: the request id store failed to record the bump:%v", id, marked.error());
  }
  co_return r;
}

}  // namespace service
