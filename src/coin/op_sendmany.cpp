// Batched send: the wallet pays every output of the request in one transaction (sendmany from the
// wallet's default account). The front end has checked the outputs and the fee rate before the
// request was queued (sends/payout_request.h); the driver checks them again only so far as it
// must to hand the daemon well-formed numbers. A daemon's refusal is one failure, SendCoins, with
// the daemon's message in the trace line; the call is never repeated (a send is never resent).
#include "coin/driver.h"
#include "common/json.h"
#include "common/parse_float.h"
#include "common/request_body.h"

namespace coin {

namespace {

constexpr int kAmountPlaces = 8;

// The outputs in order as (address, amount text); none when one is malformed, which the front
// end's check makes unreachable through the gateway.
std::optional<std::vector<std::pair<std::string, std::string>>> outputsOf(const common::json::Value& parm) {
  const common::json::Value* list = parm.isObject() ? parm.find("outputs") : nullptr;
  if (!list || !list->isArray() || list->items().empty()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  for (const common::json::Value& o : list->items()) {
    std::string address = o.isObject() ? common::json::textMember(o, "address") : std::string();
    std::string amount = o.isObject() ? common::json::textMember(o, "amount") : std::string();
    if (address.empty() || !common::isPositiveDecimal(amount, kAmountPlaces)) return std::nullopt;
    out.emplace_back(std::move(address), std::move(amount));
  }
  return out;
}

}  // namespace

boost::asio::awaitable<tmpl::Reply> CoinDriver::SendMany(const common::json::Value& parm) {
  const TransferTexts& t = table_.transfer;
  if (auto refused = refusedFeeRate(parm)) co_return common::fail(*refused);
  auto outputs = outputsOf(parm);
  if (!outputs) {
    log_.LOG("ERROR", t.amountIllegal);
    co_return common::fail(nothingSent(failure(DriverCode::IllegalAmount)));
  }
  // As a single send: a fee the daemon lost is applied before the wallet pays at it.
  auto feeReady = co_await feeBeforeSend();
  if (!feeReady) {
    log_.LOG("ERROR", table_.payouts.batchError, feeReady.error());
    co_return common::fail(nothingSent(failure(DriverCode::SendCoins)));
  }
  auto txid = co_await api_.WalletSendMany(std::move(*outputs), common::json::textMember(parm, "requestid"),
                                           common::json::textMember(parm, "feerate"));
  if (!txid) {
    log_.LOG("ERROR", table_.payouts.batchError, txid.error().Message);
    co_return common::fail(sendFailure(txid.error()));
  }
  if (txid->empty()) {
    log_.LOG("ERROR", t.txidNull, "");
    co_return common::fail(failure(DriverCode::Internal));
  }
  auto reply = common::json::Value::object();
  reply.set("errcode", 0);
  reply.set("transactionid", *txid);
  co_return writeReply(reply, t.jsonError, failure(DriverCode::Internal));
}

}  // namespace coin
