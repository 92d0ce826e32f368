/*
 * Opens a verified TLS session on a socket the caller has connected, sends one request and
 * collects the answer until reading ends. The trusted CA, client certificate and expected name are
 * set before the handshake, which is where they take effect. Failures carry the step's name and
 * OpenSSL's text; the thread's error queue is cleared along the way so that one step's errors
 * don't show up in a later one.
 */
#include "support/tls_client.h"

#include <csignal>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace testsupport {

namespace {

// Reports the earliest queued error and drops the rest; with an empty queue the text stays "no
// detail".
std::string lastError(const std::string& step) {
  unsigned long code = ERR_get_error();
  char text[256] = "no detail";
  if (code) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return step + ": " + text;
}

}  // namespace

common::Result<std::unique_ptr<TlsConnection>> TlsConnection::open(int fd, const TlsClient& tls) {
  // OpenSSL writes with write(): a server that refused us and closed must fail the write, not
  // end the test process.
  static const bool pipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeIgnored;
  std::unique_ptr<TlsConnection> c(new TlsConnection);
  c->ctx_ = SSL_CTX_new(TLS_client_method());
  if (!c->ctx_) return common::fail(lastError("context"));
  if (tls.minVersion) SSL_CTX_set_min_proto_version(c->ctx_, tls.minVersion);
  if (tls.maxVersion) SSL_CTX_set_max_proto_version(c->ctx_, tls.maxVersion);
  if (SSL_CTX_load_verify_locations(c->ctx_, tls.caFile.c_str(), nullptr) != 1)
    return common::fail(lastError("CA file"));
  SSL_CTX_set_verify(c->ctx_, SSL_VERIFY_PEER, nullptr);
  if (!tls.certFile.empty() && (SSL_CTX_use_certificate_chain_file(c->ctx_, tls.certFile.c_str()) != 1 ||
                                SSL_CTX_use_PrivateKey_file(c->ctx_, tls.keyFile.c_str(), SSL_FILETYPE_PEM) != 1))
    return common::fail(lastError("client certificate"));
  c->ssl_ = SSL_new(c->ctx_);
  X509_VERIFY_PARAM* param = SSL_get0_param(c->ssl_);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, tls.serverName.c_str()) != 1) {
    ERR_clear_error();
    X509_VERIFY_PARAM_set1_host(param, tls.serverName.c_str(), 0);
    SSL_set_tlsext_host_name(c->ssl_, tls.serverName.c_str());
  }
  SSL_set_fd(c->ssl_, fd);
  if (SSL_connect(c->ssl_) != 1) return common::fail(lastError("handshake"));
  return c;
}

TlsConnection::~TlsConnection() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  ERR_clear_error();
}

common::Result<std::string> TlsConnection::exchange(const std::string& request) {
  size_t written = 0;
  // An empty request skips the write and goes straight to reading.
  if (!request.empty() && SSL_write_ex(ssl_, request.data(), request.size(), &written) != 1)
    return common::fail(lastError("write"));
  std::string raw;
  char buf[65536];
  // Any read that fails ends the loop, whether the peer closed or an error came; bytes already
  // received are returned either way.
  for (size_t n = 0; SSL_read_ex(ssl_, buf, sizeof buf, &n) == 1;) raw.append(buf, n);
  // A refused client certificate shows in TLS 1.3 only at the first read, as an alert.
  if (raw.empty() && SSL_get_error(ssl_, 0) != SSL_ERROR_ZERO_RETURN) return common::fail(lastError("read"));
  ERR_clear_error();
  return raw;
}

std::string TlsConnection::peerSubject() const {
  // This call hands over a reference, which X509_free below gives back.
  X509* cert = SSL_get1_peer_certificate(ssl_);
  if (!cert) return "";
  char text[256] = "";
  X509_NAME_oneline(X509_get_subject_name(cert), text, sizeof text);
  X509_free(cert);
  return text;
}

std::string TlsConnection::protocol() const { return SSL_get_version(ssl_); }

common::Result<std::string> tlsExchange(int fd, const std::string& request, const TlsClient& tls) {
  auto connection = TlsConnection::open(fd, tls);
  if (!connection) return common::fail(connection.error());
  return (*connection)->exchange(request);
}

}  // namespace testsupport
