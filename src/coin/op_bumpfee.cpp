// Fee bump: the wallet replaces an unconfirmed send of its own by one paying a higher fee
// (bumpfee), named by its transaction id, or by the request id it was sent under, in which case
// the front end has read the send ledger and hands the driver the request's paid transaction and
// any replacement an earlier bump recorded (service/ledger_routes.h): the current one is bumped.
// A bump is answered done only once the daemon's mempool holds the replacement: a node that does
// not relay replacements (Litecoin without -mempoolreplacement=1) answers bumpfee with a new
// transaction id and keeps the original all the same.
#include <cstdio>

#include "coin/driver.h"
#include "common/json.h"
#include "common/request_body.h"

namespace coin {

namespace {

std::string coinText(double amount) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.8f", amount);
  return buf;
}

}  // namespace

boost::asio::awaitable<tmpl::Reply> CoinDriver::BumpFee(const common::json::Value& parm) {
  const PayoutTexts& t = table_.payouts;
  if (!t.replaceByFee) {
    log_.LOG("ERROR", t.bumpError, "the coin has no replace-by-fee");
    co_return common::fail(nothingSent(failure(DriverCode::NoReplaceByFee)));
  }
  std::string original;
  if (parm.isObject() && parm.find("requestid")) {
    // Built by the front end from the ledger's record.
    const std::string state = common::json::textMember(parm, "state");
    if (state != "sent") {
      log_.LOG("ERROR", t.bumpError, "no paid send under the request id: " + state);
      co_return common::fail(nothingSent(failure(DriverCode::NothingToBump)));
    }
    original = common::json::textMember(parm, "replacedby");
    if (original.empty()) original = common::json::textMember(parm, "transactionid");
  } else {
    original = common::json::textMember(parm, "transactionid");
  }
  if (original.empty()) {
    log_.LOG("ERROR", t.bumpError, "no transaction to bump");
    co_return common::fail(nothingSent(failure(DriverCode::NothingToBump)));
  }
  auto bumped = co_await api_.WalletBumpFee(original, common::json::textMember(parm, "feerate"));
  if (!bumped) {
    log_.LOG("ERROR", t.bumpError, bumped.error());
    co_return common::fail(failure(DriverCode::BumpFee));
  }
  if (bumped->Txid.empty()) {
    log_.LOG("ERROR", table_.transfer.txidNull, "");
    co_return common::fail(failure(DriverCode::Internal));
  }
  auto held = co_await api_.WalletInMempool(bumped->Txid);
  if (!held) {
    std::string view = "getmempoolentry " + bumped->Txid + ": " + held.error();
    for (const std::string& e : bumped->Errors) view += "; bumpfee: " + e;
    log_.LOG("ERROR", t.notReplaced, view);
    co_return common::fail(failure(DriverCode::NotReplaced));
  }
  auto reply = common::json::Value::object();
  reply.set("errcode", 0);
  reply.set("fee", coinText(bumped->Fee));
  reply.set("replaces", original);
  reply.set("transactionid", bumped->Txid);
  co_return writeReply(reply, table_.transfer.jsonError, failure(DriverCode::Internal));
}

}  // namespace coin
