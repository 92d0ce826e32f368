// How a gateway reply becomes the client's output and exit status, without I/O.
#pragma once

#include <string>
#include <string_view>

#include "cli/code_meanings.h"
#include "cli/http_post.h"
#include "common/json.h"

namespace cli {

enum Exit { kExitOk = 0, kExitRefused = 1, kExitUsage = 2, kExitUnreachable = 3, kExitInDoubt = 4 };

struct Outcome {
  int exitCode = kExitOk;
  std::string out;  // for standard output (the reply, possibly indented, with a final line feed)
  std::string err;  // for standard error; empty when all went well
};

// errcode 0 (or an empty 200 reply, which LTC/ZEC listings and ZEC broadcasts send) → exit 0;
// any other errcode, a status other than 200 or a reply that is not a JSON object with an
// "errcode" → exit 1, with a message naming the code and "msg" (or "mesage"), then a line with the
// code's English meaning for `coin` and the request's `signing` (code_meanings.h; none when the
// code has none); errcode 10 (a
// send in doubt) → exit 4, with what to do. The reply itself goes to `out` as it came.
Outcome judgeReply(const HttpReply& reply, bool pretty, std::string_view coin = {}, Signing signing = Signing::Body);

// Indented JSON (two blanks per level), members in the order they were received, numbers with
// the digits they were sent with.
std::string indentJson(const common::json::Value& value);

}  // namespace cli
