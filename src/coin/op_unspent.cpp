// Unspent listing: the confirmed unspent value per address of a list, as the wallet totals it.
// Coins whose table does not serve it answer with an empty document and ask nothing.
#include "coin/driver.h"
#include "common/json.h"
#include "common/request_body.h"

namespace coin {

boost::asio::awaitable<tmpl::Reply> CoinDriver::ListUnspent(const common::json::Value& parm) {
  const UnspentTexts& t = table_.unspent;
  if (!t.served) co_return std::string();
  // A list with an element that is neither a text nor null is refused: read as "no filter" it
  // would widen the listing to every address of the wallet.
  auto addresses = common::json::textListMember(parm, "address");
  if (!addresses) {
    log_.LOG("ERROR", t.inputError, addresses.error());
    co_return common::fail(failure(DriverCode::ListUnspent));
  }
  auto unspents = co_await api_.Listunspent(std::move(*addresses));
  if (!unspents) {
    log_.LOG("ERROR", t.listError, unspents.error());
    co_return common::fail(failure(DriverCode::ListUnspent));
  }
  auto list = common::json::Value::array();
  for (common::json::Value& u : *unspents) list.push(std::move(u));
  co_return writeListReply("unspents", std::move(list), t.jsonError);
}

}  // namespace coin
