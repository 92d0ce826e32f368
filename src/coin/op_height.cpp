// Chain height: the daemon's block count. The reply is formatted text in its own member order.
#include "coin/driver.h"
#include "common/format.h"
#include "metrics/hooks.h"

namespace coin {

boost::asio::awaitable<tmpl::Reply> CoinDriver::ChainHeight(const common::json::Value&) {
  auto count = co_await api_.WalleGetBlockCount();
  if (!count) {
    log_.LOG("ERROR", table_.heightError, count.error());
    co_return common::fail(failure(DriverCode::BlockCount));
  }
  metrics::chainHeightRead(table_.coinType, static_cast<int64_t>(*count));
  co_return common::textf("{\"errcode\":%v,\"height\":%v}", 0, *count);
}

}  // namespace coin
