#pragma once
// A whole HTTP reply with a text body, as both listeners (the API's and the metrics') answer.
#include <string>
#include <string_view>
#include <utility>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace net {

// Status, Content-Type `type`, keep-alive or close, the body and its Content-Length.
inline boost::beast::http::response<boost::beast::http::string_body> textReply(unsigned version,
                                                                             boost::beast::http::status status,
                                                                             std::string_view type, std::string body,
                                                                             bool keepAlive) {
  boost::beast::http::response<boost::beast::http::string_body> res{status, version};
  res.set(boost::beast::http::field::content_type, type);
  res.keep_alive(keepAlive);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

}  // namespace net
