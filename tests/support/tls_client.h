// The client side of TLS for the end-to-end tests: one exchange over a connected socket, the
// server's certificate verified against a given CA and for a given name, optionally with a client
// certificate and within a range of protocol versions.
#pragma once

#include <string>

#include "common/result.h"

namespace testsupport {

struct TlsClient {
  std::string caFile;                    // the CA the server's certificate must chain to
  std::string certFile, keyFile;         // the client's certificate; empty: none shown
  std::string serverName = "127.0.0.1";  // checked against the certificate (an IP address or a host name)
  int minVersion = 0, maxVersion = 0;    // OpenSSL's TLS1_2_VERSION and so on; 0: the library's range
};

// Handshakes on `fd` (blocking, connected), sends `request` and reads until the server closes;
// the bytes read, or why the exchange failed ("handshake: ...", "write: ...").
common::Result<std::string> tlsExchange(int fd, const std::string& request, const TlsClient& tls);

}  // namespace testsupport
