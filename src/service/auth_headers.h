// The four headers of the keyed signature as a request brought them, taken from the HTTP header
// by the listener and judged by the front end.
#pragma once

#include <optional>
#include <string>

#include <boost/beast/http/message.hpp>

namespace service {

struct AuthHeaders {
  std::string method;  // the request method as sent, e.g. "POST": it is signed
  std::optional<std::string> keyId, timestamp, nonce, signature;
  bool repeated = false;  // one of the four came more than once: which one counts is not clear

  // True when the request carries any of the four: it then asks for the keyed check.
  bool any() const { return repeated || keyId || timestamp || nonce || signature; }
};

AuthHeaders authHeadersOf(const boost::beast::http::request_header<>& header);

}  // namespace service
