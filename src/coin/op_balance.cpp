// Balance: the wallet's confirmed and unconfirmed balance, as the daemon reports them.
#include "coin/driver.h"
#include "common/json.h"

namespace coin {

boost::asio::awaitable<tmpl::Reply> CoinDriver::CoinBalance(const common::json::Value&) {
  const BalanceTexts& t = table_.balance;
  auto confirmed = co_await api_.WalleGetBalance("");
  if (!confirmed) {
    log_.LOG("ERROR", t.balanceError, confirmed.error());
    co_return common::fail(failure(DriverCode::ConfirmedBalance));
  }
  auto unconfirmed = co_await api_.WalleGetUnconfirmedBalance("");
  if (!unconfirmed) {
    log_.LOG("ERROR", t.unconfirmedError, unconfirmed.error());
    co_return common::fail(failure(DriverCode::UnconfirmedBalance));
  }
  auto reply = common::json::Value::object();
  reply.set("confirmedbalance", *confirmed);
  reply.set("errcode", 0);
  reply.set("exact", 0);
  reply.set("unconfirmed", *unconfirmed);
  co_return writeReply(reply, t.jsonError, failure(DriverCode::Internal));
}

}  // namespace coin
