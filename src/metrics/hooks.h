// The calls the rest of the gateway makes into the metrics, one line at each place. With the
// metrics listener off (no [metrics] BindAddr) every one of them is a single test of a pointer
// and nothing else: no clock is read, nothing is counted.
//
//   front end:   metrics::RequestMeter meter(path);        when the request reaches it
//                meter.coin(request);                       the parsed request, for its "cointype"
//                meter.answered(errcode);                   when the reply is known
//   RPC client:  metrics::daemonCallEnded(coin, method, outcome, retries, took);
//   driver:      metrics::chainHeightRead(coin, height);    a block count it read (height, transinfo)
//   Bitcoin:     metrics::addressIndexUsed(index);          an index handed out
//   listener:    metrics::tlsHandshakeFailed(reason);       a TLS handshake that did not finish
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace metrics {

using Clock = std::chrono::steady_clock;

// One request through the front end: requests_total by path, coin and errcode, and its duration.
// The path and coin labels take only the served paths and the configured coins ("other" and ""
// otherwise), so strangers' paths and coin types cannot grow the output.
class RequestMeter {
 public:
  explicit RequestMeter(std::string_view path);
  // The request's "cointype" names the coin label (a coin not configured counts as "").
  void coin(const common::json::Value& request);
  // `errcode`: what the reply tells the client (0 for a success, and for an empty reply).
  void answered(int errcode);

 private:
  Clock::time_point began_{};
  int path_ = -1;  // -1: metrics off
  int coin_ = 0;   // 0: no configured coin
};

// What a daemon call came to: answered, answered with an error status, or no answer read; and
// an attempt tried again (after a refusal or a dropped kept connection).
enum class Outcome { Success, DaemonError, TransportFailure, Retried };
inline constexpr std::array<std::string_view, 4> kOutcomeNames = {"success", "daemon_error", "transport_failure",
                                                                  "retried"};

// A daemon call has ended with `outcome` (not Retried) after `took`, `retries` of its attempts
// having been tried again before it, as the RPC client knows them when the call is over.
void daemonCallEnded(std::string_view coin, std::string_view method, Outcome outcome, int retries,
                     Clock::duration took);
// The coin's chain height, as a getblockcount the driver made has just answered it.
void chainHeightRead(std::string_view coin, int64_t height);
// The Bitcoin address index just handed out.
void addressIndexUsed(uint64_t index);

// Why a TLS handshake on the API listener did not finish: its time limit passed, it was closed
// to make room (a newer handshake at the handshake cap, or a connection at the connection cap),
// the TLS library refused what the client sent, or the client closed or reset the connection.
enum class TlsHandshakeFailure { Timeout, Evicted, ProtocolError, PeerClosed };
inline constexpr std::array<std::string_view, 4> kTlsHandshakeFailureNames = {"timeout", "evicted", "protocol_error",
                                                                              "peer_closed"};
void tlsHandshakeFailed(TlsHandshakeFailure reason);

}  // namespace metrics
