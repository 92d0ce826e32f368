// The request paths whose driver answers from what the send ledger holds for a client's request
// id: the status of a send (/parvalink/sendstatus). The driver never reads the ledger: the front
// end reads the id's record and hands the driver a request it builds itself from the client's
// coin and id and the record (its state, the transaction it paid, a recorded replacement), so
// that no member a client writes can stand in for the ledger's.
#pragma once

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "common/json.h"
#include "mlog/mlog.h"
#include "sends/send_ledger.h"
#include "service/taskprocess.h"
#include "template/routes.h"

namespace service {

// True for a route answered from the ledger.
bool readsLedger(const tmpl::Route& route);

// The state a status reply names for what the ledger holds under an id: "sent" (done), "in doubt"
// (pending, or a value that is no record), "failed", "unknown" (no record).
std::string_view statusName(const std::optional<sends::RecordView>& record);

// The transaction a send's reply names ("transactionid" as a text or the first of a list, or the
// single send's "transcationids"); empty when it names none.
std::string paidTransaction(std::string_view reply);

// The request the driver is handed for `body`, or the front end's refusal: no ledger configured
// (RequestIdsOff), a malformed id (BadRequestId), a ledger that failed (Internal).
boost::asio::awaitable<std::expected<common::json::Value, FuncResult>> withLedgerRecord(
    sends::SendLedger* ledger, mlog::Logger& log, const tmpl::Route& route, const common::json::Value& body);

}  // namespace service
