// The coin driver: one implementation of the driver interface for all coins, parameterised by a
// coin's table. An instance is created at registration and lives for the process. InitDriver runs
// once on the start-up thread and fills the configuration and the error table; afterwards any
// number of operations may run at once on the io threads, reading that state without locks.
//
// Every operation returns its reply document, or its failure: the code, the number this coin gives
// it and the error table's text, rendered by the front end as {"errcode":N,"mesage":"<text>"}
// (the raw broadcast's names the coin and uses "msg"). A driver that was never set up has an empty error table,
// so its failures carry empty texts.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "coin/coin_config.h"
#include "coin/coin_table.h"
#include "coin/daemon_watch.h"
#include "coin/rpc_client.h"
#include "coin/trace_log.h"
#include "coin/wallet_api.h"
#include "template/template.h"

namespace events {
class EventStore;
}

namespace coin {

class CoinDriver : public tmpl::Template {
 public:
  explicit CoinDriver(const CoinTable& table);

  // Runs the operation's function below.
  boost::asio::awaitable<tmpl::Reply> serve(tmpl::Operation operation, const common::json::Value& parm) override;
  // initconfig, then the wallet poller is started on the current executor (detached; an exception
  // that escapes it is logged). True when the file loaded, the fee parsed and the coin's extra
  // steps succeeded.
  boost::asio::awaitable<bool> InitDriver() override;

  // One function per route, named as its operation, each written once against the coin's table in
  // its own op_*.cpp. Virtual so that a coin may serve one in its own way (Bitcoin's addresses).
#define PARVALINK_ROUTE(operation, path, command, movesCoins, options, optional) \
  virtual boost::asio::awaitable<tmpl::Reply> operation(const common::json::Value& parm);
#include "template/route_rows.inc"
#undef PARVALINK_ROUTE

  // The loading steps of set-up without the poller: file, printed record, RPC settings, error
  // table, the coin's extra steps, fee. Failures are printed or traced; then false.
  boost::asio::awaitable<bool> initconfig();

  const CoinConfig& config() const { return config_; }
  const CoinTable& table() const { return table_; }
  // The coin's daemon client, for readers beside the request operations (the events follower)
  // that go through the same connections, pool and reply limits.
  RpcClient& rpcClient() { return rpc_; }
  // The events store that the events path (op_events.cpp) reads, for every coin: null, the
  // default, without [events], and then the path is not served. Start-up sets it once, before the
  // listener opens.
  static void readEventsFrom(events::EventStore* store) { eventStore_.store(store); }
  // The error table's text for `code`; empty for a code it does not hold.
  std::string_view errorText(DriverCode code) const;
  // The number a client reads for `code` from this coin.
  int codeNumber(DriverCode code) const;
  // The failure `code` in the driver's reply form, with the error table's text.
  tmpl::Failure failure(DriverCode code) const;

 protected:
  // The coin's own set-up steps after the error table is built (Bitcoin: its address-index store
  // and extended public key). False ends set-up with false.
  virtual bool setupExtras() { return true; }

  const CoinTable& table_;
  TraceLog log_;
  RpcClient rpc_;
  WalletApi api_;

 private:
  // The reply document written by the JSON writer; when it cannot be written (a non-finite
  // number), the `jsonError` trace line, at the caller's line, and `failed` as the error.
  tmpl::Reply writeReply(const common::json::Value& reply, TraceFormat jsonError, tmpl::Failure failed) const;
  // The listing replies, {"cointype":…,"errcode":0,"<key>":[…]}, written by writeReply with the
  // coin's Internal failure.
  tmpl::Reply writeListReply(std::string_view key, common::json::Value list, TraceFormat jsonError) const;

  // The wallet poller: asks the wallet once a second until it answers once, and keeps the fee
  // (keepFee) once a second for as long as there is a fee to keep.
  boost::asio::awaitable<void> pollWallet();

  // The configured fee on the daemon's wallet (fee_keeping.cpp). The daemon forgets its wallet
  // fee when it restarts, and a daemon down at set-up never heard it: a due fee is applied again
  // by the poller as soon as the daemon answers, and by a send that finds it due, before it sends.
  enum class FeeState : int {
    NotSet,      // set-up has not run: nothing to apply
    Applied,     // the daemon took it
    OnSends,     // the daemon has no wallet fee: sends carry it (wallet_api.cpp)
    DueAtSetUp,  // due, with why: for the trace line of the application
    DueAfterRestart,
    DueAfterOutage,
  };
  static bool feeDue(FeeState s) { return s >= FeeState::DueAtSetUp; }
  // Set-up's one settxfee, whose failure leaves the fee due.
  boost::asio::awaitable<void> setUpFee(double fee);
  // One settxfee for a fee due as `due`; the failure names the fee and the daemon's reason.
  boost::asio::awaitable<common::Result<void>> applyFee(FeeState due);
  // A send's step before it sends: applies a due fee; fails when the daemon would not take it.
  boost::asio::awaitable<common::Result<void>> feeBeforeSend();
  // One pass of the poller's watch over the fee: reads the daemon's uptime, marks an applied fee
  // due after a restart and applies a due one when the daemon answers. False once there is
  // nothing left to watch (no fee to keep, or a daemon without uptime that holds the fee).
  boost::asio::awaitable<bool> keepFee(DaemonWatch& watch, bool& uptimeGone, std::string& lastFailure);
  // The sends' failures (send_failures.cpp). A request's "feerate" on a coin whose daemon takes no
  // fee rate per send, refused before any call with its trace line; none for a request that may go.
  std::optional<tmpl::Failure> refusedFeeRate(const common::json::Value& parm) const;
  // A wallet send that failed as `error` says: SendCoins, marked as certainly not paid when the
  // daemon refused it or never had it, and as possibly paid (with its trace line) when the daemon
  // had the request and no answer told what it did.
  tmpl::Failure sendFailure(const RpcError& error) const;
  // `f` marked as certainly not paid.
  static tmpl::Failure nothingSent(tmpl::Failure f);
  // The failure `code` in the raw broadcast's reply form.
  tmpl::Failure rawTxFailure(DriverCode code, std::string_view message) const;

  static inline std::atomic<events::EventStore*> eventStore_{nullptr};

  CoinConfig config_;
  double fee_ = 0;  // config_.Fee as set-up read it
  std::atomic<FeeState> feeState_{FeeState::NotSet};
  std::map<DriverCode, std::string_view> errors_;  // texts point into the coin's constant table
};

// Registers a coin driver built from `table` under the table's coin type: the whole driver of a
// coin whose differences are all data. Static initialisation only; always true.
bool registerTableDriver(const CoinTable& table);

}  // namespace coin
