// Transfer: the wallet sends an amount to one address. The driver only checks that an amount is
// given as a text and that it reads as a number; the daemon judges everything else. A failure
// that certainly paid nothing says so (Failure::nothingSent), and one whose outcome is unknown
// (Failure::mayHaveBeenSent), for the front end's request-id guard.
#include "coin/driver.h"
#include "common/json.h"
#include "common/parse_float.h"
#include "common/request_body.h"

namespace coin {

namespace {

// After the described failure line: a client without a request id still gets the failure reply,
// so the trace says what the operator must do about it.
constexpr std::string_view kMayHaveGone = "the send may have gone through: check the wallet before sending again";

tmpl::Failure nothingSent(tmpl::Failure f) {
  f.nothingSent = true;
  return f;
}

}  // namespace

boost::asio::awaitable<tmpl::Reply> CoinDriver::TransferAccounts(const common::json::Value& parm) {
  const TransferTexts& t = table_.transfer;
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
  auto txid = co_await api_.WalletSendFromCoded("", address, *amount, 1, common::json::textMember(parm, "requestid"));
  if (!txid) {
    log_.LOG("ERROR", t.sendError, txid.error().Message);
    tmpl::Failure refused = failure(DriverCode::SendCoins);
    // A daemon's refusal (a code) ran nothing; so do the wallet's own check of an empty address
    // and a call that never reached the daemon. A request the daemon had, with no answer that
    // says what it did (the connection ended, a reply cut short or unreadable, the worker given
    // up), may have paid.
    refused.mayHaveBeenSent = txid.error().Code == 0 && txid.error().mayHaveRun;
    refused.nothingSent = !refused.mayHaveBeenSent;
    if (refused.mayHaveBeenSent) log_.LOG("ERROR", "%s", kMayHaveGone);
    co_return common::fail(refused);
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
