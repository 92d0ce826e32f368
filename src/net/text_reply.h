#pragma once
// A whole HTTP reply with a text body, as both listeners (the API's and the metrics') answer.
#include <charconv>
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

// The same reply as the bytes Beast's serializer writes for textReply() (text_reply_test holds
// them equal): rendered straight into one text, for the front end's answers, so that the reply
// costs one allocation rather than a header's fields and the serializer's buffer walk.
inline std::string textReplyBytes(unsigned version, boost::beast::http::status status, std::string_view type,
                                  std::string_view body, bool keepAlive) {
  const std::string_view reason = boost::beast::http::obsolete_reason(status);
  char number[24];
  std::string out;
  out.reserve(96 + type.size() + reason.size() + body.size());
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out.append(number, std::to_chars(number, number + sizeof number, static_cast<unsigned>(status)).ptr);
  out += ' ';
  out += reason;
  out += "\r\nContent-Type: ";
  out += type;
  out += "\r\n";
  if (version >= 11 && !keepAlive) out += "Connection: close\r\n";
  if (version < 11 && keepAlive) out += "Connection: keep-alive\r\n";
  out += "Content-Length: ";
  out.append(number, std::to_chars(number, number + sizeof number, body.size()).ptr);
  out += "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace net
