// A send's status by its request id. The front end has read the send ledger and hands the driver
// what it holds (service/ledger_routes.h): the state ("sent", "in doubt", "failed", "unknown"),
// and for a sent one the transaction the client was answered and the replacement a fee bump
// recorded. A sent one asks the daemon (gettransaction): its confirmations, and the
// replacement or the conflicting transactions the wallet knows. Nothing is guessed: an id in
// doubt is answered in doubt with what the wallet shows (its transactions labelled with the id,
// listtransactions), whatever that is, and in doubt without it when the wallet cannot be read.
#include "coin/driver.h"
#include "common/json.h"
#include "common/request_body.h"

namespace coin {

boost::asio::awaitable<tmpl::Reply> CoinDriver::SendStatus(const common::json::Value& parm) {
  const std::string state = common::json::textMember(parm, "state");
  auto reply = common::json::Value::object();
  reply.set("errcode", 0);
  reply.set("requestid", common::json::textMember(parm, "requestid"));
  reply.set("state", state);
  if (state == "in doubt") {
    // What the wallet shows for the request: its transactions labelled with the id, which a send
    // under it carries as its comment. Listed as they are; none listed does not mean none paid.
    // Sends go in doubt when the daemon is unwell, so the wallet may well not answer now; the
    // ledger's state is known all the same, and an error here would read as a failed read of a
    // paid send. So the state is answered, the list left out (an empty one would say "none found").
    auto labelled = co_await api_.WalletTransactionsCommented(common::json::textMember(parm, "requestid"));
    if (labelled) {
      auto listed = common::json::Value::array();
      for (const std::string& txid : *labelled) listed.push(txid);
      reply.set("wallettransactions", std::move(listed));
    } else {
      log_.LOG("ERROR", table_.payouts.walletListError, labelled.error());
    }
  }
  if (state != "sent") co_return writeReply(reply, table_.transfer.jsonError, failure(DriverCode::Internal));

  const std::string txid = common::json::textMember(parm, "transactionid");
  auto tx = co_await api_.WalletGetTransaction(txid);
  if (!tx) {
    log_.LOG("ERROR", table_.payouts.statusError, tx.error());
    co_return common::fail(failure(DriverCode::SendStatus));
  }
  reply.set("transactionid", txid);
  reply.set("confirmations", tx->Confirmations);
  // A bump through the gateway is recorded; one made at the wallet shows as the daemon's own mark.
  std::string replacedBy = common::json::textMember(parm, "replacedby");
  if (replacedBy.empty()) replacedBy = tx->Replaced_by_txid;
  if (!replacedBy.empty()) reply.set("replacedby", replacedBy);
  if (!tx->Walletconflicts.empty()) {
    auto conflicts = common::json::Value::array();
    for (const std::string& c : tx->Walletconflicts) conflicts.push(c);
    reply.set("walletconflicts", std::move(conflicts));
  }
  co_return writeReply(reply, table_.transfer.jsonError, failure(DriverCode::Internal));
}

}  // namespace coin
