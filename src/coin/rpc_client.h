// JSON-RPC 1.0 client for one coin's daemon. One instance per coin holds that coin's connection
// settings (written once by the driver's set-up, read without locks afterwards). Every call opens
// a fresh connection (or, with SetConnections, takes a turn in the coin's pool of kept-alive
// connections; see below), POSTs {"method":…,"params":[…]|null} to "/" (or to the selected wallet's
// "/wallet/<name>", see wallet_selection.h) with basic authentication and returns the raw
// response body; it sets no time limit and uses no proxy.
//
// A reply's body is held whole in memory while it is read, so two bounds apply: one reply may be
// at most ReplyLimits::maxReplyBytes long, and the bodies of all the coin's calls being read at once
// share a budget of ReplyLimits::replyBytesHeld bytes (a body that finds no room within a second
// fails the call). A streamed call (RunCallStreaming) holds none of its body: its share is what
// its taker keeps.
//
// A call belongs to the coroutine that awaits it: when that coroutine is cancelled (the request's
// worker, once the front end has answered the client at its time limit), the call in flight stops
// waiting for the daemon and closes its connection, later calls fail without connecting, and each
// such call writes one trace line saying it was abandoned.
//
// With SetConnections(N), N > 0, at most N calls are in flight to the daemon, each on a kept-alive
// HTTP/1.1 connection; further calls wait their turn in the order they came (net/connection_pool.h),
// and that wait is part of the request's time like any other. A daemon closes idle connections and
// restarts: a kept connection found closed before the request is written is dropped and the call
// goes out on another; a request written on a connection that then ends without an answer is sent
// once more on a fresh connection only when its method changes nothing (coin/rpc_methods.h), and
// otherwise fails as it would have on a fresh connection. A daemon that refuses the work ("Work
// queue depth exceeded" with status 500 or 503, or error -28 while it warms up) did nothing with
// it: the call is sent again after a growing pause (RefusalRetry), each retry traced at DEBUG, and
// once the pauses are spent the last refusal is the answer, as without the pool.
//
// With SetAutoConnections(floor, ceiling) the same pool sizes itself: each exchange's round trip
// and each refusal feed its limiter (net/concurrency_limit.h), and the calls let in flight move
// between the two bounds; all else is as with SetConnections.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "coin/trace_log.h"
#include "common/json.h"
#include "common/result.h"
#include "net/byte_budget.h"
#include "net/call_trace.h"
#include "net/connection_pool.h"
#include "net/reply_parser.h"

namespace coin {

// What differs between the coins' RPC clients: names and ports only.
struct RpcProfile {
  std::string_view packageName;            // "bitcoinRpc", "bucashRpc", "liteRpc", "zcashRpc"
  int64_t defaultPort;                     // 8332, 8332, 9332, 8232
  std::optional<int64_t> replacementPort;  // used for a port outside 0..65535; none for Bitcoin
  std::string_view coinType;               // "BTC", "BCC", "LTC", "ZEC": the coin label of its calls' metrics
};

// How much of the daemon's replies a coin's client holds in memory.
struct ReplyLimits {
  static constexpr uint64_t kDefaultMaxReplyBytes = 64ull * 1024 * 1024;
  static constexpr uint64_t kDefaultReplyBytesHeld = 256ull * 1024 * 1024;
  uint64_t maxReplyBytes = kDefaultMaxReplyBytes;    // one reply's body; a longer one fails the call
  uint64_t replyBytesHeld = kDefaultReplyBytesHeld;  // the bodies of all the coin's calls at once
};

// How long a call refused by a busy or warming-up daemon keeps trying: pauses from `firstPause`,
// doubling up to `longestPause`, while their sum stays within `allPauses`.
struct RefusalRetry {
  std::chrono::milliseconds firstPause{50};
  std::chrono::milliseconds longestPause{1000};
  std::chrono::milliseconds allPauses{10000};
};

// How one call ended, as the client sees it once the call is over: what the metrics count and
// time (RpcClient::callEnded).
struct CallOutcome {
  // Answered: status 200; DaemonError: the daemon answered with another status (its errors come
  // with 500, "method not found" with 404, a full work queue with 500 or 503); TransportFailure:
  // no answer the call could use.
  enum class Kind { Answered, DaemonError, TransportFailure };
  Kind kind;
  int retries;  // resends after a refusal or a dropped connection
  std::chrono::steady_clock::duration took;
  // The daemon may have run the call (see CallFailure), as its last attempt left it.
  bool mayHaveRun = false;
};

// A call that failed, and whether the daemon may have run it: its request went out whole and no
// whole answer came back (the connection ended or broke, the reply was cut short, the call was
// given up while the daemon had it). False when the call never reached the daemon (no
// connection, the request not written whole, given up before it was sent) or the daemon answered
// with a client-error status, which it gives before it runs any method.
struct CallFailure {
  std::string text;
  bool mayHaveRun = false;
};
// A call's answer: its body, and whether a body the caller cannot use leaves the call possibly
// run (false after a client-error status or a refusal of the work, whatever the body says).
struct CallAnswer {
  std::string body;
  bool mayHaveRun = true;
};
using CallReply = std::expected<CallAnswer, CallFailure>;

class RpcClient {
 public:
  explicit RpcClient(const RpcProfile& profile, ReplyLimits limits = {});
  RpcClient(RpcClient&&) noexcept;
  ~RpcClient();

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

