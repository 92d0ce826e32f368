// The request-id guard of the sends that pay from the wallet (/parvalink/sendcoins and the batch,
// /parvalink/sendmany): a send that names a "requestid" pays at most once
// for that id. Before the daemon is asked the ledger records the id pending (sends/send_ledger.h);
// a repeat of a finished send gets its first reply again, a repeat while the outcome is unknown
// gets InDoubt, and neither reaches the daemon. A request without "requestid" does not pass here.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/json.h"
#include "mlog/mlog.h"
#include "sends/payout_request.h"
#include "sends/send_ledger.h"
#include "tasks/taskprocess.h"
#include "template/routes.h"

namespace service {

// True when the request asks for the guarantee: a send from the wallet (tmpl::paysFromWallet)
// with a "requestid" member of any type.
bool asksForRequestId(const tmpl::Route& route, const common::json::Value& body);

// What the request asks to pay, as the ledger compares it: a single send's address and amount, a
// batch's outputs in order.
sends::SendIntent intentOf(const tmpl::Route& route, const common::json::Value& body);

// The request's "requestid" for a ledger that is there, or the refusal with its log line: no
// ledger configured (RequestIdsOff), an id that is no text of 1 to 64 of the allowed characters
// (BadRequestId).
std::expected<std::string, FrontCode> requestIdOf(const sends::SendLedger* ledger, mlog::Logger& log,
                                                  const common::json::Value& body);

// A send from the wallet or a fee bump whose input cannot be paid (a batch's outputs, a fee rate) is refused
// with its code and the reason in the log, before any ledger record or daemon call; nullopt for
// a request that may go, and for every other route.
std::optional<FrontCode> refusedPayout(const tmpl::Route& route, const common::json::Value& body,
                                       const sends::PayoutLimits& limits, mlog::Logger& log);

// Runs `send` under the guard for the request `body`. `ledger` null: the gateway has no ledger
// configured, so the request is refused (RequestIdsOff) and never sent.
boost::asio::awaitable<FuncResult> guardedSend(sends::SendLedger* ledger, mlog::Logger& log, const tmpl::Route& route,
                                               const common::json::Value& body,
                                               std::function<boost::asio::awaitable<FuncResult>()> send);

}  // namespace service
