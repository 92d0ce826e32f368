// TLS on the API listener: the context from the [httpserver] TLS keys at start-up, its reload on
// SIGHUP, the handshake's bounds and the log of handshakes that failed.
//
// The reload reads the files again and, when they make a good context, new connections use it;
// connections already open keep theirs, so none is dropped. When they do not (a half-copied
// renewal, a key that no longer matches), the context in use stays and the log says why.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "common/result.h"
#include "config/config.h"
#include "mlog/mlog.h"
#include "net/tls_context.h"

namespace service {

// Null when the keys are absent (plain HTTP); the error text (naming the key and its file, never
// a file's contents) when they do not belong together or the files do not make a context.
common::Result<std::shared_ptr<net::TlsContextHolder>> loadListenerTls(const tlsinfo& tls);

// How long a handshake may take and how many may be in progress at once.
struct HandshakeLimits {
  std::chrono::seconds limit{10};
  size_t cap = 256;
};
// TlsHandshakeSeconds and TlsMaxHandshakes of [httpserver] with their defaults (0 picks one); the
// error text names a key outside its range (kTlsHandshakeSecondsRange, kTlsMaxHandshakesRange),
// as the configuration's reader does.
common::Result<HandshakeLimits> handshakeLimits(const tlsinfo& tls);

// Failed handshakes in the service log (WARN), at most one line a second: strangers who fail
// thousands cannot fill the log, and each line says how many went unlogged since the one before,
//   tls handshake failed from 127.0.0.1:40312: timeout; 0 more not logged since the last such line
// From any thread.
class HandshakeFailureLog {
 public:
  using Clock = std::chrono::steady_clock;
  explicit HandshakeFailureLog(mlog::Logger& log) : log_(log) {}
  // `peer` "address:port"; `why` the reason, and for a protocol error the library's words for it.
  void failed(std::string_view peer, std::string_view why, Clock::time_point now = Clock::now());

 private:
  mlog::Logger& log_;
  std::mutex mutex_;
  bool logged_ = false;
  Clock::time_point lastLine_{};
  uint64_t unlogged_ = 0;
};

// Watches SIGHUP from now on, on `ioc` (which must be running); everything given must outlive it.
// Only set up when the listener speaks TLS: without it SIGHUP keeps its default action.
class TlsReloadOnHangup {
 public:
  TlsReloadOnHangup(boost::asio::io_context& ioc, mlog::Logger& log, tlsinfo files,
                    std::shared_ptr<net::TlsContextHolder> contexts);
  ~TlsReloadOnHangup();
  TlsReloadOnHangup(const TlsReloadOnHangup&) = delete;
  TlsReloadOnHangup& operator=(const TlsReloadOnHangup&) = delete;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace service
