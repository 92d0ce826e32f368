#include "coin/rpc_client.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "coin/wallet_selection.h"
#include "common/format.h"
#include "common/output_sink.h"
#include "metrics/hooks.h"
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

// Why a call is abandoned: its coroutine is cancelled only when the front end has answered the
// client at its time limit, after which nobody waits for the call.
constexpr std::string_view kGivenUp = "the request was answered at its time limit";
constexpr std::string_view kSendMayComplete = "; the daemon may still complete this send: check the wallet";

// Failure-line labels. The labels of building, sending and the status begin with a blank.
constexpr std::string_view kBuildLabel = " build request fail:";
constexpr std::string_view kSendLabel = " send request fail:";
constexpr std::string_view kStatusLabel = " status code:";
constexpr std::string_view kReadLabel = "read response body fail:";

void printFailure(std::string_view label, std::string_view text) { common::printLine(common::textf("%s %s", label, text)); }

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

// Daemon calls that move coins: abandoning one does not undo it.
bool movesCoins(std::string_view method) {
  constexpr std::array<std::string_view, 4> kSends = {"sendfrom", "sendtoaddress", "sendrawtransaction", "sendmany"};
  return std::find(kSends.begin(), kSends.end(), method) != kSends.end();
}

// Reads the rest of the body while the lease covers it: a body of known length takes its room
// whole before it is read, one of unknown length a step at a time (passing its lease by at most
// one read) up to the per-reply limit, past which the parser refuses it. The error is the text of
// the socket's or the parser's error, or kNoRoom.
//
// The reply to a call that moves coins is read without a share: it is small, and a send the
// daemon has made must never be reported as failed for want of room that listings took.
template <class Parser>
asio::awaitable<Result<void>> readBody(tcp::socket& socket, beast::flat_buffer& buffer, Parser& parser,
                                       net::ByteBudget::Lease& lease, uint64_t maxReplyBytes, bool budgeted) {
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
  if (auto length = parser.content_length()) {
    // Named first: g++ 12 miscompiles a co_await inside an if condition.
    const bool room = co_await net::growWhenRoom(lease, *length);
    if (!room) co_return noRoom();
    boost::system::error_code ec = co_await net::socket_io::read(socket, buffer, parser);
    if (ec) co_return common::fail(ec.message());
    co_return Result<void>();
  }
  parser.eager(true);
  auto outgrown = [&](const Parser& p) {
    return p.is_done() || (p.get().body().size() >= lease.bytes() && lease.bytes() < maxReplyBytes);
  };
  for (;;) {
    boost::system::error_code ec = co_await net::socket_io::readUntil(socket, buffer, parser, outgrown);
    if (ec) co_return common::fail(ec.message());
    if (parser.is_done()) co_return Result<void>();
    const bool room = co_await net::growWhenRoom(lease, std::min(kLeaseStep, maxReplyBytes - lease.bytes()));
    if (!room) co_return noRoom();
  }
}

// Gives a reply's room in the budget back when the exchange ends; after a large reply, hands the
// freed memory back to the system once the caller, which decodes the reply without waiting, has
// let go of it (a trim posted behind the caller's current run). A trim takes a few milliseconds
// of the io thread for tens of megabytes returned, so replies ending together share one.
struct ReplyRoom {
  net::ByteBudget::Lease lease;
  asio::any_io_executor executor;
  ~ReplyRoom() {
    static std::atomic<bool> trimPending{false};
    if (lease.reset() > kTrimAfter && !trimPending.exchange(true))
      asio::post(executor, [] {
        trimPending = false;
        malloc_trim(0);
      });
  }
};

// One call's state. The credentials live only here and in the Authorization header; `address`
// (scheme, host, port, target) is what error texts name.
struct Coin {
  std::string username, password;
  std::string host;
  int64_t port = 0;
  std::string target = "/";
  std::string address;
};

