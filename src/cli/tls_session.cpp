/*
 * Carries one request and its reply over TLS on a connected socket. start loads the CAs and any
 * client certificate, ties the expected host to the session and shakes hands; only then does the
 * caller get a session for sendAll and receiveAll. Failure texts are drawn from errno and
 * OpenSSL's error queue. Both outlive the call that set them, so they are reset before each
 * handshake, write or read.
 */
#include "cli/tls_session.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace cli {

namespace {

using common::fail;

// The library's reason for the last failure of `ssl`'s call that returned `result`.
std::string reason(SSL* ssl, int result) {
  // Saved first, since the calls below may overwrite errno. SSL_get_error must run before
  // ERR_get_error, because it looks at the queue the latter takes entries from.
  const int systemError = errno;
  const int kind = SSL_get_error(ssl, result);
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (kind == SSL_ERROR_SYSCALL)
    return systemError == EAGAIN || systemError == EWOULDBLOCK ? "timed out"
           : systemError != 0                                  ? std::strerror(systemError)
                                                               : "the connection closed";
  if (code == 0) return "failed";
  const char* text = ERR_reason_error_string(code);
  return text ? text : "failed";
}

bool isAddress(const std::string& host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The client's certificate and key for a gateway that verifies clients; each file's fault named.
common::Result<void> useClientCertificate(SSL_CTX* ctx, const Endpoint& endpoint) {
  const std::string& cert = endpoint.certFile;
  const std::string& key = endpoint.keyFile;
  if (!std::ifstream(cert)) return fail("cannot read --cert " + cert);
  if (!std::ifstream(key)) return fail("cannot read --key " + key);
  bool ok = SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) == 1;
  ERR_clear_error();
  if (!ok) return fail("--cert " + cert + " holds no PEM certificate");
  // The certificate is loaded before the key so that OpenSSL can compare the two here, hence the
  // two causes in the message below.
  ok = SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) == 1;
  ERR_clear_error();
  if (!ok) return fail("--key " + key + " holds no PEM private key (or not the one of --cert " + cert + ")");
  ok = SSL_CTX_check_private_key(ctx) == 1;
  ERR_clear_error();
  if (!ok) return fail("--key " + key + " is not the private key of --cert " + cert);
  return {};
}

}  // namespace

common::Result<std::unique_ptr<TlsSession>> TlsSession::start(int fd, const Endpoint& endpoint) {
  std::unique_ptr<TlsSession> s(new TlsSession);
  s->ctx_ = SSL_CTX_new(TLS_client_method());
  if (!s->ctx_) return fail("TLS: cannot make a context");
  SSL_CTX_set_min_proto_version(s->ctx_, TLS1_2_VERSION);
  // The gateway's replies carry their length, so a close without close_notify cuts nothing unseen.
  SSL_CTX_set_options(s->ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(s->ctx_, SSL_VERIFY_PEER, nullptr);
  // A given CA file replaces the system's store rather than adding to it.
  if (!endpoint.caFile.empty()) {
    if (!std::ifstream(endpoint.caFile)) return fail("cannot read --cacert " + endpoint.caFile);
    if (SSL_CTX_load_verify_locations(s->ctx_, endpoint.caFile.c_str(), nullptr) != 1) {
      ERR_clear_error();
      return fail("--cacert " + endpoint.caFile + " holds no PEM certificate");
    }
  } else if (SSL_CTX_set_default_verify_paths(s->ctx_) != 1) {
    ERR_clear_error();
    return fail("TLS: cannot read the system's CA certificates");
  }
  if (!endpoint.certFile.empty()) {
    if (auto shown = useClientCertificate(s->ctx_, endpoint); !shown) return fail(shown.error());
    s->showsCertificate_ = true;
  }
  s->ssl_ = SSL_new(s->ctx_);
  if (!s->ssl_) return fail("TLS: cannot make a session");
  // Chain verification alone would accept a valid certificate issued for another host, so the
  // expected one is set before the handshake. An address gets no SNI, which carries DNS names
  // only.
  X509_VERIFY_PARAM* param = SSL_get0_param(s->ssl_);
  if (isAddress(endpoint.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, endpoint.host.c_str());
  } else {
    // A certificate for "*.example.com" can still match "api.example.com", but one for
    // "a*.example.com" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, endpoint.host.c_str(), 0);
    SSL_set_tlsext_host_name(s->ssl_, endpoint.host.c_str());
  }
  SSL_set_fd(s->ssl_, fd);
  ERR_clear_error();
  errno = 0;
  if (int result = SSL_connect(s->ssl_); result != 1) {
    // A failed verification has a more exact text of its own. The result is also X509_V_OK when no
    // certificate arrived, so such failures go on to the general reason.
    long verified = SSL_get_verify_result(s->ssl_);
    if (verified != X509_V_OK) {
      ERR_clear_error();
      return fail(std::string("TLS handshake: certificate verify failed: ") + X509_verify_cert_error_string(verified));
    }
    return fail(s->explained("TLS handshake: " + reason(s->ssl_, result)));
  }
  return s;
}

std::string TlsSession::explained(std::string why) const {
  // Under TLS 1.3 the gateway's refusal arrives after the client's side of the handshake is done,
  // as an alert on the first read.
  if (!showsCertificate_ && why.find("certificate required") != std::string::npos)
    why += " (the gateway verifies clients: give --cert FILE --key FILE)";
  return why;
}

// Sends close_notify without waiting for the peer's. The descriptor is not closed here; the caller
// must keep it open until the session is gone.
TlsSession::~TlsSession() {
  if (ssl_) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (ctx_) SSL_CTX_free(ctx_);
  ERR_clear_error();
}

common::Result<void> TlsSession::sendAll(std::string_view data) {
  while (!data.empty()) {
    size_t n = 0;
    ERR_clear_error();
    errno = 0;
    if (SSL_write_ex(ssl_, data.data(), data.size(), &n) != 1) return fail(explained("send: " + reason(ssl_, 0)));
    data.remove_prefix(n);
  }
  return {};
}

common::Result<std::string> TlsSession::receiveAll() {
  std::string data;
  char buf[16384];
  for (;;) {
    size_t n = 0;
    ERR_clear_error();
    errno = 0;
    if (SSL_read_ex(ssl_, buf, sizeof buf, &n) == 1) {
      data.append(buf, n);
      continue;
    }
    // A close_notify and, through the option set in start, a bare end of the connection both land
    // here. Another failure discards the bytes collected so far.
    if (SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN) return data;
    return fail(explained("receive: " + reason(ssl_, 0)));
  }
}

}  // namespace cli
