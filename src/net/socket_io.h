#pragma once
// HTTP reads and writes, and a TCP connect, on a socket in non-blocking mode, with as few trips
// through the io_context as the data allows.
//
// Asio hands the completion of an asynchronous operation that could finish at once (a write with
// room in the socket, data already there) to the io_context's queue, and each such trip costs the
// thread another epoll_wait; its connect waits for the reactor even when a loopback connection is
// set up before connect() returns. So writes are tried at once (Beast's synchronous serializer,
// which keeps its place across a would-block) and wait for room only when there is none; reads
// parse what is buffered before reading; a connect that is already set up goes straight on.
//
// The reads and writes take a stream: the plain socket, or a TLS stream over one (tls_stream.h),
// which adds its overloads of lowestSocket, readiness and readSome below, found by argument
// lookup. The plain socket's are the calls themselves, so the plain path costs what it did.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

namespace net::socket_io {

using boost::asio::ip::tcp;
using boost::system::error_code;

// The socket a stream's readiness is waited for on, and which readiness after a would-block: on a
// plain socket, the one the caller asks for.
inline tcp::socket& lowestSocket(tcp::socket& socket) { return socket; }
inline tcp::socket::wait_type readiness(const tcp::socket&, tcp::socket::wait_type wait) { return wait; }

// Runs attempt(ec) until it does not report would-block, waiting for readiness in between.
template <class Stream, class Attempt>
boost::asio::awaitable<error_code> whenReady(Stream& stream, tcp::socket::wait_type wait, Attempt attempt) {
  for (;;) {
    error_code ec;
    attempt(ec);
    if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) co_return ec;
    auto [waitError] = co_await lowestSocket(stream).async_wait(readiness(stream, wait),
                                                                boost::asio::as_tuple(boost::asio::use_awaitable));
    if (waitError) co_return waitError;
  }
}

// Some bytes into `space`, left to Asio on a plain socket (its reactor reads once data is there).
inline auto readSome(tcp::socket& socket, boost::asio::mutable_buffer space) {
  return socket.async_read_some(space, boost::asio::as_tuple(boost::asio::use_awaitable));
}

struct NoWaitHook {
  void operator()() const {}
};

// Writes the whole message. `waiting()` is called each time the write has to wait for room: first
// when the socket's buffer is full, then again whenever the peer has taken some bytes since, so a
// caller can limit how long a write may go without progress.
template <class Stream, bool isRequest, class Body, class Fields, class WaitHook = NoWaitHook>
boost::asio::awaitable<error_code> write(Stream& stream, boost::beast::http::message<isRequest, Body, Fields>& message,
                                         WaitHook waiting = {}) {
  boost::beast::http::serializer<isRequest, Body, Fields> serializer(message);
  bool progressed = true;
  co_return co_await whenReady(stream, tcp::socket::wait_write, [&](error_code& ec) {
    if (boost::beast::http::write(stream, serializer, ec) > 0) progressed = true;
    if (ec == boost::asio::error::would_block && progressed) {
      progressed = false;
      waiting();
    }
  });
}

// Writes of `bytes` what the stream takes now, without waiting; how many went. `ec` is
// would_block when the rest must wait for room. A reply mostly fits at once: a caller that tries
// this first needs no coroutine then (writeBytes below for the rest).
template <class Stream>
size_t writeReady(Stream& stream, std::string_view bytes, error_code& ec) {
  ec = {};
  size_t sent = 0;
  while (sent < bytes.size()) {
    sent += stream.write_some(boost::asio::buffer(bytes.substr(sent)), ec);
    if (ec) break;
  }
  if (ec == boost::asio::error::try_again) ec = boost::asio::error::would_block;
  return sent;
}

// Writes all of `bytes` (a message already rendered); `waiting` as for write above.
template <class Stream, class WaitHook = NoWaitHook>
boost::asio::awaitable<error_code> writeBytes(Stream& stream, std::string_view bytes, WaitHook waiting = {}) {
  size_t sent = 0;
  bool progressed = true;
  co_return co_await whenReady(stream, tcp::socket::wait_write, [&](error_code& ec) {
    const size_t n = writeReady(stream, bytes.substr(sent), ec);
    sent += n;
    if (n > 0) progressed = true;
    if (ec == boost::asio::error::would_block && progressed) {
      progressed = false;
      waiting();
    }
  });
}

// Beast's read loop with the reads left to Asio: what is buffered is parsed first, and a read
// that finds nothing waits in the reactor (which reads once the data is there) rather than being
// retried after a readiness wait. Stops when `done(parser)`; the errors are Beast's (end of
// stream before any byte, partial message, buffer overflow, the parser's own; header_limit also
// for a single field too long to store).
struct NoGrowthCheck {
  template <class Parser>
  error_code operator()(const Parser&) const {
    return {};
  }
};

