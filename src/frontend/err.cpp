/*
 * Builds the front end's error reply from a code's table text.
 */
#include "frontend/err.h"

#include "template/failure.h"

namespace service {

std::string frontErrorReply(FrontCode code) {
  return tmpl::render(tmpl::ErrorReply{"", static_cast<int>(code), tmpl::kMessageKey, errMsg(code)});
}

}  // namespace service
