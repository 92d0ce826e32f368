// An HTTP response read for its status line and body only.
//
//   net::ReplyParser parser;
//   parser.body_limit(maxBytes);
//   co_await socket_io::read(socket, buffer, parser);
//   parser.status(); parser.reason(); parser.keep_alive(); std::string body = parser.releaseBody();
//
// Beast's basic_parser does the framing (length, chunks, keep-alive, the limits); unlike Beast's
// full parser this one stores no header field, so a reply costs no allocation per field and a
// call waiting for its reply holds a smaller parser. The reason phrase is kept only for a status
// other than 200, the one case where it is reported.
//
// A body can instead be handed to a BodyPieces as it is read (streamBodyTo, once the header is
// in): the parser then holds none of it, and a caller decodes it piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/optional.hpp>

namespace net {

// Takes a body in pieces, in order, as they arrive (a chunked body without its framing).
class BodyPieces {
 public:
  virtual ~BodyPieces() = default;
  virtual void take(std::string_view piece) = 0;
  // What the taker holds now, its decoded state included: the room a reply's read needs in its
  // budget besides the bytes in flight.
  virtual uint64_t heldBytes() const = 0;
};

class ReplyParser : public boost::beast::http::basic_parser<false> {
 public:
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const std::string& body() const { return body_; }
  std::string releaseBody() { return std::exchange(body_, {}); }
  // From now on the body's bytes go to `pieces` (which must outlive the read), none kept here.
  void streamBodyTo(BodyPieces* pieces) { pieces_ = pieces; }
  bool streaming() const { return pieces_ != nullptr; }
  // Bytes of the body handed to the BodyPieces.
  uint64_t streamed() const { return streamed_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view, string_view, int, error_code&) override {}
  void on_response_impl(int code, string_view reason, int, error_code&) override {
    status_ = code;
    if (code != 200) reason_.assign(reason.data(), reason.size());
  }
  void on_field_impl(boost::beast::http::field, string_view, string_view, error_code&) override {}
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
    if (!length) return;
    if (*length > body_.max_size()) {
      ec = boost::beast::http::error::buffer_overflow;
      return;
    }
    // Room is made at the first byte, by when the caller may have chosen to stream the body.
    expected_ = static_cast<size_t>(*length);
  }
  size_t on_body_impl(string_view piece, error_code& ec) override { return append(piece, ec); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, string_view piece, error_code& ec) override { return append(piece, ec); }
  void on_finish_impl(error_code&) override {}

  size_t append(string_view piece, error_code& ec) {
    if (pieces_) {
      pieces_->take(std::string_view(piece.data(), piece.size()));
      streamed_ += piece.size();
      return piece.size();
    }
    if (expected_ > 0) body_.reserve(std::exchange(expected_, 0));
    if (piece.size() > body_.max_size() - body_.size()) {
      ec = boost::beast::http::error::buffer_overflow;
      return 0;
    }
    body_.append(piece.data(), piece.size());
    return piece.size();
  }

  int status_ = 0;
  std::string reason_;
  std::string body_;
  size_t expected_ = 0;  // the announced length, until room for it is made
  BodyPieces* pieces_ = nullptr;
  uint64_t streamed_ = 0;
};

}  // namespace net
