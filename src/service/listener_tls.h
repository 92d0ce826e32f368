// TLS on the API listener: the context from the [httpserver] TLS keys at start-up, and its reload
// on SIGHUP.
//
// The reload reads the files again and, when they make a good context, new connections use it;
// connections already open keep theirs, so none is dropped. When they do not (a half-copied
// renewal, a key that no longer matches), the context in use stays and the log says why.
#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>

#include "common/result.h"
#include "mlog/mlog.h"
#include "net/tls_context.h"
#include "service/config.h"

namespace service {

// Null when the keys are absent (plain HTTP); the error text (naming the key and its file, never
// a file's contents) when they do not belong together or the files do not make a context.
common::Result<std::shared_ptr<net::TlsContextHolder>> loadListenerTls(const tlsinfo& tls);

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
