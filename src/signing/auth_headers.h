// The four headers of the keyed signature as a request brought them, taken from the HTTP header
// by the listener and judged by the front end.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/request_parser.h"
#include "signing/request_mac.h"

namespace service {

struct AuthHeaders {
  std::string method;  // the request method as sent, e.g. "POST": it is signed
  std::optional<std::string> keyId, timestamp, nonce, signature;
  bool repeated = false;  // one of the four came more than once: which one counts is not clear

  // True when the request carries any of the four: it then asks for the keyed check.
  bool any() const { return repeated || keyId || timestamp || nonce || signature; }
};

// The names a request parser keeps for authHeadersOf, in the order it reads them.
inline constexpr std::string_view kAuthHeaderNames[] = {auth::kKeyIdHeader, auth::kTimestampHeader, auth::kNonceHeader,
                                                        auth::kSignatureHeader};
static_assert(std::size(kAuthHeaderNames) <= net::RequestParser::kMaxKept);

// Takes the four from a parser made with kAuthHeaderNames, which keeps them no longer.
AuthHeaders authHeadersOf(net::RequestParser& parser);

}  // namespace service
