// Chain height: the daemon's block count. The reply is formatted text in its own member order.
#include "coin/driver.h"
#include "common/format.h"

namespace coin {

boost::asio::awaitable<tmpl::Reply> CoinDriver::ChainHeight(const common::json::Value&) {
  auto count = co_await api_.WalleGetBlockCount();
  if (!count) {
    log_.LOG("ERROR", table_.heightError, count.error());
    co_return common::fail(failure(DriverCode::BlockCount));
  }
  co_return common::textf("{\"errcode\":%v,\"height\":%v}", 0, *count);
}

}  // namespace coin
