// The listener's TLS settings: a server context built once from PEM files, and the holder that
// lets a reload replace it while connections made under the old one go on with it.
//
//   auto made = net::makeServerTlsContext({cert, key, clientCa});   // at start-up; fails naming the file
//   net::TlsContextHolder holder(*made);
//   SSL* ssl = SSL_new(holder.current().get());                    // per connection
//
// Only TLS 1.2 and 1.3, with forward-secret AEAD suites for 1.2 (1.3's suites all are); no
// renegotiation, no compression. The key file is read into memory, parsed and wiped; it is never
// printed, and an encrypted key is refused rather than prompted for on a terminal nobody watches.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace net {

struct TlsFiles {
  std::string certFile;      // the server's certificate, then its chain, PEM
  std::string keyFile;       // its private key, PEM
  std::string clientCaFile;  // empty: no client certificate asked for; else the CAs a client's must chain to
};

using TlsContextPtr = std::shared_ptr<SSL_CTX>;

// The context, or a message naming the file at fault and why (never a file's contents), e.g.
// "TlsKeyFile in [httpserver]: the key in k.pem does not match the certificate in c.pem".
common::Result<TlsContextPtr> makeServerTlsContext(const TlsFiles& files);

// The context new connections take; from any thread.
class TlsContextHolder {
 public:
  explicit TlsContextHolder(TlsContextPtr context) : context_(std::move(context)) {}
  TlsContextPtr current() const {
    std::lock_guard lock(mutex_);
    return context_;
  }
  // Connections already made keep the context they were made with (each holds a reference).
  void replace(TlsContextPtr context) {
    std::lock_guard lock(mutex_);
    context_ = std::move(context);
  }

 private:
  mutable std::mutex mutex_;
  TlsContextPtr context_;
};

}  // namespace net
