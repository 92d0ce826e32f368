// The client's side of https: a TLS 1.2 or 1.3 session on a connected socket, the gateway's
// certificate verified against the system's CAs (or --cacert's) and for the URL's host, always;
// with --cert and --key the client's certificate is shown to a gateway that asks for one.
// There is deliberately no way to skip the check: a client that signs requests moving coins must
// not hand them to whoever answers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/cli_args.h"
#include "common/result.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace cli {

class TlsSession {
 public:
  // Handshakes on `fd` (connected, blocking, with its send and receive time limits set); the
  // error says why, e.g. "TLS handshake: certificate verify failed: unable to get local issuer
  // certificate". The session does not own the descriptor.
  static common::Result<std::unique_ptr<TlsSession>> start(int fd, const Endpoint& endpoint);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  common::Result<void> sendAll(std::string_view data);
  // Everything until the server ends the session.
  common::Result<std::string> receiveAll();

 private:
  TlsSession() = default;
  // `why`, with what to do when the gateway asked for a certificate this session did not show.
  std::string explained(std::string why) const;
  bool showsCertificate_ = false;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace cli
