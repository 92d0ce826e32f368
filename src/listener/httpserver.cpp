#include "listener/httpserver.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "frontend/err.h"
#include "lifecycle/busy_count.h"
#include "listener/listener_tls.h"
#include "listener/urlpath.h"
#include "metrics/hooks.h"
#include "net/asio_names.h"
#include "net/byte_budget.h"
#include "net/call_trace.h"
#include "net/client_connection.h"
#include "net/listen.h"
#include "net/log_on_exception.h"
#include "net/request_parser.h"
#include "net/socket_io.h"
#include "net/text_reply.h"
#include "net/tls_context.h"
#include "net/tls_handshakes.h"
#include "net/tls_stream.h"

namespace service {

using namespace net::asio_names;

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

http::response<http::string_body> plainResponse(unsigned version, int status, std::string body, bool keepAlive) {
  return net::textReply(version, static_cast<http::status>(status), kPlainText, std::move(body), keepAlive);
}

// The same reply as the bytes to write.
std::string plainReply(unsigned version, int status, std::string_view body, bool keepAlive) {
  return net::textReplyBytes(version, static_cast<http::status>(status), kPlainText, body, keepAlive);
}

bool temporaryAcceptError(const boost::system::error_code& ec) {
  using boost::system::errc::errc_t;
  int v = ec.value();
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors || v == EMFILE || v == ENFILE ||
         v == ENOBUFS || v == ENOMEM || v == EPROTO || v == EPERM || v == ECONNRESET || v == EINTR || v == EAGAIN;
}

// A header that could not be read: nullopt when there is nobody to answer (the client closed,
// reset or timed out), else the status of the reply that goes before the connection is closed.
std::optional<int> headerFailureStatus(const boost::system::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::end_of_stream).category() ||
      ec == http::error::end_of_stream || ec == http::error::partial_message)
    return std::nullopt;
  if (ec == http::error::header_limit) return 431;
  return 400;
}

// Message framing that every party on the way must read alike (RFC 9112 §6.1): the only transfer
// coding accepted is a lone "chunked", and never together with a Content-Length.
bool framingAmbiguous(const net::RequestParser::Framing& framing) {
  if (framing.transferEncodings == 0) return false;
  if (framing.transferEncodings > 1) return true;
  if (framing.contentLength) return true;
  return !framing.firstCodingChunked;
}

// A chunked body's first share of the body budget, and the least it grows by.
constexpr uint64_t kChunkedBodyStep = 1 << 20;
const boost::system::error_code kNoRoom = make_error_code(boost::system::errc::no_buffer_space);

// A request body's share of the body budget, covering what the parser holds.
struct BodyLease {
  net::ByteBudget::Lease lease;
  explicit BodyLease(net::ByteBudget& budget) : lease(budget) {}
  // Grows a chunked body's share as the body does; no waiting halfway through a body.
  boost::system::error_code cover(const net::RequestParser& parser) {
    const uint64_t held = parser.body().size();
    if (held <= lease.bytes()) return {};
    if (!lease.tryGrow(std::max(kChunkedBodyStep, held - lease.bytes()))) return kNoRoom;
    return {};
  }
};

// After a burst of TLS handshakes the allocator keeps the pages their sessions freed, scattered
// among blocks still in use where it cannot shrink its heaps: give back every free page.
void returnFreedMemory() { malloc_trim(0); }

// A client that never reads its replies holds at most this many bytes of them unsent in the
// kernel for its connection (besides what its own receive window takes) while the stalled write
// waits out its limit, instead of a send buffer the kernel would grow to megabytes. A write of a
// larger reply goes on as the client takes it, in steps of this size. Set on the listening
// socket, whose connections inherit it: no system call per connection.
constexpr int kUnsentBytes = 128 * 1024;
void limitUnsentBytes(tcp::acceptor& acceptor) {
  ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentBytes, sizeof kUnsentBytes);
}