// Parses what `buffer` holds, without waiting: true when that ends the read (`done(parser)`, or an
// error, left in `ec`), false when the parser needs more bytes than are buffered. `grew` as for
// readUntil below.
template <class Parser, class Done, class GrowthCheck = NoGrowthCheck>
bool parseBuffered(boost::beast::flat_buffer& buffer, Parser& parser, Done done, error_code& ec, GrowthCheck& grew) {
  namespace http = boost::beast::http;
  ec = {};
  for (;;) {
    if (done(parser)) return true;
    if (buffer.size() == 0) return false;
    size_t used = 0;
    try {
      used = parser.put(buffer.data(), ec);
    } catch (const std::length_error&) {
      // Beast keeps a field's name and value within 64 KiB and throws past that, well below the
      // header limit: such a header is too large all the same.
      ec = http::error::header_limit;
      return true;
    }
    buffer.consume(used);
    const bool needMore = ec == http::error::need_more;
    if (ec && !needMore) return true;
    // What the parser took counts against the caller's bound even when it then asks for more: a
    // chunked body whose every read ends inside a chunk's size line is taken on that path.
    if (used > 0 && (ec = grew(parser))) return true;
    if (needMore || used == 0) {
      ec = {};
      return false;
    }
  }
}

// `grew(parser)` is called whenever the parser has taken more bytes; an error from it ends the
// read with that error (a caller's bound on what the message may hold).
template <class Stream, class Parser, class Done, class GrowthCheck = NoGrowthCheck>
boost::asio::awaitable<error_code> readUntil(Stream& stream, boost::beast::flat_buffer& buffer, Parser& parser,
                                             Done done, GrowthCheck grew = {}) {
  namespace http = boost::beast::http;
  for (;;) {
    error_code parseError;
    if (parseBuffered(buffer, parser, done, parseError, grew)) co_return parseError;
    // A plain socket's buffer that holds no room yet takes none until bytes are there: a read
    // that waits long (a stalled daemon's reply, a kept-alive client's next request) holds no
    // buffer meanwhile. The read after the wait is made at once, without another trip through
    // the io_context.
    bool waitedReady = false;
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      if (buffer.capacity() == 0) {
        auto [waitError] =
            co_await stream.async_wait(tcp::socket::wait_read, boost::asio::as_tuple(boost::asio::use_awaitable));
        if (waitError) co_return waitError;
        waitedReady = true;
      }
    }
    // At most what the buffer may still grow by, so that prepare() cannot throw.
    const size_t size = boost::beast::read_size(buffer, 65536);
    if (size == 0) co_return http::error::buffer_overflow;
    auto space = buffer.prepare(size);
    error_code readError;
    size_t n = 0;
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      if (waitedReady) {
        n = stream.read_some(space, readError);
        // Readiness that went again before the read: the next turn waits in the reactor.
        if (readError == boost::asio::error::would_block || readError == boost::asio::error::try_again) continue;
      }
    }
    if (!waitedReady) {
      auto [someError, some] = co_await readSome(stream, space);
      readError = someError;
      n = some;
    }
    buffer.commit(n);
    if (readError == boost::asio::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      error_code eofError;
      parser.put_eof(eofError);
      co_return eofError;
    }
    if (readError) co_return readError;
  }
}

// Reads until the parser holds the whole header. Not a coroutine (nor is read below): the read's
// own frame is the only one that waits.
template <class Stream, class Parser>
boost::asio::awaitable<error_code> readHeader(Stream& stream, boost::beast::flat_buffer& buffer, Parser& parser) {
  parser.eager(false);
  return readUntil(stream, buffer, parser, [](const Parser& p) { return p.is_header_done(); });
}

// The whole message from what is buffered, when it is all there: true when that ended the read
// (in `ec` its error, if any), false when the read must go on (socket_io::read). For a body that
// mostly comes with its header, this spares the read's coroutine.
template <class Parser, class GrowthCheck = NoGrowthCheck>
bool readBuffered(boost::beast::flat_buffer& buffer, Parser& parser, error_code& ec, GrowthCheck grew = {}) {
  parser.eager(true);
  return parseBuffered(buffer, parser, [](const Parser& p) { return p.is_done(); }, ec, grew);
}

// Reads until the parser holds the whole message; see readUntil for `grew`.
template <class Stream, class Parser, class GrowthCheck = NoGrowthCheck>
boost::asio::awaitable<error_code> read(Stream& stream, boost::beast::flat_buffer& buffer, Parser& parser,
                                        GrowthCheck grew = {}) {
  parser.eager(true);
  return readUntil(stream, buffer, parser, [](const Parser& p) { return p.is_done(); }, std::move(grew));
}

// Connects an open socket, and leaves it in non-blocking mode.
inline boost::asio::awaitable<error_code> connect(tcp::socket& socket, const tcp::endpoint& endpoint) {
  error_code ec;
  socket.non_blocking(true, ec);
  if (ec) co_return ec;
  const int fd = socket.native_handle();
  if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) co_return error_code();
  if (errno != EINPROGRESS) co_return error_code(errno, boost::system::system_category());
  pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
  const int polled = ::poll(&ready, 1, 0);
  if (polled == 1 && ready.revents == POLLOUT) co_return error_code();  // set up already, as on loopback
  if (polled != 1) {
    auto [waitError] =
        co_await socket.async_wait(tcp::socket::wait_write, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (waitError) co_return waitError;
  }
  int connectError = 0;
  socklen_t length = sizeof connectError;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &connectError, &length) != 0) connectError = errno;
  co_return error_code(connectError, boost::system::system_category());
}

}  // namespace net::socket_io
