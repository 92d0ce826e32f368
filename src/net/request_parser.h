// A client's HTTP request read for what the listener acts on, and nothing else stored.
//
//   static constexpr std::string_view kept[] = {"X-Key", "X-Nonce"};
//   net::RequestParser parser(kept);
//   parser.body_limit(maxBytes);
//   parser.header_limit(maxHeaderBytes);
//   co_await socket_io::readHeader(stream, buffer, parser);   ... socket_io::read for the body
//   parser.method(); parser.target(); parser.version(); parser.framing(); parser.expectsContinue();
//   parser.kept(0); parser.keptRepeated(); parser.body();
//
// Beast's basic_parser does the framing (request line, fields, obs-fold, Content-Length,
// chunked, Connection and keep-alive, the header and body limits); unlike Beast's full parser this
// one stores no header field, so a request costs no allocation per field. What it keeps: the
// method, target and version; the facts the framing checks need (the Transfer-Encoding fields,
// whether a Content-Length came, the first Expect); and the first value of each of a few fields
// named by the caller, with a note when one of them came again.
//
// A field whose name or value is too long for Beast's full parser to store (64 KiB) is refused
// with header_limit, as that parser refused it: the same request is refused the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/optional.hpp>

#include "net/body_text.h"

namespace net {

class RequestParser : public BodyTextParser<true> {
 public:
  static constexpr size_t kMaxKept = 4;
  // The longest field name or value taken (what Beast's header fields hold).
  static constexpr size_t kMaxFieldBytes = 65533;

  // What the header said about how its body is framed.
  struct Framing {
    size_t transferEncodings = 0;     // Transfer-Encoding fields
    bool firstCodingChunked = false;  // the first of them is exactly "chunked" (any case, trimmed)
    bool contentLength = false;       // a Content-Length field came
  };

  // `kept`: the names (compared without case) whose first value is kept; at most kMaxKept, and
  // they must outlive the parser.
  explicit RequestParser(std::span<const std::string_view> kept = {})
      : keptNames_(kept.first(std::min(kept.size(), kMaxKept))) {}

  boost::beast::http::verb method() const { return method_; }
  // The method as sent (for a method Beast does not know, its own text).
  const std::string& methodText() const { return methodText_; }
  const std::string& target() const { return target_; }
  std::string releaseTarget() { return std::exchange(target_, {}); }
  unsigned version() const { return version_; }

  const Framing& framing() const { return framing_; }
  // The first Expect field asks for "100-continue".
  bool expectsContinue() const { return expectsContinue_; }

  // The first value (trimmed) of the i-th kept name, if it came.
  std::optional<std::string>& kept(size_t i) { return kept_[i]; }
  // One of the kept names came more than once.
  bool keptRepeated() const { return keptRepeated_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;
  using field = boost::beast::http::field;

  void on_request_impl(boost::beast::http::verb method, string_view methodText, string_view target, int version,
                       error_code&) override {
    method_ = method;
    methodText_.assign(methodText.data(), methodText.size());
    target_.assign(target.data(), target.size());
    version_ = static_cast<unsigned>(version);
  }
  void on_response_impl(int, string_view, int, error_code&) override {}

  void on_field_impl(field name, string_view nameText, string_view value, error_code& ec) override {
    if (nameText.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
      ec = boost::beast::http::error::header_limit;
      return;
    }
    const string_view trimmed = boost::beast::http::detail::trim(value);
    switch (name) {
      case field::transfer_encoding:
        if (framing_.transferEncodings++ == 0) framing_.firstCodingChunked = boost::beast::iequals(trimmed, "chunked");
        return;
      case field::content_length: framing_.contentLength = true; return;
      case field::expect:
        if (!expectSeen_) expectsContinue_ = boost::beast::iequals(trimmed, "100-continue");
        expectSeen_ = true;
        return;
      default: break;
    }
    for (size_t i = 0; i < keptNames_.size(); ++i) {
      if (!boost::beast::iequals(nameText, keptNames_[i])) continue;
      if (kept_[i]) {
        keptRepeated_ = true;
      } else {
        kept_[i].emplace(trimmed.data(), trimmed.size());
      }
      return;
    }
  }
  void on_header_impl(error_code&) override {}

  std::span<const std::string_view> keptNames_;
  boost::beast::http::verb method_ = boost::beast::http::verb::unknown;
  std::string methodText_;
  std::string target_;
  unsigned version_ = 11;
  Framing framing_;
  bool expectSeen_ = false;
  bool expectsContinue_ = false;
  std::array<std::optional<std::string>, kMaxKept> kept_;
  bool keptRepeated_ = false;
};

}  // namespace net
