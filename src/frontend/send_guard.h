// The request-id guard of /parvalink/sendcoins: a send that names a "requestid" pays at most once
// for that id. Before the daemon is asked the ledger records the id pending (sends/send_ledger.h);
// a repeat of a finished send gets its first reply again, a repeat while the outcome is unknown
// gets InDoubt, and neither reaches the daemon. A request without "requestid" does not pass here.
#pragma once

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/json.h"
#include "mlog/mlog.h"
#include "sends/send_ledger.h"
#include "tasks/taskprocess.h"
#include "template/routes.h"

namespace service {

// True when the request asks for the guarantee: a send (tmpl::kSendCoins) with a "requestid"
// member of any type.
bool asksForRequestId(const tmpl::Route& route, const common::json::Value& body);

// Runs `send` under the guard for the request `body`. `ledger` null: the gateway has no ledger
// configured, so the request is refused (RequestIdsOff) and never sent.
boost::asio::awaitable<FuncResult> guardedSend(sends::SendLedger* ledger, mlog::Logger& log,
                                               const common::json::Value& body,
                                               std::function<boost::asio::awaitable<FuncResult>()> send);

}  // namespace service
