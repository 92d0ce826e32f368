// Start-up of the send ledger from [sends]: the store opened with the ledger's thread, and its purge
// of old records running in the background, its scan on an io thread, at once and then daily.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "common/result.h"
#include "config/config.h"
#include "mlog/mlog.h"
#include "sends/send_ledger.h"

namespace service {

inline constexpr int64_t kDefaultKeepDays = 7;

// The ledger of [sends] DbPath, or null without one (request ids are then refused). Prints
// "request id store: <dir>, records kept <n> days". Fails with a text for a store that cannot be
// opened (KeepDays is within its range, config.h); for a damaged one kvstore::damagedRefusal of
// "request id store <dir> ([sends] DbPath)". `log` must outlive the purge.
common::Result<std::unique_ptr<sends::SendLedger>> openSendLedger(const sendsinfo& configured,
                                                                  boost::asio::any_io_executor purgeOn,
                                                                  mlog::Logger& log);

}  // namespace service
