// Transfer: the wallet sends an amount to one address. The driver only checks that an amount is
// given as a text and that it reads as a number; the daemon judges everything else.
#include "coin/driver.h"
#include "common/json.h"
#include "common/parse_float.h"
#include "common/request_body.h"

namespace coin {

boost::asio::awaitable<tmpl::Reply> CoinDriver::TransferAccounts(const common::json::Value& parm) {
  const TransferTexts& t = table_.transfer;
  std::string amountText = common::json::textMember(parm, "amount");
  std::string address = common::json::textMember(parm, "address");
  if (amountText.empty()) {
    log_.LOG("ERROR", t.amountIllegal);
    co_return common::fail(failure(DriverCode::IllegalAmount));
  }
  auto amount = common::parseFloat(amountText);
  if (!amount) {
    log_.LOG("ERROR", t.jsonError, amount.error());
    co_return common::fail(failure(DriverCode::Internal));
  }
  // An empty address and a non-finite amount are refused by the wallet call itself.
  auto txid = co_await api_.WalleSendFrom("", address, *amount, 1, "", "");
  if (!txid) {
    log_.LOG("ERROR", t.sendError, txid.error());
    co_return common::fail(failure(DriverCode::SendCoins));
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
