#include "coin/rpc_client.h"

#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "coin/rpc_error_codes.h"
#include "coin/rpc_methods.h"
#include "coin/wallet_selection.h"
#include "common/format.h"
#include "common/output_sink.h"
#include "metrics/hooks.h"
#include "metrics/registry.h"
#include "net/call_trace.h"
#include "net/reply_parser.h"
#include "net/socket_io.h"

namespace coin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using common::Result;

namespace {

constexpr auto kAsValue = asio::as_tuple(asio::use_awaitable);
// A body of unknown length (chunked, or ended by the daemon closing) takes its room in the budget
// in steps of this size as it arrives.
constexpr uint64_t kLeaseStep = 1ull << 20;
// After a reply this large the freed memory is handed back to the system, so that a burst of big
// listings does not leave the process at its peak size.
constexpr uint64_t kTrimAfter = 8ull << 20;
constexpr std::string_view kNoRoom = "reply too large for the memory budget";

// Why a call is abandoned: its coroutine is cancelled only when nobody waits for the call any
// more, the front end having answered the client at its time limit or the client having gone.
constexpr std::string_view kGivenUp = "the request was given up (its time limit, or its client gone)";
constexpr std::string_view kSendMayComplete = "; the daemon may still complete this send: check the wallet";

// Failure-line labels. The labels of building, sending and the status begin with a blank.
constexpr std::string_view kBuildLabel = " build request fail:";
constexpr std::string_view kSendLabel = " send request fail:";
constexpr std::string_view kStatusLabel = " status code:";
constexpr std::string_view kReadLabel = "read response body fail:";

void printFailure(std::string_view label, std::string_view text) {
  common::printLine(common::textf("%s %s", label, text));
}

std::string basicAuth(const std::string& user, const std::string& password) {
  std::string plain = user + ":" + password;
  std::string out(beast::detail::base64::encoded_size(plain.size()), '\0');
  out.resize(beast::detail::base64::encode(out.data(), plain.data(), plain.size()));
  return "Basic " + out;
}

// Characters that would change the meaning of the request target or break the header.
bool hostUsable(const std::string& host) {
  for (unsigned char c : host)
    if (c <= ' ' || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@') return false;
  return true;
}

// Reads the rest of the body while the lease covers it: a body of known length takes its room
// whole before it is read, one of unknown length a step at a time (passing its lease by at most
// one read) up to the per-reply limit, past which the parser refuses it. The error is the text of
// the socket's or the parser's error, or kNoRoom.
//
// The reply to a call that moves coins is read without a share: it is small, and a send the
// daemon has made must never be reported as failed for want of room that listings took.
//
// A body handed on as it is read (a streamed listing) holds only what its taker keeps: its lease
// covers that and the bytes in flight, and grows a step at a time as the taker's state does,
// whatever length the body announced.
template <class Parser>
asio::awaitable<Result<void>> readBody(tcp::socket& socket, beast::flat_buffer& buffer, Parser& parser,
                                       net::ByteBudget::Lease& lease, uint64_t maxReplyBytes, bool budgeted,
                                       const net::BodyPieces* pieces) {
  if (!budgeted) {
    boost::system::error_code ec = co_await net::socket_io::read(socket, buffer, parser);
    if (ec) co_return common::fail(ec.message());
    co_return Result<void>();
  }
  // A wait for room also ends when the call is given up; that is then the reason given.
  asio::cancellation_state cancelState = co_await asio::this_coro::cancellation_state;
  auto noRoom = [&cancelState] {
    return common::fail(cancelState.cancelled() != asio::cancellation_type::none
                            ? boost::system::error_code(asio::error::operation_aborted).message()
                            : std::string(kNoRoom));
  };
  if (auto length = parser.content_length(); length && !pieces) {
    // Named first: g++ 12 miscompiles a co_await inside an if condition. Room there at once
    // costs no coroutine.
    bool room = lease.tryGrow(*length);
    if (!room) room = co_await net::growWhenRoom(lease, *length);
    if (!room) co_return noRoom();
    boost::system::error_code ec = co_await net::socket_io::read(socket, buffer, parser);
    if (ec) co_return common::fail(ec.message());
    co_return Result<void>();
  }
  parser.eager(true);
  auto outgrown = [&](const Parser& p) {
    if (p.is_done()) return true;
    if (pieces) return pieces->heldBytes() + kLeaseStep > lease.bytes();
    return p.body().size() >= lease.bytes() && lease.bytes() < maxReplyBytes;
  };
  for (;;) {
    boost::system::error_code ec = co_await net::socket_io::readUntil(socket, buffer, parser, outgrown);
    if (ec) co_return common::fail(ec.message());
    if (parser.is_done()) co_return Result<void>();
    const uint64_t step = pieces ? kLeaseStep : std::min(kLeaseStep, maxReplyBytes - lease.bytes());
    const bool room = co_await net::growWhenRoom(lease, step);
    if (!room) co_return noRoom();
  }
}

using ReplyParser = net::ReplyParser;

// Gives a reply's room in the budget back when the exchange ends; after a large reply, hands the
// freed memory back to the system once the caller, which decodes the reply without waiting, has
// let go of it (a trim posted behind the caller's current run). A trim takes a few milliseconds
// of the io thread for tens of megabytes returned, so replies ending together share one.
// A streamed body was never held whole, but the pieces and records it went through were: a trim
// after a large one returns them as well.
struct ReplyRoom {
  net::ByteBudget::Lease lease;
  asio::any_io_executor executor;
  const ReplyParser* parser = nullptr;
  ~ReplyRoom() {
    static std::atomic<bool> trimPending{false};
    const uint64_t streamed = parser ? parser->streamed() : 0;
    if (std::max(lease.reset(), streamed) > kTrimAfter && !trimPending.exchange(true))
      asio::post(executor, [] {
        trimPending = false;
        malloc_trim(0);
      });
  }
};

// The answer to one exchange, before it becomes the call's reply.
struct Exchange {
  int status = 0;
  std::string reason;  // the status line's text, or the standard one when it has none
  std::string body;
  uint64_t streamed = 0;  // bytes of a body handed on as they were read instead of kept in `body`
  bool reusable = false;  // the daemon keeps the connection open and nothing follows the reply
};

// A daemon that refused the work did nothing with it: its work queue was full, or it is still
// loading. Looked at only for statuses 500 and 503, the ones such a refusal comes with.
bool refused(const Exchange& e) {
  if (e.status != 500 && e.status != 503) return false;
  if (e.body.starts_with("Work queue depth exceeded")) return true;
  const std::string warmup = std::to_string(RPC_IN_WARMUP);
  if (e.body.find(warmup) == std::string::npos) return false;
  auto doc = common::json::parse(e.body);
  if (!doc || !doc->isObject()) return false;
  const common::json::Value* error = doc->find("error");
  if (!error || !error->isObject()) return false;
  const common::json::Value* code = error->find("code");
  return code && code->isNumber() && code->text() == warmup;
}

// Whether a kept connection can carry a request: the daemon has neither closed it (end of stream
// waiting) nor sent anything unasked. One non-blocking peek, no wait.
bool stillOpen(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

// The settings as each call uses them: the address the error texts name, the request's fixed
// header lines with the credentials already encoded, and the endpoint when the host is numeric,
// so that a call builds none of them again.
struct RpcClient::Destination {
  std::string host;
  int64_t port = 0;
  std::string address;  // scheme, host, port, target: what error texts name
  std::string hostPort;
  std::string head;  // request line, Host, Content-Type and Authorization, each ended
  std::optional<tcp::endpoint> numeric;
};

namespace {

using Destination = RpcClient::Destination;

Result<std::string> failed(const Destination& d, std::string_view label, std::string_view what) {
  std::string text = common::textf("Post %q: %s", d.address, what);
  printFailure(label, text);
  return common::fail(text);
}

// The request as it goes out: the fixed lines, the length, the connection's fate, the body.
std::string requestBytes(const Destination& d, std::string_view body, bool keepAlive) {
  std::string out;
  out.reserve(d.head.size() + body.size() + 64);
  out += d.head;
  out += "Content-Length: ";
  out += std::to_string(body.size());
  out += keepAlive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

// Opens a fresh connection to the daemon: each of its addresses in turn. The socket is opened
// here rather than by a composed connect, so that running out of descriptors is reported as such
// and nothing is left half-cancelled; it is left in non-blocking mode.
asio::awaitable<Result<void>> connectFresh(tcp::socket& socket, const Destination& d) {
  auto fail = [&](std::string_view what) { return Result<void>(common::fail(failed(d, kSendLabel, what).error())); };
  // The resolver would wrap such a port into range and reach some other service.
  if (d.port < 0 || d.port > 65535) co_return fail(common::textf("dial tcp: address %s: invalid port", d.hostPort));
  std::vector<tcp::endpoint> endpoints;
  if (d.numeric) {
    endpoints.push_back(*d.numeric);
  } else {
    tcp::resolver resolver(socket.get_executor());
    auto [rerr, results] = co_await resolver.async_resolve(d.host, std::to_string(d.port), kAsValue);
    if (rerr) co_return fail(common::textf("dial tcp: lookup %s: %s", d.hostPort, rerr.message()));
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }
  boost::system::error_code cerr = asio::error::host_not_found;
  for (const tcp::endpoint& ep : endpoints) {
    boost::system::error_code ignoredClose;
    socket.close(ignoredClose);
    socket.open(ep.protocol(), cerr);
    if (cerr) break;
    cerr = co_await net::socket_io::connect(socket, ep);
    if (!cerr) break;
  }
  if (cerr) co_return fail(common::textf("dial tcp %s: connect: %s", d.hostPort, cerr.message()));
  co_return Result<void>();
}

void printStatus(const Exchange& e) { printFailure(kStatusLabel, common::textf("%d %s", e.status, e.reason)); }

// How an exchange on an open connection went wrong, beside the text the caller prints.
enum class Broke { Writing, ReadingHeader, ReadingBody };
struct ExchangeFailure {
  Broke where;
  std::string what;          // the socket's or parser's error text
  bool nothingCame = false;  // the connection ended before a byte of the answer
};

// The rest of an exchange once the reply's header is in: its status, then its body. A coroutine
// of its own, so that what it holds is no part of the frame that waits for the header.
asio::awaitable<std::variant<Exchange, ExchangeFailure>> replyAfterHeader(
    tcp::socket& socket, beast::flat_buffer& buffer, ReplyParser& parser, net::ByteBudget& replyBudget,
    uint64_t maxReplyBytes, bool budgeted, bool holdStatus, net::BodyPieces* pieces) {
  using Out = std::variant<Exchange, ExchangeFailure>;
  Exchange e;
  e.status = parser.status();
  if (e.status != 200) {
    e.reason = parser.reason();
    if (e.reason.empty())
      e.reason = std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(e.status))));
    if (!(holdStatus && (e.status == 500 || e.status == 503))) {
      printStatus(e);
      holdStatus = false;
    }
  } else {
    holdStatus = false;
  }

  // Only a whole answer is handed on as it is read: any other status may be a refusal that is
  // tried again, and its body is small.
  if (pieces && e.status == 200) parser.streamBodyTo(pieces);
  // Reading the body, within the coin's budget of reply bytes held.
  ReplyRoom room{net::ByteBudget::Lease(replyBudget), socket.get_executor(), &parser};
  if (!parser.is_done()) {
    Result<void> read = co_await readBody(socket, buffer, parser, room.lease, maxReplyBytes, budgeted,
                                          parser.streaming() ? pieces : nullptr);
    if (!read) {
      if (holdStatus) printStatus(e);
      co_return Out(ExchangeFailure{Broke::ReadingBody, read.error()});
    }
  }
  e.reusable = parser.keep_alive() && buffer.size() == 0;
  e.body = parser.releaseBody();
  e.streamed = parser.streamed();
  co_return Out(std::move(e));
}

// Writes the request and reads the reply on `socket`. A status other than 200 is printed once the
// header is in, unless `holdStatus` says it may be a refusal that is tried again (the caller
// prints it if it becomes the answer). Once written, the request's bytes are let go unless
// `keepRequest` (a pooled call may send them again): a call waiting long for its reply holds
// none of them.
asio::awaitable<std::variant<Exchange, ExchangeFailure>> exchange(tcp::socket& socket, std::string& request,
                                                                  bool keepRequest, net::ByteBudget& replyBudget,
                                                                  uint64_t maxReplyBytes, bool budgeted,
                                                                  bool holdStatus, net::BodyPieces* pieces,
                                                                  net::CallTrace trace) {
  using Out = std::variant<Exchange, ExchangeFailure>;
  boost::system::error_code werr = co_await net::socket_io::writeBytes(socket, request);
  if (werr) co_return Out(ExchangeFailure{Broke::Writing, werr.message()});
  trace.mark(net::TraceStep::Written);
  if (!keepRequest) std::string().swap(request);

  beast::flat_buffer buffer;
  ReplyParser parser;
  parser.body_limit(maxReplyBytes);
  boost::system::error_code herr = co_await net::socket_io::readHeader(socket, buffer, parser);
  if (herr) co_return Out(ExchangeFailure{Broke::ReadingHeader, herr.message(), !parser.got_some()});
  trace.mark(net::TraceStep::HeaderRead);

  co_return co_await replyAfterHeader(socket, buffer, parser, replyBudget, maxReplyBytes, budgeted, holdStatus, pieces);
}

// The failure texts of an exchange that broke, those of a fresh connection: a pooled call's log
// lines read the same as an unpooled one's.
Result<std::string> brokenExchange(const Destination& d, const ExchangeFailure& f) {
  switch (f.where) {
    case Broke::Writing: return failed(d, kSendLabel, common::textf("write tcp %s: %s", d.hostPort, f.what));
    case Broke::ReadingHeader: return failed(d, kSendLabel, common::textf("read tcp %s: %s", d.hostPort, f.what));
    case Broke::ReadingBody: break;
  }
  // A reply whose header came but whose body did not.
  std::string text = common::textf("read tcp %s: %s", d.hostPort, f.what);
  printFailure(kReadLabel, text);
  return common::fail(text);
}

Result<std::string> answerOf(Exchange e) {
  if (e.body.empty() && e.streamed == 0) return common::fail("response data is empty");
  return std::move(e.body);
}

// Whether a whole answer may leave the call run: a daemon answers a client-error status (wrong
// credentials, an unknown path) and a refusal of the work before it runs any method.
bool mayHaveRun(const Exchange& e) { return (e.status < 400 || e.status >= 500) && !refused(e); }

}  // namespace

RpcClient::RpcClient(const RpcProfile& profile, ReplyLimits limits)
    : profile_(profile), trace_(profile.packageName), port_(profile.defaultPort) {
  SetReplyLimits(limits);
  prepare();
}

RpcClient::RpcClient(RpcClient&&) noexcept = default;
RpcClient::~RpcClient() = default;

void RpcClient::SetReplyLimits(ReplyLimits limits) {
  maxReplyBytes_ = limits.maxReplyBytes;
  replyBudget_ = std::make_unique<net::ByteBudget>(limits.replyBytesHeld);
}

void RpcClient::SetConnections(int64_t connections) {
  if (connections <= 0) {
    pool_.reset();
    return;
  }
  pool_ = std::make_unique<net::ConnectionPool>(static_cast<size_t>(connections));
  registerPoolGauges();
}

void RpcClient::SetAutoConnections(size_t floor, size_t ceiling) {
  pool_ = std::make_unique<net::ConnectionPool>(net::ConcurrencyLimit({.floor = floor, .ceiling = ceiling}));
  registerPoolGauges();
  registerLimitGauge();
}

// Only a pool that sizes itself shows its limit: a fixed one's is the configured number, and its
// metrics stay as they were.
void RpcClient::registerLimitGauge() {
  const net::ConnectionPool* pool = pool_.get();
  metrics::registry().gaugeFunction(
      "parvalink_daemon_pool_limit", "Daemon calls the self-sizing connection pool lets in flight now.",
      {{"coin", std::string(profile_.coinType)}}, [pool] { return double(pool->limit()); });
}

// The pool's figures, read at each scrape. The pool is made once at set-up and lives as long as
// the coin's driver, which is the process's life; the registry keeps the first function given
// for a name and coin.
void RpcClient::registerPoolGauges() {
  const metrics::Labels coin{{"coin", std::string(profile_.coinType)}};
  const net::ConnectionPool* pool = pool_.get();
  metrics::registry().gaugeFunction("parvalink_daemon_pool_busy", "Daemon calls in flight through the connection pool.",
                                    coin, [pool] { return double(pool->inUse()); });
  metrics::registry().gaugeFunction("parvalink_daemon_pool_waiting", "Daemon calls waiting for a pool turn.", coin,
                                    [pool] { return double(pool->waiting()); });
  metrics::registry().gaugeFunction("parvalink_daemon_pool_connections_open",
                                    "Daemon connections the pool holds: in use and kept idle.", coin,
                                    [pool] { return double(pool->open()); });
}

size_t RpcClient::callsInFlight() const { return pool_ ? pool_->inUse() : 0; }
size_t RpcClient::callsWaiting() const { return pool_ ? pool_->waiting() : 0; }
size_t RpcClient::connectionsOpen() const { return pool_ ? pool_->open() : 0; }
size_t RpcClient::callsAllowed() const { return pool_ ? pool_->limit() : 0; }

void RpcClient::SelectWallet(const std::string& wallet, std::string hint) {
  target_ = walletTarget(wallet);
  walletHint_ = std::move(hint);
  if (!wallet.empty()) common::printLine(common::textf("current rpc wallet: %q %s", wallet, target_));
  prepare();
}

bool RpcClient::InitRpcConfig(const std::string& rpcuser, const std::string& rpcpassword, const std::string& rpchost,
                              int64_t rpcport) {
  common::printLine(common::textf("default rpc config: %v %v %v", user_, host_, port_));
  if (!rpcuser.empty()) user_ = rpcuser;
  if (!rpcpassword.empty()) password_ = rpcpassword;
  if (!rpchost.empty()) host_ = rpchost;
  if (rpcport != 0) port_ = rpcport;
  common::printLine(common::textf("current rpc config: %v %v %v", user_, host_, port_));
  prepare();
  return true;
}

void RpcClient::prepare() {
  auto d = std::make_unique<Destination>();
  d->host = host_.empty() ? "localhost" : host_;
  d->port = port_;
  if ((d->port < 0 || d->port > 65535) && profile_.replacementPort) d->port = *profile_.replacementPort;
  d->address = common::textf("http://%s:%d%s", d->host, d->port, target_);
  d->hostPort = common::textf("%s:%d", d->host, d->port);
  // A numeric host needs no lookup; names go through the resolver at each call.
  boost::system::error_code addressError;
  asio::ip::address numeric = asio::ip::make_address(d->host, addressError);
  if (!addressError && d->port >= 0 && d->port <= 65535)
    d->numeric = tcp::endpoint(numeric, static_cast<unsigned short>(d->port));
  if (hostUsable(d->host))
    d->head = common::textf("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\nAuthorization: %s\r\n",
                            target_, d->hostPort, basicAuth(user_, password_));
  destination_ = std::move(d);
}

void RpcClient::callEnded(std::string_view method, const CallOutcome& outcome) const {
  metrics::Outcome counted = metrics::Outcome::TransportFailure;
  if (outcome.kind == CallOutcome::Kind::Answered) counted = metrics::Outcome::Success;
  if (outcome.kind == CallOutcome::Kind::DaemonError) counted = metrics::Outcome::DaemonError;
  metrics::daemonCallEnded(profile_.coinType, method, counted, outcome.retries, outcome.took);
}

namespace {

// {"method":…,"params":…}, written straight into one text; fails before anything is sent.
Result<std::string> requestBody(const std::string& method, const std::optional<common::json::Value>& params) {
  if (method.empty()) return common::fail("method is not set");
  std::string requestData = "{\"method\":";
  common::json::appendQuoted(requestData, method);
  requestData += ",\"params\":";
  if (params) {
    auto written = common::json::write(*params, common::json::KeyOrder::AsGiven);
    if (!written) return common::fail(written.error());
    requestData += *written;
  } else {
    requestData += "null";
  }
  requestData += '}';
  return requestData;
}

// The failure as the caller's reply type takes it.
template <class Reply>
Reply failedCall(std::string text, bool mayHaveRun) {
  if constexpr (std::is_same_v<Reply, CallReply>)
    return std::unexpected(CallFailure{std::move(text), mayHaveRun});
  else
    return common::fail(std::move(text));
}

template <class Reply>
asio::awaitable<Reply> failedAtOnce(std::string text) {
  co_return failedCall<Reply>(std::move(text), false);
}

}  // namespace

// Not coroutines: the request body is written now, and the parameters are gone before the call
// waits for its daemon.
asio::awaitable<Result<std::string>> RpcClient::RunCall(std::string method, std::optional<common::json::Value> params) {
  Result<std::string> requestData = requestBody(method, params);
  if (!requestData) return failedAtOnce<Result<std::string>>(std::move(requestData.error()));
  params.reset();
  return sendCall<Result<std::string>>(std::move(method), std::move(*requestData));
}

asio::awaitable<CallReply> RpcClient::RunCallReporting(std::string method, std::optional<common::json::Value> params) {
  Result<std::string> requestData = requestBody(method, params);
  if (!requestData) return failedAtOnce<CallReply>(std::move(requestData.error()));
  params.reset();
  return sendCall<CallReply>(std::move(method), std::move(*requestData));
}

asio::awaitable<CallReply> RpcClient::RunCallStreaming(std::string method, std::optional<common::json::Value> params,
                                                       net::BodyPieces& pieces) {
  Result<std::string> requestData = requestBody(method, params);
  if (!requestData) return failedAtOnce<CallReply>(std::move(requestData.error()));
  params.reset();
  return sendCall<CallReply>(std::move(method), std::move(*requestData), &pieces);
}

template <class Reply>
asio::awaitable<Reply> RpcClient::sendCall(std::string method, std::string requestData, net::BodyPieces* pieces) {
  const Destination& d = *destination_;
  // A request that was given up (its client already answered at the front end's time limit)
  // makes no more daemon calls.
  asio::cancellation_state cancelState = co_await asio::this_coro::cancellation_state;
  auto givenUp = [&] { return cancelState.cancelled() != asio::cancellation_type::none; };
  if (givenUp()) {
    trace_.LOG("ERROR", "call %s abandoned before it was sent to %q: %s", method, d.address, kGivenUp);
    co_return failedCall<Reply>(common::textf("Post %q: call abandoned before it was sent", d.address), false);
  }

  const auto started = std::chrono::steady_clock::now();
  const net::CallTrace trace = net::CallTrace::begin();
  trace.mark(net::TraceStep::CallBegun);
  CallOutcome outcome{CallOutcome::Kind::TransportFailure, 0, {}};
  // Library failures arrive as values; anything still thrown (allocation, a parser limit) is
  // turned into an error here so that it never crosses into the wallet layer.
  Result<std::string> reply;
  try {
    // Two statements: g++ 12 miscompiles co_await in the arms of a conditional expression.
    if (pool_)
      reply = co_await pooledCall(method, requestData, outcome, pieces, trace);
    else
      reply = co_await freshCall(method, requestData, outcome, pieces, trace);
  } catch (const std::exception& e) {
    std::string text = common::textf("Post %q: %s", d.address, e.what());
    printFailure(kSendLabel, text);
    reply = common::fail(text);
    outcome.kind = CallOutcome::Kind::TransportFailure;
    // Where it was thrown is not known: the request may have gone out.
    outcome.mayHaveRun = true;
  }
  // An answer the call could not use (an empty body, one over the limits) is no answer.
  if (!reply) outcome.kind = CallOutcome::Kind::TransportFailure;
  // Given up while in flight: the exchange above stopped waiting and closed its connection.
  if (!reply && givenUp())
    trace_.LOG("ERROR", "call %s abandoned, its connection to %q closed: %s%s", method, d.address, kGivenUp,
               movesCoins(method) ? kSendMayComplete : "");
  outcome.took = std::chrono::steady_clock::now() - started;
  callEnded(method, outcome);
  trace.mark(net::TraceStep::CallEnded);
  if (!reply) co_return failedCall<Reply>(std::move(reply.error()), outcome.mayHaveRun);
  if constexpr (std::is_same_v<Reply, CallReply>)
    co_return CallAnswer{std::move(*reply), outcome.mayHaveRun};
  else
    co_return std::move(*reply);
}

template asio::awaitable<Result<std::string>> RpcClient::sendCall<Result<std::string>>(std::string, std::string,
                                                                                       net::BodyPieces*);
template asio::awaitable<CallReply> RpcClient::sendCall<CallReply>(std::string, std::string, net::BodyPieces*);

// A fresh connection, closed after the one exchange.
asio::awaitable<Result<std::string>> RpcClient::freshCall(std::string_view method, std::string& body,
                                                          CallOutcome& outcome, net::BodyPieces* pieces,
                                                          net::CallTrace trace) {
  const Destination& d = *destination_;
  if (d.head.empty()) co_return failed(d, kBuildLabel, "invalid host in address");
  std::string request = requestBytes(d, body, false);
  std::string().swap(body);
  tcp::socket socket(co_await asio::this_coro::executor);
  Result<void> connected = co_await connectFresh(socket, d);
  if (!connected) co_return common::fail(connected.error());
  auto result = co_await exchange(socket, request, false, *replyBudget_, maxReplyBytes_, !movesCoins(method), false,
                                  pieces, trace);
  trace.mark(net::TraceStep::BodyRead);
  boost::system::error_code ignored;
  socket.close(ignored);
  if (auto* broke = std::get_if<ExchangeFailure>(&result)) {
    outcome.mayHaveRun = broke->where != Broke::Writing;
    co_return brokenExchange(d, *broke);
  }
  Exchange& e = std::get<Exchange>(result);
  outcome.kind = e.status == 200 ? CallOutcome::Kind::Answered : CallOutcome::Kind::DaemonError;
  outcome.mayHaveRun = mayHaveRun(e);
  co_return answerOf(std::move(e));
}

// A turn in the pool, held until the call ends, over a kept connection or a new one; the resends
// and the retries after a refusal run within the same turn, so calls keep their order.
asio::awaitable<Result<std::string>> RpcClient::pooledCall(std::string_view method, std::string_view body,
                                                           CallOutcome& outcome, net::BodyPieces* pieces,
                                                           net::CallTrace trace) {
  const Destination& d = *destination_;
  if (d.head.empty()) co_return failed(d, kBuildLabel, "invalid host in address");
  std::optional<net::ConnectionPool::Turn> turn = pool_->tryTake();
  if (!turn) {
    std::optional<net::ConnectionPool::Turn> waited = co_await pool_->take();
    if (waited) turn.emplace(std::move(*waited));
  }
  if (!turn) {
    trace_.LOG("ERROR", "call %s abandoned while waiting for a connection to %q: %s", method, d.address, kGivenUp);
    co_return common::fail(common::textf("Post %q: call abandoned before it was sent", d.address));
  }
  trace.mark(net::TraceStep::TurnTaken);
  std::string request = requestBytes(d, body, true);
  auto ex = co_await asio::this_coro::executor;
  // A call given up (its request answered at the time limit) is neither sent again nor retried:
  // its exchange ended because it was cancelled, not because the daemon dropped it.
  asio::cancellation_state cancelState = co_await asio::this_coro::cancellation_state;
  auto goingOn = [&] { return cancelState.cancelled() == asio::cancellation_type::none; };
  std::chrono::milliseconds pause = retry_.firstPause, paused{0};
  bool resent = false;  // after a connection that ended without an answer
  for (;;) {
    // The connection this call used last (kept across a retry after a refusal), else a kept one
    // the daemon has not closed, else a fresh one. A call that may be sent twice skips the look
    // (one system call): on a connection the daemon closed, its request ends without an answer
    // and goes out again on a fresh one.
    const bool look = !changesNothing(method) || resent;
    const bool reused = turn->reuse(ex, [look](int fd) { return !look || stillOpen(fd); });
    tcp::socket& socket = turn->socket();
    if (!reused) {
      Result<void> connected = co_await connectFresh(socket, d);
      if (!connected) {
        turn->drop();
        outcome.mayHaveRun = false;
        co_return common::fail(connected.error());
      }
    }
    // A fixed pool learns nothing from the exchange, and reads no clock for it.
    const bool sizing = pool_->adaptive();
    const auto sent = sizing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    auto result = co_await exchange(socket, request, true, *replyBudget_, maxReplyBytes_, !movesCoins(method), true,
                                    pieces, trace);
    trace.mark(net::TraceStep::BodyRead);
    if (auto* broke = std::get_if<ExchangeFailure>(&result)) {
      turn->drop();
      outcome.mayHaveRun = broke->where != Broke::Writing;
      // Not written whole: the daemon cannot have acted on it, so it goes out again.
      if (broke->where == Broke::Writing && reused && goingOn()) continue;
      // Written, and the connection ended without a byte of answer: the daemon may have acted on
      // it. Only a call that changes nothing is sent again, once, on a fresh connection (the
      // look above drops kept ones the daemon closed too).
      if (broke->nothingCame && changesNothing(method) && !resent && goingOn()) {
        resent = true;
        ++outcome.retries;
        trace_.LOG("DEBUG", "call %s sent again to %q: the connection ended without an answer (%s)", method, d.address,
                   broke->what);
        continue;
      }
      co_return brokenExchange(d, *broke);
    }
    Exchange& e = std::get<Exchange>(result);
    if (!e.reusable) turn->drop();
    outcome.mayHaveRun = mayHaveRun(e);
    // What a self-sizing pool learns from the daemon: a refusal at once, a round trip when the
    // turn ends.
    if (sizing && refused(e))
      turn->refused();
    else if (sizing)
      turn->answered(std::chrono::steady_clock::now() - sent);
    if (refused(e) && paused + pause <= retry_.allPauses && goingOn()) {
      ++outcome.retries;
      trace_.LOG("DEBUG", "call %s refused by %q (%d %s), retry %d in %d ms", method, d.address, e.status,
                 e.body.substr(0, 64), outcome.retries, static_cast<int>(pause.count()));
      asio::steady_timer timer(ex, pause);
      auto [waitError] = co_await timer.async_wait(kAsValue);
      if (waitError) co_return failed(d, kSendLabel, waitError.message());
      paused += pause;
      pause = std::min(pause * 2, retry_.longestPause);
      continue;
    }
    if (e.status == 500 || e.status == 503) printStatus(e);
    outcome.kind = e.status == 200 ? CallOutcome::Kind::Answered : CallOutcome::Kind::DaemonError;
    co_return answerOf(std::move(e));
  }
}

}  // namespace coin
