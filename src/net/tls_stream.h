// A TLS connection on a non-blocking TCP socket, in the same style as socket_io.h: every call is
// tried at once and reports would-block when the socket cannot take or give bytes yet; wants()
// then says which readiness to wait for (TLS may need to read while writing and the reverse).
//
//   net::TlsStream tls(socket, ctx);     // before the connection that owns the socket goes
//   co_await socket_io::handshake(tls);
//   co_await socket_io::readHeader(tls, buffer, parser);  co_await socket_io::write(tls, message);
//
// OpenSSL writes straight to the descriptor, with MSG_NOSIGNAL (a client gone mid-reply must not
// raise SIGPIPE), and reads from it; no extra copy through memory buffers. The stream does not own
// the socket: the client connection does (its timer, the cap and the stop act on the socket, and
// a cancelled or shut-down socket ends a TLS wait as it ends a plain one). Leaving scope sends
// close_notify when the session ended cleanly, without waiting for the peer's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace net {

class TlsStream {
 public:
  using error_code = boost::system::error_code;
  using tcp = boost::asio::ip::tcp;

  // The largest piece a write hands to TLS at once: one record.
  static constexpr size_t kRecordBytes = 16384;

  TlsStream(tcp::socket& socket, SSL_CTX* context);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  tcp::socket& socket() { return socket_; }
  // What the last would-block waits for.
  tcp::socket::wait_type wants() const { return wants_; }

  // The server's side of the handshake; would-block until it is done.
  void accept(error_code& ec);

  // At most buffer.size() bytes; eof once the peer has closed (with or without close_notify).
  size_t read_some(boost::asio::mutable_buffer buffer, error_code& ec);

  // One record at most: the first buffer, or the buffers gathered up to a record's size. After
  // a would-block the same bytes must be offered again (Beast's serializer does: it keeps its place).
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, error_code& ec) {
    auto first = boost::asio::buffer_sequence_begin(buffers), end = boost::asio::buffer_sequence_end(buffers);
    while (first != end && boost::asio::const_buffer(*first).size() == 0) ++first;
    if (first == end) {
      ec = {};
      return 0;
    }
    boost::asio::const_buffer head(*first);
    if (head.size() >= kRecordBytes || std::next(first) == end) return writeRecord(head.data(), head.size(), ec);
    gathered_.clear();
    for (auto it = first; it != end && gathered_.size() < kRecordBytes; ++it) {
      boost::asio::const_buffer b(*it);
      gathered_.append(static_cast<const char*>(b.data()), std::min(b.size(), kRecordBytes - gathered_.size()));
    }
    return writeRecord(gathered_.data(), gathered_.size(), ec);
  }
  // Beast's SyncWriteStream asks for a throwing form too; never used here.
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec && ec != boost::asio::error::would_block) throw boost::system::system_error(ec);
    return n;
  }

 private:
  size_t writeRecord(const void* data, size_t size, error_code& ec);
  // The error of an SSL call that returned `result`; would-block sets wants_.
  error_code failure(int result);

  tcp::socket& socket_;
  SSL* ssl_ = nullptr;
  tcp::socket::wait_type wants_ = tcp::socket::wait_read;
  bool established_ = false;  // the handshake is done
  bool broken_ = false;       // a fatal error: no close_notify may follow
  std::string gathered_;
};

// What socket_io's reads and writes need of a stream beyond write_some (see socket_io.h).
inline boost::asio::ip::tcp::socket& lowestSocket(TlsStream& tls) { return tls.socket(); }
inline boost::asio::ip::tcp::socket::wait_type readiness(const TlsStream& tls,
                                                         boost::asio::ip::tcp::socket::wait_type) {
  return tls.wants();
}
// Bytes already decrypted first, then what the socket holds, waiting for readiness in between.
boost::asio::awaitable<std::tuple<boost::system::error_code, size_t>> readSome(TlsStream& tls,
                                                                               boost::asio::mutable_buffer space);
// The server's handshake, within whatever limit the socket's owner keeps on reads.
boost::asio::awaitable<boost::system::error_code> handshake(TlsStream& tls);
// For an error the TLS library reported (the peer spoke no TLS, or TLS the context refuses), its
// words for it ("wrong version number", "peer did not return a certificate"); empty for any other
// error (the connection closed, reset or cancelled).
std::string tlsRefusal(const boost::system::error_code& ec);

}  // namespace net
