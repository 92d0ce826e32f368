#include "support/tls_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>

namespace testsupport {

namespace {

std::string lastError(const std::string& step) {
  unsigned long code = ERR_get_error();
  char text[256] = "no detail";
  if (code) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return step + ": " + text;
}

}  // namespace

common::Result<std::string> tlsExchange(int fd, const std::string& request, const TlsClient& tls) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) return common::fail(lastError("context"));
  if (tls.minVersion) SSL_CTX_set_min_proto_version(ctx.get(), tls.minVersion);
  if (tls.maxVersion) SSL_CTX_set_max_proto_version(ctx.get(), tls.maxVersion);
  if (SSL_CTX_load_verify_locations(ctx.get(), tls.caFile.c_str(), nullptr) != 1) return common::fail(lastError("CA file"));
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (!tls.certFile.empty() && (SSL_CTX_use_certificate_chain_file(ctx.get(), tls.certFile.c_str()) != 1 ||
                                SSL_CTX_use_PrivateKey_file(ctx.get(), tls.keyFile.c_str(), SSL_FILETYPE_PEM) != 1))
    return common::fail(lastError("client certificate"));
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  if (X509_VERIFY_PARAM_set1_ip_asc(param, tls.serverName.c_str()) != 1) {
    ERR_clear_error();
    X509_VERIFY_PARAM_set1_host(param, tls.serverName.c_str(), 0);
    SSL_set_tlsext_host_name(ssl.get(), tls.serverName.c_str());
  }
  SSL_set_fd(ssl.get(), fd);
  if (SSL_connect(ssl.get()) != 1) return common::fail(lastError("handshake"));
  size_t written = 0;
  if (!request.empty() && SSL_write_ex(ssl.get(), request.data(), request.size(), &written) != 1)
    return common::fail(lastError("write"));
  std::string raw;
  char buf[65536];
  for (size_t n = 0; SSL_read_ex(ssl.get(), buf, sizeof buf, &n) == 1;) raw.append(buf, n);
  // A refused client certificate shows in TLS 1.3 only at the first read, as an alert.
  if (raw.empty() && ERR_peek_error() != 0) return common::fail(lastError("read"));
  ERR_clear_error();
  return raw;
}

}  // namespace testsupport
