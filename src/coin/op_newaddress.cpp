// Address creation through the daemon's wallet: a new address and its private key, both handed to
// the client. The key reaches the reply only; no trace line carries it.
#include "coin/driver.h"
#include "common/json.h"

namespace coin {

boost::asio::awaitable<tmpl::Reply> CoinDriver::CreateAddress(const common::json::Value&) {
  const NewAddressTexts& t = table_.newAddress;
  auto address = co_await api_.WalletNewAddr();
  if (!address) {
    log_.LOG("ERROR", t.newAddress, address.error());
    co_return common::fail(failure(DriverCode::NewAddress));
  }
  if (address->empty()) {
    log_.LOG("ERROR", t.emptyAddress);
    co_return common::fail(failure(DriverCode::Internal));
  }
  auto privkey = co_await api_.WalletDumpPrivKey(*address);
  if (!privkey) {
    log_.LOG("ERROR", t.dumpKey, privkey.error());
    co_return common::fail(failure(DriverCode::PrivateKey));
  }
  if (privkey->empty()) {
    log_.LOG("ERROR", t.emptyKey);
    co_return common::fail(failure(DriverCode::Internal));
  }
  auto reply = common::json::Value::object();
  reply.set("address", *address);
  reply.set("errcode", 0);
  reply.set("privkey", *privkey);
  co_return writeReply(reply, t.jsonError, failure(DriverCode::Internal));
}

}  // namespace coin
