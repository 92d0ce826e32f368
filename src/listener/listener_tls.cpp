/*
 * Turns the listener's TLS settings into a shared context holder and handshake bounds, then keeps
 * that holder current while the service runs. loadListenerTls creates the holder, and a SIGHUP
 * later builds a second context from the same paths and swaps it into that holder, so whoever
 * shares it sees the new one. Handshake failures go through a separate mutex-guarded log that can
 * drop lines but still counts them.
 */
#include "listener/listener_tls.h"

#include <csignal>

#include <boost/asio/signal_set.hpp>

namespace service {

namespace {

net::TlsFiles filesOf(const tlsinfo& tls) { return {tls.TlsCertFile, tls.TlsKeyFile, tls.TlsClientCaFile}; }

}  // namespace

common::Result<std::shared_ptr<net::TlsContextHolder>> loadListenerTls(const tlsinfo& tls) {
  // Comes before the empty test below, so mismatched keys are reported rather than taken for plain
  // HTTP.
  if (auto together = checkTlsKeys(tls); !together) return common::fail(together.error());
  if (tls.TlsCertFile.empty()) return std::shared_ptr<net::TlsContextHolder>();
  auto context = net::makeServerTlsContext(filesOf(tls));
  if (!context) return common::fail(context.error());
  return std::make_shared<net::TlsContextHolder>(std::move(*context));
}

common::Result<HandshakeLimits> handshakeLimits(const tlsinfo& tls) {
  if (!kTlsHandshakeSecondsRange.holds(tls.TlsHandshakeSeconds))
    return common::fail(
        common::outOfRange("TlsHandshakeSeconds", "httpserver", kTlsHandshakeSecondsRange, tls.TlsHandshakeSeconds));
  if (!kTlsMaxHandshakesRange.holds(tls.TlsMaxHandshakes))
    return common::fail(
        common::outOfRange("TlsMaxHandshakes", "httpserver", kTlsMaxHandshakesRange, tls.TlsMaxHandshakes));
  HandshakeLimits limits;
  if (tls.TlsHandshakeSeconds != 0) limits.limit = std::chrono::seconds(tls.TlsHandshakeSeconds);
  if (tls.TlsMaxHandshakes != 0) limits.cap = static_cast<size_t>(tls.TlsMaxHandshakes);
  return limits;
}

void HandshakeFailureLog::failed(std::string_view peer, std::string_view why, Clock::time_point now) {
  uint64_t unlogged = 0;
  {
    std::lock_guard lock(mutex_);
    // With failures at 0.0, 0.3, 0.9 and 1.2 s, the first is logged, the next two are counted, and
    // the fourth is logged with "2 more". logged_ lets the first failure through whatever the
    // clock reads.
    if (logged_ && now - lastLine_ < std::chrono::seconds(1)) {
      ++unlogged_;
      return;
    }
    logged_ = true;
    lastLine_ = now;
    unlogged = unlogged_;
    unlogged_ = 0;
  }
  log_.Warn("tls handshake failed from %s: %s; %d more not logged since the last such line", peer, why, unlogged);
}

struct TlsReloadOnHangup::Impl : std::enable_shared_from_this<Impl> {
  Impl(boost::asio::io_context& ioc, mlog::Logger& l, tlsinfo f, std::shared_ptr<net::TlsContextHolder> c)
      : signals(ioc, SIGHUP), log(l), files(std::move(f)), contexts(std::move(c)) {}

  void watch() {
    // The weak pointer keeps a pending wait from prolonging Impl's life. One async_wait delivers
    // one signal, so the handler must call watch() again.
    signals.async_wait([weak = weak_from_this()](const boost::system::error_code& ec, int) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->reload();
      self->watch();
    });
  }

  void reload() {
    auto context = net::makeServerTlsContext(filesOf(files));
    if (!context) {
      log.Error("tls reload on SIGHUP failed, the certificate in use stays: %s", context.error());
      return;
    }
    contexts->replace(std::move(*context));
    log.Info("tls reloaded on SIGHUP: new connections use %s", files.TlsCertFile);
  }

  boost::asio::signal_set signals;
  mlog::Logger& log;
  const tlsinfo files;
  std::shared_ptr<net::TlsContextHolder> contexts;
};

TlsReloadOnHangup::TlsReloadOnHangup(boost::asio::io_context& ioc, mlog::Logger& log, tlsinfo files,
                                     std::shared_ptr<net::TlsContextHolder> contexts)
    : impl_(std::make_shared<Impl>(ioc, log, std::move(files), std::move(contexts))) {
  // Not possible inside Impl's constructor: weak_from_this() is empty until make_shared has
  // finished.
  impl_->watch();
}

TlsReloadOnHangup::~TlsReloadOnHangup() {
  boost::system::error_code ignored;
  impl_->signals.cancel(ignored);
}

}  // namespace service
