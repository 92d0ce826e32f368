// JSON-RPC 1.0 client for one coin's daemon. One instance per coin holds that coin's connection
// settings (written once by the driver's set-up, read without locks afterwards). Every call opens
// a fresh connection, POSTs {"method":…,"params":[…]|null} to "/" (or to the selected wallet's
// "/wallet/<name>", see wallet_selection.h) with basic authentication and returns the raw
// response body; it sets no time limit and uses no proxy.
//
// A reply's body is held whole in memory while it is read, so two bounds apply: one reply may be
// at most ReplyLimits::maxReplyBytes long, and the bodies of all the coin's calls being read at once
// share a budget of ReplyLimits::replyBytesHeld bytes (a body that finds no room within a second
// fails the call).
//
// A call belongs to the coroutine that awaits it: when that coroutine is cancelled (the request's
// worker, once the front end has answered the client at its time limit), the call in flight stops
// waiting for the daemon and closes its connection, later calls fail without connecting, and each
// such call writes one trace line saying it was abandoned.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "coin/trace_log.h"
#include "net/byte_budget.h"
#include "common/json.h"
#include "common/result.h"

namespace coin {

// What differs between the coins' RPC clients: names and ports only.
struct RpcProfile {
  std::string_view packageName;          // "bitcoinRpc", "bucashRpc", "liteRpc", "zcashRpc"
  int64_t defaultPort;                   // 8332, 8332, 9332, 8232
  std::optional<int64_t> replacementPort;  // used for a port outside 0..65535; none for Bitcoin
  std::string_view coinType;             // "BTC", "BCC", "LTC", "ZEC": the coin label of its calls' metrics
};

// How much of the daemon's replies a coin's client holds in memory.
struct ReplyLimits {
  static constexpr uint64_t kDefaultMaxReplyBytes = 64ull * 1024 * 1024;
  static constexpr uint64_t kDefaultReplyBytesHeld = 256ull * 1024 * 1024;
  uint64_t maxReplyBytes = kDefaultMaxReplyBytes;    // one reply's body; a longer one fails the call
  uint64_t replyBytesHeld = kDefaultReplyBytesHeld;  // the bodies of all the coin's calls at once
};

class RpcClient {
 public:
  explicit RpcClient(const RpcProfile& profile, ReplyLimits limits = {});

  // Prints "default rpc config: <user> <host> <port>", replaces each setting whose argument is
  // non-empty (port: non-zero), prints "current rpc config: …". The password is never printed.
  // Start-up only. Always true.
  bool InitRpcConfig(const std::string& rpcuser, const std::string& rpcpassword, const std::string& rpchost,
                     int64_t rpcport);

  // Sends every later call to the daemon wallet `wallet` ("/wallet/<percent-encoded name>"; empty
  // keeps "/"), and keeps `hint`, the sentence the wallet calls add to a daemon's "name the
  // wallet" refusal. A set wallet is printed as "current rpc wallet: <quoted name> <target>".
  // Start-up only, before any call. The error texts name the full address, target included.
  void SelectWallet(const std::string& wallet, std::string hint);
  const std::string& walletHint() const { return walletHint_; }

  // Replaces the reply limits (and with them the budget). Start-up only, before any call.
  void SetReplyLimits(ReplyLimits limits);

  // One exchange. `params` is a JSON array, or absent for "params":null. Returns the body also for
  // a status other than 200 (after printing that status); fails for an empty method
  // ("method is not set"), an unwritable parameter, no connection or a broken exchange, a reply
  // over the per-reply limit ("body limit exceeded") or without room in the budget ("reply too
  // large for the memory budget"), an empty body ("response data is empty"), and a call whose
  // coroutine was cancelled. No error text or printed line carries the credentials.
  // Runs on the calling coroutine's executor; safe to call from any number of tasks at once.
  boost::asio::awaitable<common::Result<std::string>> RunCall(std::string method,
                                                              std::optional<common::json::Value> params);

  // Bytes of replies being read now, of the budget's ReplyLimits::replyBytesHeld.
  uint64_t replyBytesHeld() const { return replyBudget_->held(); }

 private:
  const RpcProfile& profile_;
  TraceLog trace_;  // abandoned calls, under the profile's package name
  uint64_t maxReplyBytes_;
  std::unique_ptr<net::ByteBudget> replyBudget_;  // on the heap: a budget never moves
  std::string user_;
  std::string password_;
  std::string host_ = "localhost";
  int64_t port_;
  std::string target_ = "/";
  std::string walletHint_;
};

}  // namespace coin
