// The client side of TLS for the end-to-end tests: a session on a connected socket, the server's
// certificate verified against a given CA and for a given name, optionally with a client
// certificate and within a range of protocol versions.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace testsupport {

struct TlsClient {
  std::string caFile;                    // the CA the server's certificate must chain to
  std::string certFile, keyFile;         // the client's certificate; empty: none shown
  std::string serverName = "127.0.0.1";  // checked against the certificate (an IP address or a host name)
  int minVersion = 0, maxVersion = 0;    // OpenSSL's TLS1_2_VERSION and so on; 0: the library's range
};

class TlsConnection {
 public:
  // Handshakes on `fd` (blocking, connected; not owned); why it failed ("handshake: ...").
  static common::Result<std::unique_ptr<TlsConnection>> open(int fd, const TlsClient& tls);
  ~TlsConnection();

  // Sends `request` and reads until the server closes; the bytes read, or why it failed.
  common::Result<std::string> exchange(const std::string& request);
  // The server certificate's subject, one line ("CN = localhost").
  std::string peerSubject() const;
  // The protocol agreed ("TLSv1.3").
  std::string protocol() const;

 private:
  TlsConnection() = default;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

// open() and exchange() at once.
common::Result<std::string> tlsExchange(int fd, const std::string& request, const TlsClient& tls);

}  // namespace testsupport
