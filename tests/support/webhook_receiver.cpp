/*
 * Serves HTTP or HTTPS from coroutines on one background thread, while the test's thread scripts
 * the answers and looks at what came in. Each accepted socket gets its own coroutine, which reads
 * requests in turn, passes them to take() and writes the answer. `lock` guards the script, the
 * reply body and the recorded requests, which both threads touch; `changed` wakes waitFor(). The
 * port is listening before the constructor returns, so url() can be used at once.
 */
#include "support/webhook_receiver.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "support/test_pki.h"

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct WebhookReceiver::Impl {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  std::thread thread;
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::vector<ReceivedRequest> requests;
  std::function<int(const ReceivedRequest&, size_t)> pick = [](const ReceivedRequest&, size_t) { return 200; };
  std::string body = "ok";

  // Records the request and picks its status; `answer` gets the body to send.
  int take(const http::request<http::string_body>& req, std::string& answer) {
    ReceivedRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.body = req.body();
    for (const auto& field : req) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A header sent twice keeps its last value.
      r.headers[name] = std::string(field.value());
    }
    std::lock_guard guard(lock);
    // The request is not recorded yet, so the size is its number from 0: with `nth < 2 ? 500 :
    // 200` the first two get 500 and the third 200. The script runs with the lock held, so it must
    // not call received() or the receiver's other locking methods.
    int status = pick(r, requests.size());
    answer = body;
    requests.push_back(std::move(r));
    // Waiters wake before the answer is written: a true waitFor() means the request was read, not
    // that its sender has the reply.
    changed.notify_all();
    return status;
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    // Kept across requests, as one read may take in bytes of the next request.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      boost::system::error_code ec;
      co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      std::string answer;
      const int status = take(req, answer);
      if (status == 0) {
        // Hangs: holds the connection until the receiver stops.
        asio::steady_timer forever(ioc, std::chrono::hours(1));
        co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
      http::response<http::string_body> res{static_cast<http::status>(status), 11};
      res.body() = std::move(answer);
      res.keep_alive(req.keep_alive());
      // Sets the Content-Length from the body, so the body must be filled in first.
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !req.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> connection(tcp::socket socket, bool tls) {
    if (!tls) {
      beast::tcp_stream stream(std::move(socket));
      co_await serve(stream);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), ssl);
    boost::system::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_await serve(stream);
  }

  asio::awaitable<void> accept(bool tls) {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Detached, so a connection that hangs does not hold up the next accept.
      asio::co_spawn(ioc, connection(std::move(socket), tls), asio::detached);
    }
  }
};

WebhookReceiver::WebhookReceiver(bool tls) : impl_(std::make_unique<Impl>()), tls_(tls) {
  if (tls) {
    const TestPki& pki = testPki();
    impl_->ssl.use_certificate_chain_file(pki.serverCert);
    impl_->ssl.use_private_key_file(pki.serverKey, asio::ssl::context::pem);
  }
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  // Port 0 let the system choose, so the real number is known only after bind.
  port_ = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when the context has no work.
  asio::co_spawn(impl_->ioc, impl_->accept(tls), asio::detached);
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

WebhookReceiver::~WebhookReceiver() {
  // Makes run() return even with connections still waiting; the thread must be joined before impl_
  // and its context are destroyed.
  impl_->ioc.stop();
  impl_->thread.join();
}

std::string WebhookReceiver::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/hook";
}

// Applies to requests taken from now on; the count given to `pick` goes on from those already
// recorded.
void WebhookReceiver::script(std::function<int(const ReceivedRequest&, size_t)> pick) {
  std::lock_guard guard(impl_->lock);
  impl_->pick = std::move(pick);
}

void WebhookReceiver::replyBody(std::string body) {
  std::lock_guard guard(impl_->lock);
  impl_->body = std::move(body);
}

std::vector<ReceivedRequest> WebhookReceiver::received() const {
  std::lock_guard guard(impl_->lock);
  return impl_->requests;
}

bool WebhookReceiver::waitFor(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(impl_->lock);
  // The count runs from construction and is checked before waiting, so enough earlier requests
  // return true at once.
  return impl_->changed.wait_for(guard, timeout, [&] { return impl_->requests.size() >= n; });
}

}  // namespace testsupport
