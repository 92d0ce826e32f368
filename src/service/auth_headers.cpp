#include "service/auth_headers.h"

#include "auth/request_mac.h"

namespace service {

namespace {

void take(const boost::beast::http::request_header<>& header, std::string_view name, std::optional<std::string>& out,
          bool& repeated) {
  auto [first, last] = header.equal_range(name);
  if (first == last) return;
  out = std::string(first->value());
  if (++first != last) repeated = true;
}

}  // namespace

AuthHeaders authHeadersOf(const boost::beast::http::request_header<>& header) {
  AuthHeaders h;
  h.method = std::string(header.method_string());
  take(header, auth::kKeyIdHeader, h.keyId, h.repeated);
  take(header, auth::kTimestampHeader, h.timestamp, h.repeated);
  take(header, auth::kNonceHeader, h.nonce, h.repeated);
  take(header, auth::kSignatureHeader, h.signature, h.repeated);
  return h;
}

}  // namespace service
