// One webhook endpoint: posts each event stored for it as its own signed request, retries on a
// fixed schedule kept in the events store (so a restart or a SIGKILL loses no pending delivery),
// and keeps at most MaxInFlight attempts open at once. Every delivery stands alone: one event or
// one endpoint that fails holds back no other.
//
// All of an endpoint's work runs on one io thread; add() may be called from any.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/result.h"
#include "events/event_store.h"
#include "mlog/mlog.h"

namespace events {

// The pauses before the first retries; after the last, hourly.
inline constexpr std::chrono::seconds kRetryPauses[] = {std::chrono::seconds(1),   std::chrono::seconds(5),
                                                        std::chrono::seconds(30),  std::chrono::seconds(120),
                                                        std::chrono::seconds(600), std::chrono::seconds(3600)};
// The pause after the `attempts`-th failed attempt.
std::chrono::seconds retryPause(int attempts);

// The signature header's value: "sha256=" and the lower-case hex HMAC-SHA256 of
// `timestamp` "." `body` keyed with `secret`.
std::string webhookSignature(std::string_view secret, std::string_view timestamp, std::string_view body);

struct WebhookUrl {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string target;  // path and query, "/" at least
};
// http or https, a host, an optional port, no user part; the error text says what is wrong.
common::Result<WebhookUrl> parseWebhookUrl(std::string_view url);

struct WebhookSettings {
  std::string url;
  std::string secret;
  std::vector<std::string> coins;  // the followed coins it takes
  std::chrono::seconds timeout{10};
  std::string caFile;  // https: empty for the system's CAs
  size_t maxInFlight = 8;
  int64_t keepDays = 7;
};

// The outcome of one attempt, for the tests and the metrics.
enum class Outcome { Delivered, Retried, GivenUp };

struct DeliveryCounts {
  std::atomic<uint64_t> delivered{0}, retried{0}, givenUp{0};
};

class Webhook {
 public:
  // Fails for a URL or CA file that does not serve, naming it.
  static common::Result<std::unique_ptr<Webhook>> make(WebhookSettings settings, EventStore& store,
                                                       boost::asio::any_io_executor executor, mlog::Logger& log);
  ~Webhook();

  const WebhookSettings& settings() const { return settings_; }
  // The key of its deliveries in the store: derived from the URL, so a restart finds them.
  const std::string& endpointKey() const { return endpointKey_; }
  bool takes(std::string_view coin) const;

  // The delivery record of a new event, written in the follower's batch.
  void schedule(const Event& e, kvstore::Batch& batch) const;
  // Events just stored: their deliveries are due now. From any thread.
  void add(const std::vector<Event>& events);

  // Reads the pending deliveries from the store: before run() and before any follower stores an
  // event, so that none is both read and added.
  void loadPending();
  // Delivers until stop(); on the endpoint's executor.
  boost::asio::awaitable<void> run();
  // No attempt starts from now on; those in flight finish. From any thread.
  void stop();

  size_t inFlight() const { return inFlight_.load(); }
  size_t pending() const { return pendingCount_.load(); }
  // Unix seconds of the oldest pending delivery's event (0: none).
  int64_t oldestPending() const { return oldestPending_.load(); }
  const DeliveryCounts& counts() const { return counts_; }

 private:
  struct Tls;
  Webhook(WebhookSettings settings, WebhookUrl url, EventStore& store, boost::asio::any_io_executor executor,
          mlog::Logger& log);
  boost::asio::awaitable<void> attempt(PendingDelivery d);
  // One POST; empty on a 2xx answer, else why not.
  boost::asio::awaitable<std::string> post(std::string body, std::string id);
  void queue(PendingDelivery d);
  void figures();

  WebhookSettings settings_;
  WebhookUrl url_;
  std::string endpointKey_;
  std::string logName_;  // the URL without its query, which may carry a token
  EventStore& store_;
  boost::asio::any_io_executor executor_;
  mlog::Logger& log_;
  std::unique_ptr<Tls> tls_;
  boost::asio::steady_timer wake_;
  std::multimap<int64_t, PendingDelivery> due_;  // by due Unix ms; the endpoint's thread only
  std::multiset<int64_t> created_;               // the created times of the pending deliveries, queued or in flight
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> inFlight_{0};
  std::atomic<size_t> pendingCount_{0};
  std::atomic<int64_t> oldestPending_{0};
  DeliveryCounts counts_;
};

}  // namespace events
