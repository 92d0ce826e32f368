// The front end: every HTTP request of the service passes here. It parses the body, checks the
// signature, looks up the path's route and the coin type's driver once, and hands the request to
// the task queues; whatever fails is answered with a front-end error reply. No socket I/O happens
// here.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mlog/mlog.h"
#include "sends/payout_request.h"
#include "sends/send_ledger.h"
#include "signing/auth_headers.h"
#include "signing/hmac_auth.h"
#include "tasks/taskprocess.h"

namespace service {

struct FrontEnd {
  std::string signSecret;
  mlog::Logger* log;
  TaskQueues* queues;
  std::chrono::nanoseconds wait = kDealRequestTimeout;
  sends::SendLedger* ledger = nullptr;  // request ids of sends; null when [sends] DbPath is not set
  HmacAuth* hmac = nullptr;             // the keyed signature's check; null without [auth]
  sends::PayoutLimits payouts = {};     // the bounds of a send's outputs and fee rate ([sends])
  bool servesEvents = false;            // /parvalink/events is served (with [events]); else unknown
};

struct HttpAnswer {
  int status = 200;
  std::string body;
  bool clientGone = false;  // the client went away while it waited: nothing to write
};

// The text of the "read body:" debug line, so that a large body cannot flood the log: the masked
// body whole when it is at most kLoggedBodyBytes long; otherwise its first kLoggedBodyBytes, cut
// back to the start of a UTF-8 character, then "… (N bytes)" with N the size of the body as
// received. The body is masked before it is cut, so a signature across the cut never shows.
inline constexpr size_t kLoggedBodyBytes = 4096;
std::string loggedBody(std::string masked, size_t bodySize);

// Handles one request. `path` is the percent-decoded path without the query. `readError` is set
// when the body could not be read (the body is then ignored). `headers` are the keyed signature's,
// looked at only when [auth] asks for them. `departure`, when given, watches the client's
// connection while the request waits for its worker (TaskQueues::commonFunc).
boost::asio::awaitable<HttpAnswer> commonHandler(const FrontEnd& fe, std::string path, std::string body,
                                                 std::string readError = {}, AuthHeaders headers = {},
                                                 net::DepartureWatch* departure = nullptr);

}  // namespace service
