// Bitcoin receive addresses without private keys: the next child of the configured extended public
// key (BIP32 public derivation, one level below it), the last index used kept in the address-index
// store, each new address imported into the daemon's wallet as watch-only (watch_import.h).
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bitcoin/address_index.h"
#include "bitcoin/watch_import.h"
#include "coin/trace_log.h"
#include "coin/wallet_api.h"
#include "template/template.h"

namespace bitcoin {

class HdWallet {
 public:
  // Set-up: opens the store under `dbPath` (false when it cannot be opened), keeps `pubkeyText`
  // and writes the "PubKey:%v" trace line. An extended private key, blanks around it or not, is
  // refused (false, with an ERROR trace line): this gateway never holds private keys. An empty or
  // undecodable key is accepted here; every address request is then refused.
  bool setup(const std::string& dbPath, const std::string& pubkeyText, const coin::TraceLog& log);

  // One address: the reply {"address":…,"errcode":0,"privkey":""}, or nullopt after a trace line
  // saying why (the driver answers its code 23 then). Reading, deriving and durably writing the
  // index are one request at a time on the index's own thread (address_index.h), so no index is
  // handed out twice and no io thread waits for the disk; the import runs after it, and a refused
  // import still consumes the index. Safe from any number of tasks at once.
  boost::asio::awaitable<std::optional<std::string>> create(coin::WalletApi& api, const coin::TraceLog& log);

 private:
  // The next address from the index, or nullopt after tracing why.
  boost::asio::awaitable<std::optional<std::string>> nextAddress(const coin::TraceLog& log);

  std::string PubKey;
  WatchOnlyImport import_;
  AddressIndex index_;  // last: its thread ends before the rest goes
};

}  // namespace bitcoin