// The largest header value Beast stores; a redirect whose Location would be longer is refused.
constexpr size_t kMaxLocationBytes = 65533;

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(asio::any_io_executor ex, const FrontEnd& fe, std::vector<asio::any_io_executor> sessions, ListenerLimits l)
      : executor(ex),
        sessionExecutors(std::move(sessions)),
        frontEnd(fe),
        limits(l),
        acceptor(ex),
        busy(sessionExecutors.size()) {
    if (sessionExecutors.empty()) sessionExecutors.push_back(ex);
    threadConnections = std::vector<net::ThreadConnections>(sessionExecutors.size());
  }

  asio::any_io_executor executor;
  std::vector<asio::any_io_executor> sessionExecutors;
  // threadConnections[i]: the open connections of sessionExecutors[i], used on its thread only.
  std::vector<net::ThreadConnections> threadConnections;
  size_t nextSession = 0;  // used by the accept loop only
  std::atomic<size_t> openConnections{0};
  const FrontEnd& frontEnd;
  const ListenerLimits limits;
  net::ByteBudget bodyBudget{limits.bodyBytesHeld};
  tcp::acceptor acceptor;
  // Set once by stop(); read once per request.
  std::atomic<bool> stopping{false};
  // Requests being answered, per session thread.
  BusyCount busy;
  // Set before serving when the listener speaks TLS; null for plain HTTP.
  std::shared_ptr<const net::TlsContextHolder> tls;
  std::unique_ptr<net::TlsHandshakes> handshakes;
  std::unique_ptr<HandshakeFailureLog> handshakeFailures;

  // Counts a connection open for as long as it lives.
  struct Counted {
    std::atomic<size_t>& count;
    explicit Counted(std::atomic<size_t>& c) : count(c) { count.fetch_add(1, std::memory_order_relaxed); }
    ~Counted() { count.fetch_sub(1, std::memory_order_relaxed); }
  };

  asio::awaitable<void> session(tcp::socket socket, size_t thread) {
    Counted counted(openConnections);
    net::ThreadConnections& neighbours = threadConnections[thread];
    // At the cap the longest-idle connection makes room; when every connection is busy, the new
    // one is closed at once.
    if (limits.maxConnections != 0 && openConnections.load(std::memory_order_relaxed) > limits.maxConnections &&
        !closeLongestIdle())
      co_return;
    boost::system::error_code modeError;
    socket.non_blocking(true, modeError);
    if (modeError) co_return;
    // Every way out of this coroutine, an exception included, ends the connection here.
    std::shared_ptr<net::ClientConnection> conn =
        net::ClientConnection::open(std::move(socket), neighbours, limits.ioLimit);
    if (!tls) {
      co_await serveRequests(*conn, conn->socket(), thread);
      co_return;
    }
    co_await serveTlsRequests(conn, thread);
  }

  // The same requests over TLS. The stream goes before the connection does, so that its
  // close_notify still finds the socket open.
  asio::awaitable<void> serveTlsRequests(const std::shared_ptr<net::ClientConnection>& conn, size_t thread) {
    net::TlsContextPtr context = tls->current();
    // Read before the handshake: a peer that resets its connection has no address afterwards.
    boost::system::error_code peerError;
    const tcp::endpoint peer = conn->socket().remote_endpoint(peerError);
    // Within the handshake's own limit, and idle meanwhile: a client that connects and never
    // completes its handshake is closed at that limit, at either cap or by the stop.
    conn->beginRead(std::min(limits.handshakeLimit, limits.ioLimit));
    // The TLS session (tens of kilobytes with its read buffer) is made once the client has sent
    // something: a connection that stays silent costs what a plain idle one does.
    std::optional<net::TlsStream> stream;
    boost::system::error_code handshakeError;
    bool evicted = false;
    {
      net::TlsHandshakes::Entry counted(*handshakes, conn);
      auto [waitError] = co_await conn->socket().async_wait(tcp::socket::wait_read, kUse);
      handshakeError = waitError;
      if (!handshakeError) {
        stream.emplace(conn->socket(), context.get());
        handshakeError = co_await net::handshake(*stream);
      }
      evicted = counted.finish();
    }
    if (handshakeError || evicted) {
      handshakeFailed(*conn, peer, handshakeError, evicted);
      co_return;
    }
    co_await serveRequests(*conn, *stream, thread);
  }

  // Counts and logs a handshake that did not finish; one the orderly stop closed is neither.
  void handshakeFailed(const net::ClientConnection& conn, const tcp::endpoint& peer,
                       const boost::system::error_code& ec, bool evicted) {
    using metrics::TlsHandshakeFailure;
    TlsHandshakeFailure reason = TlsHandshakeFailure::PeerClosed;
    std::string detail;
    if (evicted) {
      reason = TlsHandshakeFailure::Evicted;
    } else if (conn.timedOut()) {
      reason = TlsHandshakeFailure::Timeout;
    } else if (conn.chosen()) {
      if (stopping.load(std::memory_order_relaxed)) return;
      reason = TlsHandshakeFailure::Evicted;  // at the connection cap
    } else if (std::string refusal = net::tlsRefusal(ec); !refusal.empty()) {
      reason = TlsHandshakeFailure::ProtocolError;
      detail = " (" + refusal + ")";
    }
    const std::string why = std::string(metrics::kTlsHandshakeFailureNames[static_cast<size_t>(reason)]) + detail;
    std::ostringstream from;
    from << peer;
    handshakeFailures->failed(from.str(), why);
    // Counted once its line is out: a timed-out or evicted client sees its close before this runs,
    // and whoever then reads the count finds the line written too.
    metrics::tlsHandshakeFailed(reason);
  }

  // Closes the connection, on any thread, that has waited longest for a request; false when
  // none waits. It closes on its own thread a moment later.
  bool closeLongestIdle() {
    // Another thread may choose the same connection at the same moment: look again then.
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::optional<net::ThreadConnections::Idle> oldest;
      size_t where = 0;
      for (size_t i = 0; i < threadConnections.size(); ++i) {
        std::optional<net::ThreadConnections::Idle> idle = threadConnections[i].longestIdle();
        if (idle && (!oldest || idle->since < oldest->since)) {
          oldest = std::move(idle);
          where = i;
        }
      }
      if (!oldest) return false;
      if (!threadConnections[where].choose(*oldest)) continue;
      asio::post(sessionExecutors[where], [victim = std::move(oldest->connection)] {
        if (auto c = victim.lock()) c->closeChosen();
      });
      return true;
    }
    return false;
  }

  // A request as read, with what its answer needs; `answer` false when the connection ends
  // instead (any reply the reading called for has been written). The parser and the reading's
  // state live in readRequest's frame, which is gone before the answer is
  // awaited: a request held on a slow daemon keeps only this.
  struct ReadRequest {
    explicit ReadRequest(net::ByteBudget& budget) : lease(budget) {}
    bool answer = false;
    unsigned version = 11;
    bool keepAlive = false;
    http::verb method = http::verb::unknown;
    std::string target;
    std::string body;
    std::string readError;
    // The keyed signature's headers, taken only when the front end checks them.
    std::unique_ptr<AuthHeaders> authHeaders;
    // The body's share of the body budget, held until the request is answered.
    BodyLease lease;
  };

  // Stream: the connection's socket, or a TLS stream over it.
  template <class Stream>
  asio::awaitable<void> serveRequests(net::ClientConnection& conn, Stream& stream, size_t thread) {
    beast::flat_buffer buffer;
    for (;;) {
      ReadRequest request = co_await readRequest(conn, stream, buffer);
      if (!request.answer) co_return;
      const net::CallTrace trace = net::CallTrace::begin();
      trace.mark(net::TraceStep::RequestRead);

      // Counted before the stop's flag is read (see BusyCount): either the stop waits for this
      // request's reply, or the request sees the stop and is answered code 1.
      BusyCount::Held inFlight = busy.hold(thread);
      if (stopping.load()) {
        co_await answerStopping(conn, stream, request.version);
        co_return;
      }

      // Plain statements around each co_await: g++ 12 mishandles temporaries of conditional
      // expressions and if-initialisers that live across a suspension.
      std::string requestPath;
      std::string reply = listenerReply(request, requestPath);
      if (reply.empty()) {
        // Nothing of a next request has come: the buffer goes while the answer is awaited (the
        // next read takes room once its bytes are there), so that a request held on a slow
        // daemon holds no read buffer.
        if (buffer.size() == 0) buffer.shrink_to_fit();
        // Called in a statement of its own: the front end takes the request's texts now, and none
        // of them stays in this frame while the answer is awaited. The watch ends before the reply
        // is written: no wait of it is left on the socket for the next request's read.
        bool clientGone = false;
        {
          net::DepartureWatch departure(conn.socket());
          asio::awaitable<HttpAnswer> answering = commonHandler(
              frontEnd, std::move(requestPath), request.readError.empty() ? std::move(request.body) : std::string(),
              request.readError, request.authHeaders ? std::move(*request.authHeaders) : AuthHeaders(), &departure);
          HttpAnswer answer = co_await std::move(answering);
          clientGone = answer.clientGone;
          if (!clientGone) reply = plainReply(request.version, answer.status, answer.body, request.keepAlive);
        }
        if (clientGone) co_return;
      }
      // At once when the socket takes the whole reply, as it mostly does; the rest within the
      // write's limit.
      boost::system::error_code writeError;
      const size_t sent = net::socket_io::writeReady(stream, reply, writeError);
      if (writeError == asio::error::would_block) {
        writeError = co_await writeBytes(conn, stream, std::string_view(reply).substr(sent));
      } else {
        conn.finishIo();
      }
      trace.mark(net::TraceStep::ReplyWritten);
      if (writeError || !request.keepAlive) co_return;
    }
  }

  // The path's own replies, which the listener gives without the front end: a path that cannot
  // be decoded, and the redirect of one that is not in its clean form, as the bytes to write.
  // Empty when the front end answers instead, with the decoded path in `requestPath`.
  static std::string listenerReply(ReadRequest& request, std::string& requestPath) {
    if (targetIsCleanPath(request.target)) {
      requestPath = std::move(request.target);
      return {};
    }
    std::optional<std::string> path = decodedPath(request.target);
    if (!path) {
      request.keepAlive = false;
      return plainReply(request.version, 400, "400 Bad Request", false);
    }
    std::string clean = cleanPath(*path);
    if (clean != *path && request.method != http::verb::connect) {
      std::string location = encodedPath(clean);
      location += encodedQuery(rawQuery(request.target));
      if (location.size() > kMaxLocationBytes) {
        request.keepAlive = false;
        return plainReply(request.version, 414, "414 URI Too Long", false);
      }
      http::response<http::string_body> res = plainResponse(request.version, 301, "", request.keepAlive);
      res.set(http::field::location, location);
      res.prepare_payload();
      std::ostringstream bytes;
      bytes << res;
      return std::move(bytes).str();
    }
    requestPath = std::move(*path);
    std::string().swap(request.target);  // not needed while the answer is awaited
    return {};
  }

  // Reads one request: its header and body within the limits, answering and closing what cannot
  // be read or framed.
  template <class Stream>
  asio::awaitable<ReadRequest> readRequest(net::ClientConnection& conn, Stream& stream, beast::flat_buffer& buffer) {
    ReadRequest request(bodyBudget);
    // The keyed signature's headers are kept only when the front end checks them.
    net::RequestParser parser(frontEnd.hmac ? std::span<const std::string_view>(kAuthHeaderNames)
                                            : std::span<const std::string_view>());
    parser.body_limit(kMaxBodyBytes);
    parser.header_limit(1024 * 1024);
    conn.beginRead();
    boost::system::error_code headerError = co_await net::socket_io::readHeader(stream, buffer, parser);
    // Chosen to make room at the cap just as its request came: it closes without serving it,
    // so that no request is under way when the close lands.
    if (!conn.headerArrived()) co_return request;
    // A Content-Length above the limit is refused while the header is read.
    bool tooLarge = headerError == http::error::body_limit;
    if (headerError && !tooLarge) {
      std::optional<int> status = headerFailureStatus(headerError);
      if (status) co_await answerAndClose(conn, stream, 11, *status);
      co_return request;
    }
    // When the header announced too large a body the parser stops before it counts the header as
    // done: its fields are there, its keep-alive state is not (and the connection closes anyway).
    unsigned version = parser.version();
    if (framingAmbiguous(parser.framing())) {
      co_await answerAndClose(conn, stream, version, 400);
      co_return request;
    }
    bool keepAlive = !tooLarge && parser.keep_alive();

    std::string readError;
    BodyLease& lease = request.lease;
    if (tooLarge || (parser.content_length() && *parser.content_length() > kMaxBodyBytes)) {
      readError = "http: request body too large";
    } else {
      // Room for the body before any of it is read (a chunked body takes a first step and
      // grows), so that strangers' bodies held at once stay within the budget.
      const uint64_t first = parser.chunked() ? kChunkedBodyStep : parser.content_length().value_or(0);
      // Taken at once when there is room, as there mostly is; only a wait for room is a coroutine.
      bool room = first == 0 || lease.lease.tryGrow(first);
      if (!room) room = co_await net::growWhenRoom(lease.lease, first);
      if (!room) {
        co_await answerBusy(conn, stream, version);
        co_return request;
      }
      if (parser.expectsContinue()) {
        // Written within the read's limit, which goes on running for the body: a client that
        // is invited and never sends its body must not hold its connection and budget share.
        http::response<http::empty_body> cont{http::status::continue_, version};
        boost::system::error_code continueError =
            co_await net::socket_io::write(stream, cont, [&conn] { conn.writeProgressed(); });
        if (continueError) co_return request;
      }
      // A body that came with its header is read from the buffer without the read's coroutine.
      auto covered = [&lease](const net::RequestParser& p) { return lease.cover(p); };
      boost::system::error_code bodyError;
      if (!net::socket_io::readBuffered(buffer, parser, bodyError, covered))
        bodyError = co_await net::socket_io::read(stream, buffer, parser, covered);
      if (bodyError == http::error::body_limit) {
        readError = "http: request body too large";
      } else if (bodyError == kNoRoom) {
        co_await answerBusy(conn, stream, version);
        co_return request;
      } else if (bodyError) {
        // A body that breaks the chunked coding is answered; a client gone mid-body is not.
        if (headerFailureStatus(bodyError)) co_await answerAndClose(conn, stream, version, 400);
        co_return request;
      }
    }
    conn.finishIo();
    if (!readError.empty()) keepAlive = false;

    request.answer = true;
    request.version = version;
    request.keepAlive = keepAlive;
    request.method = parser.method();
    request.target = parser.releaseTarget();
    if (readError.empty()) request.body = parser.releaseBody();
    request.readError = std::move(readError);
    if (frontEnd.hmac) request.authHeaders = std::make_unique<AuthHeaders>(authHeadersOf(parser));
    co_return request;
  }

  // See HttpServer::stop.
  void stop() {
    stopping.store(true);
    // In place when called on the accepting thread (the stop's signal handler is): once stop()
    // returns there, a new connection is refused.
    asio::dispatch(executor, [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor.close(ignored);
    });
    for (size_t i = 0; i < threadConnections.size(); ++i)
      for (std::weak_ptr<net::ClientConnection>& idle : threadConnections[i].chooseAllIdle())
        asio::post(sessionExecutors[i], [idle = std::move(idle)] {
          if (auto c = idle.lock()) c->closeChosen();
        });
  }

  // Writes within the connection's limit on writes that make no progress.
  template <class Stream>
  asio::awaitable<boost::system::error_code> writeBytes(net::ClientConnection& conn, Stream& stream,
                                                        std::string_view bytes) {
    boost::system::error_code ec =
        co_await net::socket_io::writeBytes(stream, bytes, [&conn] { conn.writeProgressed(); });
    conn.finishIo();
    co_return ec;
  }

  // The stop has begun: code 1, and the connection closes.
  template <class Stream>
  asio::awaitable<void> answerStopping(net::ClientConnection& conn, Stream& stream, unsigned version) {
    const std::string reply = plainReply(version, 200, frontErrorReply(FrontCode::Timeout), false);
    co_await writeBytes(conn, stream, reply);
  }

  // No room for another body: the front end's busy reply, and the connection closes.
  template <class Stream>
  asio::awaitable<void> answerBusy(net::ClientConnection& conn, Stream& stream, unsigned version) {
    frontEnd.log->Error("err:%s", "http: request bodies held at once are at their limit");
    const std::string reply = plainReply(version, 200, frontErrorReply(FrontCode::Busy), false);
    co_await writeBytes(conn, stream, reply);
  }

  // A request that cannot be framed or read as HTTP: "<status> <reason>" and the connection closes.
  template <class Stream>
  asio::awaitable<void> answerAndClose(net::ClientConnection& conn, Stream& stream, unsigned version, int status) {
    std::string text =
        std::to_string(status) + " " + std::string(http::obsolete_reason(static_cast<http::status>(status)));
    const std::string reply = plainReply(version, status, text, false);
    co_await writeBytes(conn, stream, reply);
  }
};

