/*
 * Runs the server side of a TLS session over a non-blocking socket, through a custom BIO that
 * calls send and recv on the descriptor. A would-block there becomes a retry flag on the BIO,
 * which OpenSSL reports as want-read or want-write, and failure() turns that into would_block with
 * the direction in wants_. The coroutines at the end hand such attempts to socket_io::whenReady.
 * Only a session whose handshake succeeded and that met no fatal error sends close_notify on
 * destruction.
 */
#include "net/tls_stream.h"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "net/socket_io.h"

namespace net {

namespace {

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a connection the peer has
// reset; this one sends with MSG_NOSIGNAL, as Asio does on plain connections. The descriptor is
// the BIO's data; the socket is non-blocking, so would-block comes back as a retry.
int descriptor(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

bool retryable(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int bioWrite(BIO* bio, const char* data, size_t size, size_t* written) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::send(descriptor(bio), data, size, MSG_NOSIGNAL);
  if (n >= 0) {
    *written = static_cast<size_t>(n);
    return 1;
  }
  // Without the flag OpenSSL would report a failed call instead of want-write, and failure() would
  // mark the stream broken.
  if (retryable(errno)) BIO_set_retry_write(bio);
  return 0;
}

int bioRead(BIO* bio, char* data, size_t size, size_t* read) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::recv(descriptor(bio), data, size, 0);
  if (n > 0) {
    *read = static_cast<size_t>(n);
    return 1;
  }
  if (n < 0 && retryable(errno)) BIO_set_retry_read(bio);
  return 0;  // n == 0: the end of the stream
}

// OpenSSL flushes the BIO during the handshake and takes 0 as a failure. Nothing is buffered here,
// so a flush is done at once.
long bioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked initialised.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* socketMethod() {
  // Built once, even when several threads get here together. No destroy callback is set, so
  // freeing a BIO leaves the descriptor open for the socket that owns it.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "parvalink socket");
    BIO_meth_set_write_ex(m, bioWrite);
    BIO_meth_set_read_ex(m, bioRead);
    BIO_meth_set_ctrl(m, bioControl);
    BIO_meth_set_create(m, bioCreate);
    return m;
  }();
  return method;
}

}  // namespace

TlsStream::TlsStream(tcp::socket& socket, SSL_CTX* context) : socket_(socket), ssl_(SSL_new(context)) {
  if (!ssl_) throw std::bad_alloc();
  BIO* bio = BIO_new(socketMethod());
  if (!bio) {
    SSL_free(ssl_);
    throw std::bad_alloc();
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket.native_handle())));
  SSL_set_bio(ssl_, bio, bio);  // one BIO both ways; the SSL frees it
  SSL_set_accept_state(ssl_);
}

TlsStream::~TlsStream() {
  // close_notify once, without waiting for the peer's: the connection closes right after.
  if (established_ && !broken_) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
  }
  ERR_clear_error();
  SSL_free(ssl_);
}

void TlsStream::accept(error_code& ec) {
  // failure() depends on both resets: an old entry in the thread's error queue would make
  // SSL_get_error report a fatal error, and an old errno would pass for this call's.
  ERR_clear_error();
  errno = 0;
  int result = SSL_do_handshake(ssl_);
  if (result == 1) {
    established_ = true;
    ec = {};
    return;
  }
  ec = failure(result);
}

size_t TlsStream::read_some(boost::asio::mutable_buffer buffer, error_code& ec) {
  ec = {};
  if (buffer.size() == 0) return 0;
  ERR_clear_error();
  errno = 0;
  size_t n = 0;
  if (SSL_read_ex(ssl_, buffer.data(), buffer.size(), &n) == 1) return n;
  ec = failure(0);
  return 0;
}

size_t TlsStream::writeRecord(const void* data, size_t size, error_code& ec) {
  ec = {};
  ERR_clear_error();
  errno = 0;
  size_t n = 0;
  // A 40000-byte buffer, offered again from where each write ended, is taken as 16384, 16384 and
  // 7232 bytes.
  if (SSL_write_ex(ssl_, data, std::min(size, kRecordBytes), &n) == 1) return n;
  ec = failure(0);
  return 0;
}

TlsStream::error_code TlsStream::failure(int result) {
  // Saved first, since the OpenSSL calls below may change errno.
  const int systemError = errno;
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ: wants_ = tcp::socket::wait_read; return boost::asio::error::would_block;
    case SSL_ERROR_WANT_WRITE: wants_ = tcp::socket::wait_write; return boost::asio::error::would_block;
    case SSL_ERROR_ZERO_RETURN: return boost::asio::error::eof;
    case SSL_ERROR_SYSCALL:
      broken_ = true;
      // Still the 0 set before the call: no system call failed, so this counts as the end of the
      // stream.
      if (systemError == 0) return boost::asio::error::eof;
      return error_code(systemError, boost::system::system_category());
    default: {
      broken_ = true;
      unsigned long code = ERR_get_error();
      ERR_clear_error();
      // A zero value would read as success, so an empty queue gets a fixed reason.
      return error_code(static_cast<int>(code ? code : SSL_R_UNEXPECTED_MESSAGE),
                        boost::asio::error::get_ssl_category());
    }
  }
}

boost::asio::awaitable<std::tuple<boost::system::error_code, size_t>> readSome(TlsStream& tls,
                                                                               boost::asio::mutable_buffer space) {
  size_t n = 0;
  boost::system::error_code ec = co_await socket_io::whenReady(
      tls, boost::asio::ip::tcp::socket::wait_read, [&](boost::system::error_code& e) { n = tls.read_some(space, e); });
  co_return std::tuple(ec, n);
}

std::string tlsRefusal(const boost::system::error_code& ec) {
  if (ec.category() != boost::asio::error::get_ssl_category()) return {};
  const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
  // A TLS error without a known reason still gets words, because the empty string means an error
  // of another kind.
  return reason ? reason : "unknown TLS error";
}

boost::asio::awaitable<boost::system::error_code> handshake(TlsStream& tls) {
  co_return co_await socket_io::whenReady(tls, boost::asio::ip::tcp::socket::wait_read,
                                          [&tls](boost::system::error_code& e) { tls.accept(e); });
}

}  // namespace net
