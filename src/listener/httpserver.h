// The HTTP listener: HTTP/1.1 with keep-alive, plain or over TLS (speakTls), one coroutine per connection, every path
// handed to the front end. Paths with repeated slashes or dot segments are redirected (301) to
// their cleaned form first, percent-encoded (414 when that Location would be too long). Requests
// that cannot be framed unambiguously are answered 400 (431 for a header too large) and the
// connection is closed: a malformed header, a Transfer-Encoding other than a lone "chunked", or
// one together with a Content-Length.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "frontend/httphandler.h"

namespace net {
class TlsContextHolder;
}

namespace service {

// The largest request body read; a larger one is answered with code 7 without being read, and the
// connection is closed.
inline constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

// How much a client connection may take of the service.
struct ListenerLimits {
  // A request (header and body) must arrive within this time once its reading has begun, a write
  // must make progress within it, and an idle keep-alive connection is closed after it.
  std::chrono::steady_clock::duration ioLimit = std::chrono::seconds(120);
  // Open client connections at most (0: no cap). A connection beyond the cap closes the
  // longest-idle keep-alive connection of its io thread, or is itself closed at once when every
  // connection there is busy.
  size_t maxConnections = 0;
  // Request-body bytes held at once across connections. A request whose body finds no room
  // within a second is answered with the front end's code 5 and its connection closed.
  uint64_t bodyBytesHeld = 256ull << 20;
  // Over TLS: a handshake must finish within this time (and within ioLimit), and at most this
  // many may be in progress at once; one that begins at the cap closes the one that has waited
  // longest.
  std::chrono::steady_clock::duration handshakeLimit = std::chrono::seconds(10);
  size_t maxHandshakes = 256;
};

class HttpServer {
 public:
  // Accepts on `executor`; connections are handed to `sessionExecutors` in turn (all of them on
  // `executor` when none are given). Every session executor must run one handler at a time: an
  // io_context run by one thread, or a strand. `frontEnd` must outlive the server.
  HttpServer(boost::asio::any_io_executor executor, const FrontEnd& frontEnd,
             std::vector<boost::asio::any_io_executor> sessionExecutors = {}, ListenerLimits limits = {});

  // Binds `bindAddr` ("host:port", ":port" for all interfaces, "" for all interfaces on port 80).
  // The error text on failure ("listen tcp 127.0.0.1:80: Address already in use").
  common::Result<void> listen(const std::string& bindAddr);
  unsigned short port() const;

  // Before serve(): every connection speaks TLS with the holder's current context (taken when it
  // is accepted, so a replaced context serves new connections only). The handshake is bounded by
  // the limits' handshake time and cap, and counts as idle for the connection cap and the stop; a
  // handshake that fails is counted in the metrics and logged (at most a line a second). Every
  // other limit and check is the plain listener's.
  void speakTls(std::shared_ptr<const net::TlsContextHolder> contexts);

  // Accepts connections until the listener cannot go on; returns why. Temporary accept failures
  // (no free descriptor, an aborted connection) are waited out briefly and do not end serving.
  // Returns an empty text when stop() ended it.
  boost::asio::awaitable<std::string> serve();

  // The orderly stop; from any thread, once. No connection is accepted any more (serve() returns),
  // the connections waiting for a request are closed at once, and a request read from now on is
  // answered with the front end's code 1 and its connection closed. Requests being answered go on
  // to their real reply. Called on the accepting executor's thread, new connections are refused
  // once it returns; from another thread, a moment later.
  void stop();
  // Requests being answered: from the end of their reading to the end of their reply's write.
  size_t requestsInFlight() const;
  // Whether speakTls() was called, and the TLS handshakes in progress (0 for plain HTTP).
  bool speaksTls() const;
  size_t handshakesInProgress() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace service
