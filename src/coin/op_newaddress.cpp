// Address creation through the daemon's wallet: a new address and its private key, both handed to
// the client. The key reaches the reply only; no trace line carries it.
#include <optional>

#include "coin/driver.h"
#include "common/json.h"

namespace coin {

boost::asio::awaitable<tmpl::Reply> CoinDriver::CreateAddress(const common::json::Value&) {
  const NewAddressTexts& t = table_.newAddress;
  // Both answers are texts the reply carries: a failed call ends the request with its own code, an
  // empty text as an internal fault. The trace line names the line that asks.
  auto refusal = [&](const common::Result<std::string>& answer, TraceFormat callFailed, TraceFormat empty,
                     DriverCode code) -> std::optional<tmpl::Failure> {
    if (!answer) {
      log_.LOG("ERROR", callFailed, answer.error());
      return failure(code);
    }
    if (!answer->empty()) return std::nullopt;
    log_.LOG("ERROR", empty);
    return failure(DriverCode::Internal);
  };
  auto address = co_await api_.WalletNewAddr();
  if (auto refused = refusal(address, t.newAddress, t.emptyAddress, DriverCode::NewAddress))
    co_return common::fail(*refused);
  auto privkey = co_await api_.WalletDumpPrivKey(*address);
  if (auto refused = refusal(privkey, t.dumpKey, t.emptyKey, DriverCode::PrivateKey)) co_return common::fail(*refused);
  auto reply = common::json::Value::object();
  reply.set("address", *address);
  reply.set("errcode", 0);
  reply.set("privkey", *privkey);
  co_return writeReply(reply, t.jsonError, failure(DriverCode::Internal));
}

}  // namespace coin
