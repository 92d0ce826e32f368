/*
 * Posts stored events to one HTTP endpoint and retries until each is answered with a 2xx or given
 * up. schedule() writes a delivery record into the caller's batch; add() and loadPending() put
 * deliveries into the due_ queue, from which run() starts attempt() coroutines. attempt() posts,
 * commits the outcome to the store, then requeues or drops the delivery. run() sleeps on the wake_
 * timer, and cancelling that timer makes it look at the queue again. The queue, created_ and the
 * timer have no lock, so other threads reach them by posting to the executor.
 */
#include "events/webhook.h"

#include <ctime>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "net/asio_names.h"
#include "signing/request_mac.h"

namespace events {

using namespace net::asio_names;

namespace {

// A receiver's answer is read only to learn its status: its head, capped; the body is never
// read (the connection closes after each delivery), so a long page after a 2xx is still a yes.
constexpr size_t kReplyHeadBytes = 16 * 1024;

// Wall-clock time, because due times are stored on disk and must mean the same after a restart.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Counts from 1: attempt 1 gives 1 s, attempt 3 gives 30 s, attempt 6 and later 3600 s. The two
// bounds keep the index inside the table.
std::chrono::seconds retryPause(int attempts) {
  constexpr size_t n = std::size(kRetryPauses);
  if (attempts < 1) return kRetryPauses[0];
  return static_cast<size_t>(attempts) <= n ? kRetryPauses[attempts - 1] : kRetryPauses[n - 1];
}

std::string webhookSignature(std::string_view secret, std::string_view timestamp, std::string_view body) {
  std::string text(timestamp);
  text += '.';
  text += body;
  return "sha256=" + auth::hmacSha256Hex(secret, text);
}

common::Result<WebhookUrl> parseWebhookUrl(std::string_view url) {
  WebhookUrl out;
  std::string_view rest;
  if (url.starts_with("https://")) {
    out.tls = true;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return common::fail("must begin with http:// or https://");
  }
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view("/") : rest.substr(end);
  if (target.find('#') != std::string_view::npos) return common::fail("must not have a fragment");
  if (target.starts_with("?"))
    out.target = "/" + std::string(target);
  else
    out.target = std::string(target);
  // Looked for in the authority alone, so an '@' in the path or query is accepted.
  if (authority.find('@') != std::string_view::npos) return common::fail("must not hold a user name or password");
  std::string_view port;
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return common::fail("has an unclosed [ in its host");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return common::fail("has something after its host");
    if (!after.empty()) port = after.substr(1);
  } else {
    size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return common::fail("has no host");
  // The target goes into the request line as it stands, where a blank or line break would end it
  // early. The cast keeps bytes from 0x80 up from counting as negative, so they pass.
  for (char c : out.target)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return common::fail("holds a blank or a control character");
  if (port.empty()) {
    out.port = out.tls ? "443" : "80";
  } else {
    // Length and digits are tested first, so std::stoi sees at most five digits and cannot throw.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(port)) > 65535 || std::stoi(std::string(port)) == 0)
      return common::fail("has a port that is not from 1 to 65535");
    out.port = std::string(port);
  }
  return out;
}

struct Webhook::Tls {
  asio::ssl::context context{asio::ssl::context::tls_client};
};

common::Result<std::unique_ptr<Webhook>> Webhook::make(WebhookSettings settings, EventStore& store,
                                                       asio::any_io_executor executor, mlog::Logger& log) {
  auto url = parseWebhookUrl(settings.url);
  if (!url) return common::fail("Url " + url.error());
  if (!settings.caFile.empty() && !url->tls) return common::fail("CaFile is for an https Url only");
  // Both arguments are moved from here, so the code below reads the settings and the URL from the
  // hook.
  std::unique_ptr<Webhook> hook(new Webhook(std::move(settings), std::move(*url), store, executor, log));
  if (hook->url_.tls) {
    hook->tls_ = std::make_unique<Tls>();
    auto& ctx = hook->tls_->context;
    boost::system::error_code ec;
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    ctx.set_verify_mode(asio::ssl::verify_peer);
    // A configured CA file takes the place of the system's CAs; it is not added to them.
    if (hook->settings_.caFile.empty())
      ctx.set_default_verify_paths(ec);
    else
      ctx.load_verify_file(hook->settings_.caFile, ec);
    if (ec) return common::fail("CaFile " + hook->settings_.caFile + ": " + ec.message());
  }
  return hook;
}

// endpointKey_ and logName_ read settings_, which must therefore stay declared before them in the
// class. The key hashes the whole URL, query included: after any change to it, records under the
// old key are no longer found.
Webhook::Webhook(WebhookSettings settings, WebhookUrl url, EventStore& store, asio::any_io_executor executor,
                 mlog::Logger& log)
    : settings_(std::move(settings)),
      url_(std::move(url)),
      endpointKey_(auth::sha256Hex(settings_.url).substr(0, 16)),
      logName_(settings_.url.substr(0, settings_.url.find('?'))),
      store_(store),
      executor_(executor),
      log_(log),
      wake_(executor) {}

// Defined here, where Tls is complete, as the unique_ptr to it needs.
Webhook::~Webhook() = default;

bool Webhook::takes(std::string_view coin) const {
  return std::ranges::find(settings_.coins, coin) != settings_.coins.end();
}

// Only writes the record, with no attempts made and due at once. add() must follow after the batch
// is committed: an attempt that finds no stored event gives the delivery up.
void Webhook::schedule(const Event& e, kvstore::Batch& batch) const {
  if (!takes(e.coin)) return;
  batch.put(keys::delivery(endpointKey_, e.coin, e.seq), encodeDelivery({e.coin, e.seq, 0, 0, e.time}));
}

void Webhook::add(const std::vector<Event>& events) {
  std::vector<PendingDelivery> added;
  for (const Event& e : events)
    if (takes(e.coin)) added.push_back({e.coin, e.seq, 0, 0, e.time});
  if (added.empty()) return;
  // The handler holds a bare `this`, so the webhook must outlive it.
  asio::post(executor_, [this, added = std::move(added)]() mutable {
    for (PendingDelivery& d : added) {
      created_.insert(d.created);
      queue(std::move(d));
    }
    figures();
    wake_.cancel();
  });
}

// The flag is set before the cancel is posted, so run() sees it on waking. run() may return while
// attempts are still open, and they go on using this object.
void Webhook::stop() {
  stopping_.store(true);
  asio::post(executor_, [this] { wake_.cancel(); });
}

// New deliveries are due at 0 and so start ahead of waiting retries; equal due times keep the
// order in which they were queued.
void Webhook::queue(PendingDelivery d) { due_.emplace(d.dueMs, std::move(d)); }

// Copies the figures into atomics for readers on other threads; needed after every change to
// created_.
void Webhook::figures() {
  pendingCount_.store(created_.size());
  oldestPending_.store(created_.empty() ? 0 : *created_.begin());
}

void Webhook::loadPending() {
  auto loaded = store_.pendingDeliveries(endpointKey_);
  if (!loaded) {
    log_.Error("webhook %s: the pending deliveries do not read: %s", logName_, loaded.error());
  } else {
    for (PendingDelivery& d : *loaded) {
      created_.insert(d.created);
      queue(std::move(d));
    }
  }
  figures();
}

asio::awaitable<void> Webhook::run() {
  while (!stopping_.load()) {
    const int64_t now = nowMs();
    // With a limit of 8 and 10 due, 8 start now, and the end of an attempt wakes the loop for the
    // next.
    while (inFlight_.load() < settings_.maxInFlight && !due_.empty() && due_.begin()->first <= now) {
      PendingDelivery d = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      ++inFlight_;
      asio::co_spawn(executor_, attempt(std::move(d)), asio::detached);
    }
    // Woken by a new event, an attempt's end, the stop, or the next due time.
    if (inFlight_.load() >= settings_.maxInFlight || due_.empty())
      wake_.expires_after(std::chrono::minutes(1));
    else
      wake_.expires_after(std::chrono::milliseconds(due_.begin()->first - now));
    // A cancel ends the wait with an error, which would otherwise be thrown and end run(). Nothing
    // suspends between the checks above and the wait, so a cancel posted meanwhile is not lost.
    boost::system::error_code ignored;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<void> Webhook::attempt(PendingDelivery d) {
  std::string failure;
  auto body = store_.eventText(d.coin, d.seq);
  const std::string key = keys::delivery(endpointKey_, d.coin, d.seq);
  kvstore::Batch batch;
  Outcome outcome = Outcome::Delivered;
  // An empty text means the event is gone, while a read error counts as a failed attempt and is
  // retried.
  if (body && body->empty()) {
    // The event is no longer kept: nothing is left to deliver.
    batch.remove(key);
    outcome = Outcome::GivenUp;
    log_.Error("webhook %s: event %s is no longer stored; its delivery is given up", logName_, eventId(d.coin, d.seq));
  } else if (!body) {
    failure = body.error();
  } else {
    try {
      failure = co_await post(std::move(*body), eventId(d.coin, d.seq));
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (outcome == Outcome::Delivered) {
    if (failure.empty()) {
      batch.remove(key);
    } else {
      ++d.attempts;
      const int64_t now = nowMs();
      // Age runs in seconds from the event's time, not from the first attempt: with 7 days the
      // limit is 604800. A delivery found older than that after a long stop still gets one
      // attempt.
      if (now / 1000 - d.created >= settings_.keepDays * 86400) {
        outcome = Outcome::GivenUp;
        batch.remove(key);
        log_.Error("webhook %s: event %s not delivered in %d attempts over %d days, given up: %s", logName_,
                   eventId(d.coin, d.seq), d.attempts, settings_.keepDays, failure);
      } else {
        outcome = Outcome::Retried;
        // After the fourth failure, for instance, this is now + 120000.
        d.dueMs = now + std::chrono::duration_cast<std::chrono::milliseconds>(retryPause(d.attempts)).count();
        batch.put(key, encodeDelivery(d));
        log_.Warn("webhook %s: event %s attempt %d failed, next in %ds: %s", logName_, eventId(d.coin, d.seq),
                  d.attempts, retryPause(d.attempts).count(), failure);
      }
    }
  }
  // Requeued only after this commit, so no second attempt at the same delivery can start while the
  // write is open.
  auto written = co_await store_.commit(std::move(batch));
  if (!written) {
    // The store did not take the outcome: the record on disk still says pending, and a restart
    // delivers again under the same id.
    log_.Error("webhook %s: event %s: the events store failed: %s", logName_, eventId(d.coin, d.seq), written.error());
  }
  switch (outcome) {
    case Outcome::Delivered: ++counts_.delivered; break;
    case Outcome::Retried: ++counts_.retried; break;
    case Outcome::GivenUp: ++counts_.givenUp; break;
  }
  // A retried delivery is still pending and keeps its created_ entry. Erasing by iterator removes
  // one entry; erasing by value would drop every delivery with the same time.
  if (outcome == Outcome::Retried)
    queue(std::move(d));
  else if (auto it = created_.find(d.created); it != created_.end())
    created_.erase(it);
  figures();
  // Lowered before the cancel, so that run() finds the free slot when it wakes.
  --inFlight_;
  wake_.cancel();
}

asio::awaitable<std::string> Webhook::post(std::string body, std::string id) {
  // One deadline for connecting, handshake, writing and reading together; time spent on the name
  // lookup is already taken from it.
  const auto deadline = std::chrono::steady_clock::now() + settings_.timeout;
  // Taken anew for each attempt, so a retry carries another timestamp and signature under the same
  // event id.
  const std::string timestamp = std::to_string(std::time(nullptr));
  http::request<http::string_body> request{http::verb::post, url_.target, 11};
  const bool defaultPort = url_.port == (url_.tls ? "443" : "80");
  // An IPv6 address gets back the brackets that parsing removed: "::1" with port 8443 is sent as
  // "[::1]:8443".
  const std::string host = url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
  request.set(http::field::host, defaultPort ? host : host + ":" + url_.port);
  request.set(http::field::content_type, "application/json");
  request.set(http::field::user_agent, "parvalink");
  request.set(http::field::connection, "close");
  request.set("X-Parvalink-Event-Id", id);
  request.set("X-Parvalink-Event-Timestamp", timestamp);
  // Must come before the body is moved into the request.
  request.set("X-Parvalink-Event-Signature", webhookSignature(settings_.secret, timestamp, body));
  request.body() = std::move(body);
  request.prepare_payload();

  boost::system::error_code ec;
  // Every await with this token overwrites ec, so it has to be checked before the next one.
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  tcp::resolver resolver(executor_);
  auto found = co_await resolver.async_resolve(url_.host, url_.port, token);
  if (ec) co_return "resolve " + url_.host + ": " + ec.message();

  http::response_parser<http::empty_body> parser;
  parser.header_limit(kReplyHeadBytes);
  beast::flat_buffer buffer;
  // The request written and the answer read on a connected stream; empty for a 2xx answer.
  auto exchange = [&](auto& stream) -> asio::awaitable<std::string> {
    co_await http::async_write(stream, request, token);
    if (ec) co_return "write: " + ec.message();
    co_await http::async_read_header(stream, buffer, parser, token);
    if (ec) co_return ec == beast::error::timeout ? "no answer within the time limit" : "read: " + ec.message();
    const unsigned status = parser.get().result_int();
    if (status >= 200 && status < 300) co_return std::string();
    co_return "answered " + std::to_string(status);  // a redirect too: it is not followed
  };
  if (!url_.tls) {
    beast::tcp_stream stream(executor_);
    stream.expires_at(deadline);
    co_await stream.async_connect(found, token);
    if (ec) co_return "connect: " + ec.message();
    co_return co_await exchange(stream);
  }
  beast::ssl_stream<beast::tcp_stream> stream(executor_, tls_->context);
  beast::get_lowest_layer(stream).expires_at(deadline);
  // Names the host to the server, which may choose its certificate by it; this has to precede the
  // handshake.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url_.host.c_str())) co_return "TLS: the host name is refused";
  // verify_peer checks only the certificate's chain; without this, a valid certificate for another
  // host would be accepted.
  stream.set_verify_callback(asio::ssl::host_name_verification(url_.host));
  co_await beast::get_lowest_layer(stream).async_connect(found, token);
  if (ec) co_return "connect: " + ec.message();
  co_await stream.async_handshake(asio::ssl::stream_base::client, token);
  if (ec) co_return "TLS handshake: " + ec.message();
  co_return co_await exchange(stream);
}

}  // namespace events
