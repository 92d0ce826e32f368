#include "bitcoin/hd_wallet.h"

#include "coin/coin_config.h"
#include "common/json.h"
#include "common/output_sink.h"
#include "metrics/hooks.h"

namespace bitcoin {

using coin::holdsPrivateKey;
using coin::printableKey;

bool HdWallet::setup(const std::string& dbPath, const std::string& pubkeyText, const coin::TraceLog& log) {
  if (!index_.open(dbPath)) return false;
  PubKey = pubkeyText;
  log.LOG("DEBUG", "PubKey:%v", printableKey(PubKey));
  if (holdsPrivateKey(PubKey)) {
    log.LOG("ERROR", " Pubkeystr holds an extended private key: configure the extended public key instead");
    return false;
  }
  if (auto key = hd::decodeExtendedKey(PubKey)) index_.setKey(*key);
  return true;
}

boost::asio::awaitable<std::optional<std::string>> HdWallet::nextAddress(const coin::TraceLog& log) {
  IndexTurn turn = co_await index_.next();
  if (!turn.storedSeen.empty()) common::printLine("backuppubkeyindex stored value: " + turn.storedSeen);
  if (turn.address) {
    metrics::addressIndexUsed(turn.address->index);
    co_return std::move(turn.address->address);
  }
  const IndexRefusal& refusal = turn.address.error();
  switch (refusal.why) {
    case IndexRefusal::Why::ReadFailed: log.LOG("ERROR", " bitcoindb.Get erroe!"); break;
    case IndexRefusal::Why::Unreadable: common::printLine("Unmarshal err : " + refusal.detail); break;
    case IndexRefusal::Why::RangeUsedUp:
      log.LOG("ERROR", " CreateAddressFromHdWallet public key range used up, last index:%v", refusal.last);
      break;
    case IndexRefusal::Why::NoAddress:
      log.LOG("ERROR", " StringAddress error!Pub:%v,index:%v", printableKey(PubKey), refusal.index);
      break;
    case IndexRefusal::Why::WriteFailed: log.LOG("ERROR", " bitcoindb.Put error:%v", refusal.detail); break;
  }
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> HdWallet::create(coin::WalletApi& api, const coin::TraceLog& log) {
  if (PubKey.empty()) {
    log.LOG("ERROR", " CreateAddressFromHdWallet PubKey is null!");
    co_return std::nullopt;
  }
  std::optional<std::string> address = co_await nextAddress(log);
  if (!address) co_return std::nullopt;

  common::json::Value reply = common::json::Value::object();
  reply.set("address", *address);
  reply.set("errcode", 0);
  reply.set("privkey", "");
  auto text = common::json::write(reply);
  if (!text) {
    log.LOG("ERROR", " inner json error:%v", text.error());
    co_return std::nullopt;
  }
  auto imported = co_await import_.import(api, *address, log);
  if (!imported) {
    log.LOG("ERROR", "WalletImportAddress:%v, error:%v", *address, imported.error().Message);
    co_return std::nullopt;
  }
  co_return std::move(*text);
}

}  // namespace bitcoin
