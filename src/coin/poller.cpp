// The wallet poller: a background task per set-up driver that asks the wallet until it answers
// once. It affects no operation; its trace lines show when the daemon became reachable.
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
  // Once answered, the poller would only sleep for ever without asking again; ending the task is
  // the same to every observer and holds no timer.
  if (!table_.setup.pollerAsksWallet) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    auto info = co_await api_.WalletInfo();
    if (info) {
      log_.LOG("DEBUG", "WalletInfo resp:%v", *info);
      co_return;
    }
    log_.LOG("ERROR", "WalletInfo error:%v", info.error());
    timer.expires_after(std::chrono::seconds(1));
    // A cancelled wait (the executor shutting down) is a value here, not an exception.
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

}  // namespace coin
