// A message body gathered into one string as a Beast basic_parser hands it over, for the parsers
// that store no header field (reply_parser.h, request_parser.h): room for an announced length is
// taken once, and a body that would outgrow a string fails with buffer_overflow, as Beast's
// string_body does. BodyTextParser is such a parser's base: the body's callbacks, the header's
// left to the parser itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/optional.hpp>

namespace net {

class BodyText {
 public:
  const std::string& text() const { return text_; }
  std::string& text() { return text_; }
  std::string release() { return std::exchange(text_, {}); }

  void begin(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
    if (!length) return;
    if (*length > text_.max_size()) {
      ec = boost::beast::http::error::buffer_overflow;
      return;
    }
    text_.reserve(static_cast<size_t>(*length));
  }

  size_t append(std::string_view piece, boost::beast::error_code& ec) {
    if (piece.size() > text_.max_size() - text_.size()) {
      ec = boost::beast::http::error::buffer_overflow;
      return 0;
    }
    text_.append(piece.data(), piece.size());
    return piece.size();
  }

 private:
  std::string text_;
};

template <bool isRequest>
class BodyTextParser : public boost::beast::http::basic_parser<isRequest> {
 public:
  const std::string& body() const { return body_.text(); }
  std::string releaseBody() { return body_.release(); }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
    body_.begin(length, ec);
  }
  size_t on_body_impl(string_view piece, error_code& ec) override { return body_.append(piece, ec); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, string_view piece, error_code& ec) override {
    return body_.append(piece, ec);
  }
  void on_finish_impl(error_code&) override {}

  BodyText body_;
};

}  // namespace net
