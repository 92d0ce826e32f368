// Raw broadcast: hands a transaction signed elsewhere to the daemon. Its failures answer in a
// shape of their own that names the coin and uses "msg"; coins whose table does not serve it
// answer with an empty document.
#include "coin/driver.h"
#include "common/json.h"
#include "common/request_body.h"

namespace coin {

tmpl::Failure CoinDriver::rawTxFailure(DriverCode code, std::string_view message) const {
  tmpl::Failure failed(code, codeNumber(code), message);
  failed.coinType = table_.coinType;
  failed.messageKey = tmpl::kMessageKey;
  return failed;
}

boost::asio::awaitable<tmpl::Reply> CoinDriver::SendRawTransaction(const common::json::Value& parm) {
  const RawTxTexts& t = table_.rawTx;
  if (!t.served) co_return std::string();
  std::string data = common::json::textMember(parm, "data");
  if (data.empty()) {
    std::string_view message = errorText(DriverCode::BadParameter);
    co_return common::fail(rawTxFailure(DriverCode::BadParameter, message.empty() ? t.emptyFallback : message));
  }
  auto txid = co_await api_.SendRawTransaction(data);
  if (!txid) {
    log_.LOG("ERROR", t.sendError, txid.error());
    co_return common::fail(rawTxFailure(DriverCode::RawTransaction, errorText(DriverCode::RawTransaction)));
  }
  auto reply = common::json::Value::object();
  reply.set("cointype", table_.coinType);
  reply.set("errcode", 0);
  reply.set("msg", "OK");
  reply.set("transactionids", *txid);
  co_return writeReply(reply, t.jsonError, rawTxFailure(DriverCode::Internal, errorText(DriverCode::Internal)));
}

}  // namespace coin
