// The request paths whose driver answers from what the send ledger holds for a client's request
// id: the status of a send (/parvalink/sendstatus) and a fee bump by request id
// (/parvalink/bumpfee with "requestid"). The driver never reads the ledger: the front end reads
// the id's record and hands the driver a request it builds itself from the client's coin, id and
// fee rate and the record (its state, the transaction it paid, the replacement a bump recorded),
// so that no member a client writes can stand in for the ledger's. A bump's replacement is then
// kept in the record, and a repeat of the bump at the same fee rate answers it again.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "common/json.h"
#include "mlog/mlog.h"
#include "sends/send_ledger.h"
#include "tasks/taskprocess.h"
#include "template/routes.h"

namespace service {

// True for a request answered from the ledger: a status, or a bump naming a "requestid".
bool readsLedger(const tmpl::Route& route, const common::json::Value& body);

// The state a status reply names for what the ledger holds under an id: "sent" (done), "in doubt"
// (pending, or a value that is no record), "failed", "unknown" (no record).
std::string_view statusName(const std::optional<sends::RecordView>& record);

// The transaction a send's reply names ("transactionid" as a text or the first of a list, or the
// single send's "transcationids"); empty when it names none.
std::string paidTransaction(std::string_view reply);

// Serves `body` through `run` with the request built from the ledger, or answers the front end's
// refusal: no ledger configured (RequestIdsOff), a malformed id (BadRequestId), a ledger that
// failed (Internal). A bump already made at the same fee rate is answered its recorded reply
// without `run`; a bump `run` answered done is recorded.
boost::asio::awaitable<FuncResult> servedFromLedger(
    sends::SendLedger* ledger, mlog::Logger& log, const tmpl::Route& route, const common::json::Value& body,
    std::function<boost::asio::awaitable<FuncResult>(common::json::Value)> run);

}  // namespace service
