// Transfer: the wallet sends an amount to one address. The driver only checks that an amount is
// given as a text and that it reads as a number; the daemon judges everything else. A failure
// that certainly paid nothing says so (Failure::nothingSent), and one whose outcome is unknown
// (Failure::mayHaveBeenSent), for the front end's request-id guard.
#include "coin/driver.h"
#include "common/json.h"
#include "common/parse_float.h"
#include "common/request_body.h"

namespace coin {

boost::asio::awaitable<tmpl::Reply> CoinDriver::TransferAccounts(const common::json::Value& parm) {
  const TransferTexts& t = table_.transfer;
  if (auto refused = refusedFeeRate(parm)) co_return common::fail(*refused);
  std::string amountText = common::json::textMember(parm, "amount");
  std::string address = common::json::textMember(parm, "address");
  if (amountText.empty()) {
    log_.LOG("ERROR", t.amountIllegal);
    co_return common::fail(nothingSent(failure(DriverCode::IllegalAmount)));
  }
  auto amount = common::parseFloat(amountText);
  if (!amount) {
    log_.LOG("ERROR", t.jsonError, amount.error());
    co_return common::fail(nothingSent(failure(DriverCode::Internal)));
  }
  // A fee the daemon lost (down at set-up, restarted since) is applied first; a daemon that will
  // not take it is not asked to send at a fee nobody configured.
  auto feeReady = co_await feeBeforeSend();
  if (!feeReady) {
    log_.LOG("ERROR", t.sendError, feeReady.error());
    co_return common::fail(nothingSent(failure(DriverCode::SendCoins)));
  }
  // An empty address and a non-finite amount are refused by the wallet call itself. A request id
  // labels the transaction, so that an operator settling an in-doubt send can find it.
  // A "feerate" (checked by the front end) is the request's own fee rate.
  auto txid = co_await api_.WalletSendFromCoded("", address, *amount, 1, common::json::textMember(parm, "requestid"),
                                                common::json::textMember(parm, "feerate"));
  if (!txid) {
    log_.LOG("ERROR", t.sendError, txid.error().Message);
    co_return common::fail(sendFailure(txid.error()));
  }
  if (txid->empty()) {
    log_.LOG("ERROR", t.txidNull, "");
    co_return common::fail(failure(DriverCode::Internal));
  }
  auto ids = common::json::Value::array();
  ids.push(*txid);
  auto reply = common::json::Value::object();
  reply.set("errcode", 0);
  reply.set("msg", "ok");
  reply.set(std::string(t.replyKey), std::move(ids));
  co_return writeReply(reply, t.jsonError, failure(DriverCode::Internal));
}

}  // namespace coin
