#include "metrics/listener.h"

#include <atomic>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "metrics/readiness.h"
#include "net/asio_names.h"
#include "net/client_connection.h"
#include "net/listen.h"
#include "net/log_on_exception.h"
#include "net/text_reply.h"

namespace metrics {

using namespace net::asio_names;

namespace {

// Between requests a connection may say nothing for kIdleLimit; once a header has begun, it must
// be whole within kHeaderLimit; a reply must make progress within kIdleLimit.
constexpr auto kIdleLimit = std::chrono::seconds(10);
constexpr auto kHeaderLimit = std::chrono::seconds(5);
constexpr size_t kHeaderBytes = 8 * 1024;
// Requests answered on one connection before it is closed; a scraper reconnects.
constexpr int kRequestsPerConnection = 1000;

using net::textReply;

}  // namespace

struct MetricsListener::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::any_io_executor ex, GatewayMetrics& m, Registry& r)
      : executor(ex), metrics(m), registry(r), acceptor(ex) {}

  asio::any_io_executor executor;
  GatewayMetrics& metrics;
  Registry& registry;
  tcp::acceptor acceptor;
  std::atomic<size_t> open{0};
  // Every connection, in the order they began waiting for their request; on the executor's thread.
  net::ThreadConnections connections;

  http::response<http::string_body> answer(const http::request<http::string_body>& req, bool keepAlive) {
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    const unsigned v = req.version();
    if (req.method() == http::verb::get) {
      if (path == "/healthz") return textReply(v, http::status::ok, "text/plain; charset=utf-8", "ok\n", keepAlive);
      if (path == "/readyz") {
        Readiness r = readiness(metrics, Clock::now());
        return textReply(v, r.ready ? http::status::ok : http::status::service_unavailable, "application/json",
                         std::move(r.body), keepAlive);
      }
      if (path == "/metrics") return textReply(v, http::status::ok, kContentType, registry.render(), keepAlive);
    }
    return textReply(v, http::status::not_found, "text/plain; charset=utf-8", "404 Not Found\n", keepAlive);
  }

  // At the cap the connection that has waited longest for its request (silent, or dripping its
  // header) makes room; when every one is answering, the new one is closed at once.
  bool closeLongestIdle() {
    std::optional<net::ThreadConnections::Idle> oldest = connections.longestIdle();
    if (!oldest || !connections.choose(*oldest)) return false;
    if (auto c = oldest->connection.lock()) c->closeChosen();
    return true;
  }

  asio::awaitable<void> session(tcp::socket socket) {
    struct Counted {
      std::atomic<size_t>& n;
      ~Counted() { n.fetch_sub(1); }
    } counted{open};
    if (open.fetch_add(1) >= kMaxConnections && !closeLongestIdle()) co_return;
    std::shared_ptr<net::ClientConnection> conn =
        net::ClientConnection::open(std::move(socket), connections, kIdleLimit);
    tcp::socket& stream = conn->socket();
    beast::flat_buffer buffer;
    for (int served = 0; served < kRequestsPerConnection; ++served) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderBytes);
      parser.body_limit(0);
      conn->beginRead();
      if (buffer.size() == 0) {
        auto [waitError] = co_await stream.async_wait(tcp::socket::wait_read, kUse);
        if (waitError) co_return;
      }
      conn->limitRead(kHeaderLimit);
      auto [readError, bytes] = co_await http::async_read(stream, buffer, parser, kUse);
      (void)bytes;
      // Chosen to make room just as its header came: closed without an answer.
      if (!conn->headerArrived()) co_return;
      conn->writeProgressed();
      if (readError) {
        // A request that cannot be read is told so once; a client gone, silent or too slow is not.
        if (readError != http::error::end_of_stream &&
            readError.category() == http::make_error_code(http::error::end_of_stream).category()) {
          auto bad = textReply(11, http::status::bad_request, "text/plain; charset=utf-8", "400 Bad Request\n", false);
          co_await http::async_write(stream, bad, kUse);
        }
        co_return;
      }
      const bool keepAlive = parser.keep_alive() && served + 1 < kRequestsPerConnection;
      auto res = answer(parser.get(), keepAlive);
      auto [writeError, written] = co_await http::async_write(stream, res, kUse);
      (void)written;
      conn->finishIo();
      if (writeError || !keepAlive) co_return;
    }
  }

  asio::awaitable<void> serve() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kUse);
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      if (ec) {
        // Out of descriptors, or a connection that died in the backlog: a moment, then on.
        asio::steady_timer pause(executor, std::chrono::milliseconds(50));
        co_await pause.async_wait(kUse);
        continue;
      }
      asio::co_spawn(executor, session(std::move(socket)), net::logOnException("metrics session"));
    }
  }
};

MetricsListener::MetricsListener(asio::any_io_executor executor, GatewayMetrics& metrics, Registry& registry)
    : impl_(std::make_shared<Impl>(executor, metrics, registry)) {}

MetricsListener::~MetricsListener() = default;

common::Result<void> MetricsListener::listen(const std::string& bindAddr) {
  return net::listenOn(impl_->acceptor, bindAddr);
}

unsigned short MetricsListener::port() const {
  boost::system::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void MetricsListener::start() {
  asio::co_spawn(impl_->executor, [impl = impl_] { return impl->serve(); }, net::logOnException("metrics listener"));
}

}  // namespace metrics
