#include "lifecycle/send_ledger_setup.h"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/format.h"
#include "common/output_sink.h"
#include "common/stop_hooks.h"
#include "net/log_on_exception.h"

namespace service {

namespace asio = boost::asio;

namespace {

// One scan a day is plenty for records kept for days; the scan runs between requests of its
// thread, the removal on the ledger's thread.
asio::awaitable<void> purgeDaily(sends::SendLedger& ledger, mlog::Logger& log) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto removed = co_await ledger.purge(sends::unixNow());
    if (!removed)
      log.Error("request id store purge failed:%v", removed.error());
    else if (*removed)
      log.Info("request id store: %v records older than %v days removed", *removed, ledger.keepDays());
    timer.expires_after(std::chrono::hours(24));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

common::Result<std::unique_ptr<sends::SendLedger>> openSendLedger(const sendsinfo& configured,
                                                                  asio::any_io_executor purgeOn, mlog::Logger& log) {
  if (configured.DbPath.empty()) return std::unique_ptr<sends::SendLedger>();
  const int64_t keepDays = configured.KeepDays != 0 ? configured.KeepDays : kDefaultKeepDays;
  common::printLine(common::textf("request id store: %v, records kept %v days", configured.DbPath, keepDays));
  auto ledger = std::make_unique<sends::SendLedger>();
  if (auto opened = ledger->open(configured.DbPath, keepDays); !opened) {
    if (opened.error().damaged)
      return common::fail(
          kvstore::damagedRefusal("request id store " + configured.DbPath + " ([sends] DbPath)", opened.error()));
    return common::fail("request id store " + configured.DbPath + ": " + opened.error().text);
  }
  // The ledger lives until the process ends (it is never destroyed while the purge runs); the
  // orderly stop closes its store, after which a late purge or request finds it closed.
  asio::co_spawn(purgeOn, purgeDaily(*ledger, log), net::logOnException("request id store purge"));
  common::atOrderlyStop([raw = ledger.get()] { raw->close(); });
  return ledger;
}

}  // namespace service
