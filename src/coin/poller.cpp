// The wallet poller: a background task per set-up driver. It asks the wallet until it answers
// once (its trace lines show when the daemon became reachable), and keeps the configured fee on
// the daemon's wallet for the life of the process (fee_keeping.cpp): once a second it reads the
// daemon's uptime and applies the fee again when the daemon missed it or restarted.
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "coin/driver.h"
#include "common/output_sink.h"

namespace coin {

boost::asio::awaitable<void> CoinDriver::pollWallet() {
  common::printLine(table_.setup.pollerBegin);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  bool walletAnswered = !table_.setup.pollerAsksWallet;
  DaemonWatch watch;
  bool uptimeGone = false;
  std::string lastFeeFailure;
  for (;;) {
    if (!walletAnswered) {
      auto info = co_await api_.WalletInfo();
      if (info) {
        log_.LOG("DEBUG", "WalletInfo resp:%v", *info);
        walletAnswered = true;
      } else {
        log_.LOG("ERROR", "WalletInfo error:%v", info.error());
      }
    }
    bool watching = co_await keepFee(watch, uptimeGone, lastFeeFailure);
    // With the wallet answered and no fee left to keep, the poller would only sleep for ever;
    // ending the task is the same to every observer and holds no timer.
    if (walletAnswered && !watching) co_return;
    timer.expires_after(std::chrono::seconds(1));
    // A cancelled wait (the executor shutting down) is a value here, not an exception.
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

}  // namespace coin
