// A driver operation's failure as a value: the code that names what failed and the coin's words
// for it. It travels as it is from the driver to the front end, which renders the client's error
// reply from it once (tmpl::render), after the queue hop back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "template/driver_codes.h"

namespace tmpl {

// The member that carries an error reply's text. The driver's replies name it "mesage" (the
// spelling is part of the API), the raw broadcast's and the front end's "msg".
inline constexpr std::string_view kDriverMessageKey = "mesage";
inline constexpr std::string_view kMessageKey = "msg";

// An error reply as a value: {"cointype":"<coin>","errcode":N,"<messageKey>":"<message>"}, the
// coin member only when `coinType` is set. Rendered by the JSON writer, so any text is escaped.
struct ErrorReply {
  std::string_view coinType;  // empty: no "cointype" member
  int number = 0;
  std::string_view messageKey = kDriverMessageKey;
  std::string_view message;
};

std::string render(const ErrorReply& reply);

struct Failure {
  Failure(DriverCode c, int n, std::string_view text) : code(c), number(n), message(text) {}

  DriverCode code = DriverCode::Internal;
  int number = static_cast<int>(DriverCode::Internal);  // what the client reads for `code` from this coin
  std::string_view message;                             // the coin's text; constant for the process
  // The reply's shape: the driver's {"errcode","mesage"}, or the raw broadcast's, which names the
  // coin and uses "msg".
  std::string_view coinType;
  std::string_view messageKey = kDriverMessageKey;
  // Set by a send that certainly paid nothing (refused before the daemon, or by the daemon itself),
  // so that a request-id guard may let the same id be tried again.
  bool nothingSent = false;
  // Set by a send the daemon received without an answer that tells what it did: the coins may
  // have gone, and the request-id guard answers it as in doubt.
  bool mayHaveBeenSent = false;
  // Whole-number members the reply carries after its text (the events path's cursors).
  std::vector<std::pair<std::string_view, uint64_t>> numbers;
};

// The client's error reply for `failure`.
std::string render(const Failure& failure);

}  // namespace tmpl
