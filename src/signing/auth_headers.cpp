/*
 * Moves the four kept values out of the parser by position, so these indexes must follow the order
 * of kAuthHeaderNames.
 */
#include "signing/auth_headers.h"

#include <utility>

namespace service {

AuthHeaders authHeadersOf(net::RequestParser& parser) {
  AuthHeaders h;
  h.method = parser.methodText();
  h.keyId = std::move(parser.kept(0));
  h.timestamp = std::move(parser.kept(1));
  h.nonce = std::move(parser.kept(2));
  h.signature = std::move(parser.kept(3));
  h.repeated = parser.keptRepeated();
  return h;
}

}  // namespace service
