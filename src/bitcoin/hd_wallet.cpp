#include "bitcoin/hd_wallet.h"

#include "coin/coin_config.h"
#include "common/json.h"
#include "common/record.h"
#include "common/output_sink.h"
#include "common/stop_hooks.h"
#include "metrics/hooks.h"

namespace bitcoin {

using coin::holdsPrivateKey;
using coin::printableKey;

bool HdWallet::setup(const std::string& dbPath, const std::string& pubkeyText, const coin::TraceLog& log) {
  if (!bitcoindb.InitLeveldbstore(dbPath)) return false;
  // Closed under the lock of nextAddress, so a request still running when the stop's limit has
  // passed finds the store closed (and is refused) rather than half torn down.
  common::atOrderlyStop([this] {
    std::lock_guard guard(lock_);
    bitcoindb.close();
  });
  PubKey = pubkeyText;
  log.LOG("DEBUG", "PubKey:%v", printableKey(PubKey));
  if (holdsPrivateKey(PubKey)) {
    log.LOG("ERROR", " Pubkeystr holds an extended private key: configure the extended public key instead");
    return false;
  }
  if (auto key = hd::decodeExtendedKey(PubKey)) key_ = *key;
  return true;
}

std::optional<std::string> HdWallet::nextAddress(const coin::TraceLog& log) {
  std::lock_guard guard(lock_);
  auto stored = bitcoindb.Get(kIndexKey);
  if (!stored) {
    log.LOG("ERROR", " bitcoindb.Get erroe!");
    return std::nullopt;
  }
  uint64_t last = 0;
  if (!stored->empty()) {
    common::printLine("backuppubkeyindex stored value: " + *stored);
    auto value = common::json::parseWhole(*stored);
    common::Result<void> read = value ? common::decode(*value, last) : common::Result<void>(common::fail(value.error()));
    if (read && last > 0xFFFFFFFFu) read = common::fail("json: cannot unmarshal number into value of type uint32");
    if (!read) {
      common::printLine("Unmarshal err : " + read.error());
      return std::nullopt;
    }
  }
  if (last >= kLastPublicIndex) {
    log.LOG("ERROR", " CreateAddressFromHdWallet public key range used up, last index:%v", last);
    return std::nullopt;
  }
  uint32_t index = static_cast<uint32_t>(last + 1);
  common::Result<std::string> address = key_ ? hd::childAddress(*key_, index) : common::fail("no extended public key");
  if (!address) {
    log.LOG("ERROR", " StringAddress error!Pub:%v,index:%v", printableKey(PubKey), index);
    return std::nullopt;
  }
  // The index is on disk before the address leaves this process.
  if (auto put = bitcoindb.Put(kIndexKey, std::to_string(index)); !put) {
    log.LOG("ERROR", " bitcoindb.Put error:%v", put.error());
    return std::nullopt;
  }
  metrics::addressIndexUsed(index);
  return std::move(*address);
}

boost::asio::awaitable<std::optional<std::string>> HdWallet::create(coin::WalletApi& api, const coin::TraceLog& log) {
  if (PubKey.empty()) {
    log.LOG("ERROR", " CreateAddressFromHdWallet PubKey is null!");
    co_return std::nullopt;
  }
  std::optional<std::string> address = nextAddress(log);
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
