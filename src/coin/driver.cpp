#include "coin/driver.h"

#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/format.h"
#include "common/output_sink.h"
#include "common/parse_float.h"
#include "net/log_on_exception.h"

namespace coin {

CoinDriver::CoinDriver(const CoinTable& table)
    : table_(table), log_(table.packageLabel), rpc_(table.rpcProfile), api_(rpc_, table.walletTraits) {}

std::string_view CoinDriver::errorText(DriverCode code) const {
  auto it = errors_.find(code);
  return it == errors_.end() ? std::string_view() : it->second;
}

int CoinDriver::codeNumber(DriverCode code) const { return table_.codes.number(code); }

boost::asio::awaitable<tmpl::Reply> CoinDriver::serve(tmpl::Operation operation, const common::json::Value& parm) {
  using Function = boost::asio::awaitable<tmpl::Reply> (CoinDriver::*)(const common::json::Value&);
  static constexpr Function kFunctions[] = {
#define PARVALINK_ROUTE(operation, path, command, movesCoins, options, optional) &CoinDriver::operation,
#include "template/route_rows.inc"
#undef PARVALINK_ROUTE
  };
  return (this->*kFunctions[static_cast<size_t>(operation)])(parm);
}

tmpl::Failure CoinDriver::failure(DriverCode code) const { return {code, codeNumber(code), errorText(code)}; }

tmpl::Reply CoinDriver::writeReply(const common::json::Value& reply, TraceFormat jsonError,
                                   tmpl::Failure failed) const {
  auto bytes = common::json::write(reply);
  if (!bytes) {
    log_.LOG("ERROR", jsonError, bytes.error());
    return common::fail(std::move(failed));
  }
  return std::move(*bytes);
}

tmpl::Reply CoinDriver::writeListReply(std::string_view key, common::json::Value list, TraceFormat jsonError) const {
  auto reply = common::json::Value::object();
  reply.set("cointype", table_.coinType);
  reply.set("errcode", 0);
  reply.set(std::string(key), std::move(list));
  return writeReply(reply, jsonError, failure(DriverCode::Internal));
}

boost::asio::awaitable<bool> CoinDriver::initconfig() {
  auto loaded = loadCoinConfig(table_, std::string(table_.tomlPath));
  if (!loaded) {
    common::printLine(loaded.error());
    co_return false;
  }
  config_ = std::move(*loaded);
  common::printLine(describeCoinConfig(table_, config_));
  api_.InitRpcConf(config_.Rpcuser, config_.Rpcpassword, config_.Rpchost, config_.Rpcport);
  rpc_.SelectWallet(config_.Wallet, walletHint(table_, config_));
  rpc_.SetReplyLimits(replyLimits(config_));
  if (config_.ConnectionsAuto)
    rpc_.SetAutoConnections(static_cast<size_t>(config_.ConnectionsMin), static_cast<size_t>(config_.ConnectionsMax));
  else
    rpc_.SetConnections(config_.Connections);
  api_.markSendsReplaceable(config_.Replaceable);
  for (const tmpl::CodeText& e : table_.codes.texts) errors_[e.code] = e.text;
  if (!setupExtras()) co_return false;
  auto fee = common::parseFloat(config_.Fee);
  if (!fee) {
    log_.LOG("ERROR", table_.setup.feeError, fee.error());
    co_return false;
  }
  // A failure is printed by the wallet call; set-up goes on whatever the daemon says.
  co_await setUpFee(*fee);
  co_return true;
}

boost::asio::awaitable<bool> CoinDriver::InitDriver() {
  // Named first: g++ 12 miscompiles a co_await inside an if condition (a crash at resumption).
  bool ready = co_await initconfig();
  if (!ready) co_return false;
  // The driver outlives every executor it runs on (it is never destroyed), so `this` stays valid.
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, pollWallet(), net::logOnException("wallet poller"));
  co_return true;
}

bool registerTableDriver(const CoinTable& table) {
  tmpl::Register(std::string(table.coinType), std::make_shared<CoinDriver>(table));
  return true;
}

}  // namespace coin