HttpServer::HttpServer(asio::any_io_executor executor, const FrontEnd& frontEnd,
                       std::vector<asio::any_io_executor> sessionExecutors, ListenerLimits limits)
    : impl_(std::make_shared<Impl>(executor, frontEnd, std::move(sessionExecutors), limits)) {}

common::Result<void> HttpServer::listen(const std::string& bindAddr) {
  common::Result<void> listening = net::listenOn(impl_->acceptor, bindAddr);
  if (listening) limitUnsentBytes(impl_->acceptor);
  return listening;
}

unsigned short HttpServer::port() const {
  boost::system::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

asio::awaitable<std::string> HttpServer::serve() {
  auto impl = impl_;
  for (;;) {
    // Connections go to the session executors in turn. Each is single-threaded (an io_context of
    // one thread, or a strand), so a connection's read limit and its reads never run at once.
    const size_t thread = impl->nextSession++ % impl->sessionExecutors.size();
    auto& sessionExecutor = impl->sessionExecutors[thread];
    auto [ec, socket] = co_await impl->acceptor.async_accept(sessionExecutor, kUse);
    if (ec) {
      if (impl->stopping.load(std::memory_order_relaxed)) co_return "";
      if (temporaryAcceptError(ec)) {
        // Out of descriptors or a connection that died in the backlog: wait a moment and go on.
        asio::steady_timer pause(impl->executor, std::chrono::milliseconds(50));
        co_await pause.async_wait(kUse);
        continue;
      }
      co_return "accept tcp: " + ec.message();
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto sessionThread = socket.get_executor();
    asio::co_spawn(sessionThread, impl->session(std::move(socket), thread), net::logOnException("client session"));
  }
}

void HttpServer::speakTls(std::shared_ptr<const net::TlsContextHolder> contexts) {
  impl_->tls = std::move(contexts);
  impl_->handshakes = std::make_unique<net::TlsHandshakes>(impl_->limits.maxHandshakes, returnFreedMemory);
  impl_->handshakeFailures = std::make_unique<HandshakeFailureLog>(*impl_->frontEnd.log);
}

void HttpServer::stop() { impl_->stop(); }

size_t HttpServer::requestsInFlight() const { return impl_->busy.total(); }

bool HttpServer::speaksTls() const { return impl_->tls != nullptr; }

size_t HttpServer::handshakesInProgress() const { return impl_->handshakes ? impl_->handshakes->size() : 0; }

}  // namespace service
