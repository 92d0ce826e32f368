#include "net/tls_context.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace net {

namespace {

using common::fail;

// The whole file, wiped when it goes: it may be a private key.
struct FileBytes {
  std::string bytes;
  ~FileBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

common::Result<void> readWhole(const std::string& key, const std::string& path, FileBytes& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(key + " in [httpserver]: cannot read " + path + ": " + std::strerror(errno));
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.bytes.append(chunk, n);
  const bool failed = std::ferror(f) != 0;
  const int readErrno = errno;
  OPENSSL_cleanse(chunk, sizeof chunk);
  std::fclose(f);
  if (failed) return fail(key + " in [httpserver]: cannot read " + path + ": " + std::strerror(readErrno));
  return {};
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

BioPtr memoryBio(const FileBytes& file) {
  return BioPtr(BIO_new_mem_buf(file.bytes.data(), static_cast<int>(file.bytes.size())));
}

// A key protected by a passphrase is not read: there is nobody to type it.
int noPassphrase(char*, int, int, void*) { return 0; }

// Every certificate of a PEM file, in order; reads until no more parse.
template <class Each>
size_t eachCertificate(const FileBytes& file, Each each) {
  BioPtr bio = memoryBio(file);
  size_t count = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr)) {
    ++count;
    each(cert);  // takes ownership
  }
  ERR_clear_error();  // the end of the file reads as an error
  return count;
}

common::Result<void> useCertificateChain(SSL_CTX* ctx, const TlsFiles& files) {
  FileBytes pem;
  if (auto read = readWhole("TlsCertFile", files.certFile, pem); !read) return read;
  bool leafTaken = false, chainTaken = true;
  size_t count = eachCertificate(pem, [&](X509* cert) {
    if (!leafTaken) {
      leafTaken = SSL_CTX_use_certificate(ctx, cert) == 1;
      X509_free(cert);
    } else if (SSL_CTX_add0_chain_cert(ctx, cert) != 1) {
      chainTaken = false;
      X509_free(cert);
    }
  });
  if (count == 0) return fail("TlsCertFile in [httpserver]: " + files.certFile + " holds no PEM certificate");
  if (!leafTaken || !chainTaken)
    return fail("TlsCertFile in [httpserver]: a certificate in " + files.certFile + " is not usable");
  return {};
}

common::Result<void> usePrivateKey(SSL_CTX* ctx, const TlsFiles& files) {
  FileBytes pem;
  if (auto read = readWhole("TlsKeyFile", files.keyFile, pem); !read) return read;
  BioPtr bio = memoryBio(pem);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr);
  ERR_clear_error();
  if (!key)
    return fail("TlsKeyFile in [httpserver]: " + files.keyFile +
                " holds no PEM private key that can be read without a passphrase");
  const bool taken = SSL_CTX_use_PrivateKey(ctx, key) == 1;
  EVP_PKEY_free(key);
  // SSL_CTX_use_PrivateKey already refuses a key of another type than the certificate's.
  if (!taken || SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    return fail("TlsKeyFile in [httpserver]: the key in " + files.keyFile + " does not match the certificate in " +
                files.certFile);
  }
  return {};
}

// Client certificates must chain to one of the file's CAs; a client without one is refused in
// the handshake. The CAs' names go to the client so that it can pick its certificate.
common::Result<void> requireClientCertificates(SSL_CTX* ctx, const TlsFiles& files) {
  FileBytes pem;
  if (auto read = readWhole("TlsClientCaFile", files.clientCaFile, pem); !read) return read;
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  bool taken = true;
  size_t count = eachCertificate(pem, [&](X509* cert) {
    taken = taken && X509_STORE_add_cert(store, cert) == 1 && SSL_CTX_add_client_CA(ctx, cert) == 1;
    X509_free(cert);
  });
  ERR_clear_error();
  if (count == 0) return fail("TlsClientCaFile in [httpserver]: " + files.clientCaFile + " holds no PEM certificate");
  if (!taken) return fail("TlsClientCaFile in [httpserver]: a certificate in " + files.clientCaFile + " is not usable");
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return {};
}

}  // namespace

common::Result<TlsContextPtr> makeServerTlsContext(const TlsFiles& files) {
  TlsContextPtr ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) return fail("TLS: cannot make a server context");
  SSL_CTX* c = ctx.get();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
  SSL_CTX_set_cipher_list(c, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL");
  // A client closing without close_notify reads as the end of the stream: a request cut short
  // there is incomplete anyway and is not answered.
  SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION |
                             SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Writes may end after any record and be retried from a buffer that moved (the serializer's).
  SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  // A record's header and body in one read rather than two: one system call a request fewer. The
  // stream tries TLS's own buffer before it waits on the socket, so bytes read ahead never wait.
  SSL_CTX_set_read_ahead(c, 1);
  // Resumed sessions need it once client certificates are verified.
  static const unsigned char kSessionContext[] = "parvalink";
  SSL_CTX_set_session_id_context(c, kSessionContext, sizeof kSessionContext - 1);
  SSL_CTX_set_default_passwd_cb(c, noPassphrase);
  if (auto chain = useCertificateChain(c, files); !chain) return fail(chain.error());
  if (auto key = usePrivateKey(c, files); !key) return fail(key.error());
  if (!files.clientCaFile.empty())
    if (auto ca = requireClientCertificates(c, files); !ca) return fail(ca.error());
  return ctx;
}

}  // namespace net