  // Sends the calls over a pool of `connections` kept-alive connections (at most that many in
  // flight), and retries refused work; 0 keeps a fresh connection per call with no limit and no
  // retries. Start-up only, before any call.
  void SetConnections(int64_t connections);
  // Sends the calls over a pool that sizes itself (net/concurrency_limit.h): the calls in flight
  // move between `floor` and `ceiling` with the daemon's round trips and refusals, at most
  // `ceiling` connections open; refused work is retried as with SetConnections. Start-up only.
  void SetAutoConnections(size_t floor, size_t ceiling);
  void SetRefusalRetry(RefusalRetry retry) { retry_ = retry; }

  // One exchange. `params` is a JSON array, or absent for "params":null. Returns the body also for
  // a status other than 200 (after printing that status); fails for an empty method
  // ("method is not set"), an unwritable parameter, no connection or a broken exchange, a reply
  // over the per-reply limit ("body limit exceeded") or without room in the budget ("reply too
  // large for the memory budget"), an empty body ("response data is empty"), and a call whose
  // coroutine was cancelled. No error text or printed line carries the credentials.
  // Runs on the calling coroutine's executor; safe to call from any number of tasks at once.
  boost::asio::awaitable<common::Result<std::string>> RunCall(std::string method,
                                                              std::optional<common::json::Value> params);
  // The same exchange, its failure saying whether the daemon may have run the call: what a caller
  // that moves coins needs to tell a send that failed from one whose outcome is unknown.
  boost::asio::awaitable<CallReply> RunCallReporting(std::string method, std::optional<common::json::Value> params);
  // The same exchange, a whole answer's body (status 200) handed to `pieces` as it is read instead
  // of held: the reply's body is then empty, and only what `pieces` keeps counts in the budget.
  // An answer of any other status is returned whole as with RunCallReporting. For listings that
  // grow with the wallet; `pieces` must outlive the call.
  boost::asio::awaitable<CallReply> RunCallStreaming(std::string method, std::optional<common::json::Value> params,
                                                     net::BodyPieces& pieces);

  // Bytes of replies being read now, of the budget's ReplyLimits::replyBytesHeld.
  uint64_t replyBytesHeld() const { return replyBudget_->held(); }

  // Calls in flight to the daemon and calls waiting for a turn (0 without a pool).
  size_t callsInFlight() const;
  size_t callsWaiting() const;
  // Connections the pool holds open, in use or kept idle (0 without a pool).
  size_t connectionsOpen() const;
  // The calls the pool lets in flight now (0 without a pool).
  size_t callsAllowed() const;

  // The settings as each call uses them, prepared once (rpc_client.cpp).
  struct Destination;

 private:
  void prepare();
  // The call once its request body is written: RunCall's waiting part, whose frame holds no
  // parameters. `Reply` is Result<std::string> or CallReply.
  template <class Reply>
  boost::asio::awaitable<Reply> sendCall(std::string method, std::string requestData,
                                         net::BodyPieces* pieces = nullptr);
  // `body` is let go once the request's bytes are made of it. A whole answer's body goes to
  // `pieces` when there is one.
  boost::asio::awaitable<common::Result<std::string>> freshCall(std::string_view method, std::string& body,
                                                                CallOutcome& outcome, net::BodyPieces* pieces,
                                                                net::CallTrace trace);
  boost::asio::awaitable<common::Result<std::string>> pooledCall(std::string_view method, std::string_view body,
                                                                 CallOutcome& outcome, net::BodyPieces* pieces,
                                                                 net::CallTrace trace);
  // Every call ends here, with its outcome, its retries and its duration known.
  void callEnded(std::string_view method, const CallOutcome& outcome) const;
  void registerPoolGauges();
  void registerLimitGauge();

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
  std::unique_ptr<Destination> destination_;
  std::unique_ptr<net::ConnectionPool> pool_;  // none: a fresh connection per call
  RefusalRetry retry_;
};

}  // namespace coin
