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
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <boost/optional.hpp>

#include "net/body_text.h"

namespace net {

class ReplyParser : public BodyTextParser<false> {
 public:
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }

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

  int status_ = 0;
  std::string reason_;
};

}  // namespace net