// The HTTP exchange for a prepared request document: one fresh connection, closed afterwards.
asio::awaitable<Result<std::string>> access(const Coin& c, std::string requestData, net::ByteBudget& replyBudget,
                                            uint64_t maxReplyBytes, bool budgeted) {
  auto failed = [&](std::string_view label, std::string_view what) {
    std::string text = common::textf("Post %q: %s", c.address, what);
    printFailure(label, text);
    return common::fail(text);
  };
  const std::string hostPort = common::textf("%s:%d", c.host, c.port);

  // Building the request.
  if (!hostUsable(c.host)) co_return failed(kBuildLabel, "invalid host in address");
  http::request<http::string_body> req{http::verb::post, c.target, 11};
  req.set(http::field::host, hostPort);
  req.set(http::field::content_type, "application/json");
  req.set(http::field::authorization, basicAuth(c.username, c.password));
  req.body() = std::move(requestData);
  req.prepare_payload();
  req.keep_alive(false);

  // Sending it and waiting for the answer's header.
  // The resolver would wrap such a port into range and reach some other service.
  if (c.port < 0 || c.port > 65535)
    co_return failed(kSendLabel, common::textf("dial tcp: address %s: invalid port", hostPort));
  auto ex = co_await asio::this_coro::executor;
  // A numeric host needs no lookup; names go through the resolver.
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code addressError;
  asio::ip::address numeric = asio::ip::make_address(c.host, addressError);
  if (!addressError) {
    endpoints.emplace_back(numeric, static_cast<unsigned short>(c.port));
  } else {
    tcp::resolver resolver(ex);
    auto [rerr, results] = co_await resolver.async_resolve(c.host, std::to_string(c.port), kAsValue);
    if (rerr) co_return failed(kSendLabel, common::textf("dial tcp: lookup %s: %s", hostPort, rerr.message()));
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }
  // Each address in turn. The socket is opened here rather than by a composed connect, so that
  // running out of descriptors is reported as such and nothing is left half-cancelled. The
  // exchange runs on the socket in non-blocking mode, waiting only where the daemon is not ready.
  tcp::socket socket(ex);
  boost::system::error_code cerr = asio::error::host_not_found;
  for (const tcp::endpoint& ep : endpoints) {
    boost::system::error_code ignoredClose;
    socket.close(ignoredClose);
    socket.open(ep.protocol(), cerr);
    if (cerr) break;
    cerr = co_await net::socket_io::connect(socket, ep);
    if (!cerr) break;
  }
  if (cerr) co_return failed(kSendLabel, common::textf("dial tcp %s: connect: %s", hostPort, cerr.message()));
  boost::system::error_code werr = co_await net::socket_io::write(socket, req);
  if (werr) co_return failed(kSendLabel, common::textf("write tcp %s: %s", hostPort, werr.message()));

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(maxReplyBytes);
  boost::system::error_code herr = co_await net::socket_io::readHeader(socket, buffer, parser);
  if (herr) co_return failed(kSendLabel, common::textf("read tcp %s: %s", hostPort, herr.message()));

  const auto& head = parser.get();
  if (head.result_int() != 200) {
    std::string reason(head.reason());
    if (reason.empty()) reason = std::string(http::obsolete_reason(head.result()));
    printFailure(kStatusLabel, common::textf("%d %s", head.result_int(), reason));
  }

  // Reading the body, within the coin's budget of reply bytes held.
  ReplyRoom room{net::ByteBudget::Lease(replyBudget), ex};
  if (!parser.is_done()) {
    Result<void> read = co_await readBody(socket, buffer, parser, room.lease, maxReplyBytes, budgeted);
    if (!read) {
      std::string text = common::textf("read tcp %s: %s", hostPort, read.error());
      printFailure(kReadLabel, text);
      co_return common::fail(text);
    }
  }
  boost::system::error_code ignored;
  socket.close(ignored);

  std::string body = parser.release().body();
  if (body.empty()) co_return common::fail("response data is empty");
  co_return body;
}

}  // namespace

RpcClient::RpcClient(const RpcProfile& profile, ReplyLimits limits)
    : profile_(profile), trace_(profile.packageName), port_(profile.defaultPort) {
  SetReplyLimits(limits);
}

void RpcClient::SetReplyLimits(ReplyLimits limits) {
  maxReplyBytes_ = limits.maxReplyBytes;
  replyBudget_ = std::make_unique<net::ByteBudget>(limits.replyBytesHeld);
}

void RpcClient::SelectWallet(const std::string& wallet, std::string hint) {
  target_ = walletTarget(wallet);
  walletHint_ = std::move(hint);
  if (!wallet.empty()) common::printLine(common::textf("current rpc wallet: %q %s", wallet, target_));
}

bool RpcClient::InitRpcConfig(const std::string& rpcuser, const std::string& rpcpassword, const std::string& rpchost,
                              int64_t rpcport) {
  common::printLine(common::textf("default rpc config: %v %v %v", user_, host_, port_));
  if (!rpcuser.empty()) user_ = rpcuser;
  if (!rpcpassword.empty()) password_ = rpcpassword;
  if (!rpchost.empty()) host_ = rpchost;
  if (rpcport != 0) port_ = rpcport;
  common::printLine(common::textf("current rpc config: %v %v %v", user_, host_, port_));
  return true;
}

asio::awaitable<Result<std::string>> RpcClient::RunCall(std::string method, std::optional<common::json::Value> params) {
  if (method.empty()) co_return common::fail("method is not set");

  Coin c{.username = user_, .password = password_, .host = host_.empty() ? "localhost" : host_, .port = port_,
         .target = target_, .address = {}};
  if ((c.port < 0 || c.port > 65535) && profile_.replacementPort) c.port = *profile_.replacementPort;
  c.address = common::textf("http://%s:%d%s", c.host, c.port, c.target);

  common::json::Value doc = common::json::Value::object();
  doc.set("method", method);
  doc.set("params", params ? std::move(*params) : common::json::Value());
  auto requestData = common::json::write(doc, common::json::KeyOrder::AsGiven);
  if (!requestData) co_return common::fail(requestData.error());

  // A request that was given up (its client already answered at the front end's time limit)
  // makes no more daemon calls.
  asio::cancellation_state cancelState = co_await asio::this_coro::cancellation_state;
  auto givenUp = [&] { return cancelState.cancelled() != asio::cancellation_type::none; };
  if (givenUp()) {
    trace_.LOG("ERROR", "call %s abandoned before it was sent to %q: %s", method, c.address, kGivenUp);
    co_return common::fail(common::textf("Post %q: call abandoned before it was sent", c.address));
  }

  // Library failures arrive as values; anything still thrown (allocation, a parser limit) is
  // turned into an error here so that it never crosses into the wallet layer.
  Result<std::string> reply;
  const auto began = metrics::daemonCallBegins();
  try {
    reply = co_await access(c, std::move(*requestData), *replyBudget_, maxReplyBytes_, !movesCoins(method));
  } catch (const std::exception& e) {
    std::string text = common::textf("Post %q: %s", c.address, e.what());
    printFailure(kSendLabel, text);
    reply = common::fail(text);
  }
  metrics::daemonCallEnded(profile_.coinType, method, reply, began);
  // Given up while in flight: the exchange above stopped waiting and closed its connection.
  if (!reply && givenUp())
    trace_.LOG("ERROR", "call %s abandoned, its connection to %q closed: %s%s", method, c.address, kGivenUp,
               movesCoins(method) ? kSendMayComplete : "");
  co_return reply;
}

}  // namespace coin
