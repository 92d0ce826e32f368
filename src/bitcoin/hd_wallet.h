// Bitcoin receive addresses without private keys: the next child of the configured extended public
// key (BIP32 public derivation, one level below it), the last index used kept in the address-index
// store, each new address imported into the daemon's wallet as watch-only (watch_import.h).
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bitcoin/hd/extended_key.h"
#include "bitcoin/leveldb/leveldbstore.h"
#include "bitcoin/watch_import.h"
#include "coin/trace_log.h"
#include "coin/wallet_api.h"
#include "template/template.h"

namespace bitcoin {

inline constexpr const char* kIndexKey = "backuppubkeyindex";
// Public derivation ends here: the next index would be a hardened one.
inline constexpr uint32_t kLastPublicIndex = 0x7FFFFFFF;

class HdWallet {
 public:
  // Set-up: opens the store under `dbPath` (false when it cannot be opened), keeps `pubkeyText`
  // and writes the "PubKey:%v" trace line. An extended private key, blanks around it or not, is
  // refused (false, with an ERROR trace line): this gateway never holds private keys. An empty or
  // undecodable key is accepted here; every address request is then refused.
  bool setup(const std::string& dbPath, const std::string& pubkeyText, const coin::TraceLog& log);

  // One address: the reply {"address":…,"errcode":0,"privkey":""}, or nullopt after a trace line
  // saying why (the driver answers its code 23 then). Reading, deriving and durably writing the
  // index are one critical section, so no index is handed out twice; the import runs outside it
  // and a refused import still consumes the index. Safe from any number of tasks at once.
  boost::asio::awaitable<std::optional<std::string>> create(coin::WalletApi& api, const coin::TraceLog& log);

 private:
  // Steps under the lock: the address and its index, or nullopt after tracing why.
  std::optional<std::string> nextAddress(const coin::TraceLog& log);

  leveldbstore bitcoindb;
  std::string PubKey;
  std::optional<hd::ExtendedKey> key_;
  std::mutex lock_;
  WatchOnlyImport import_;
};

}  // namespace bitcoin
