// Importing a derived receive address into the daemon's wallet as watch-only, so that payments to
// it show in the wallet's listings. Daemons whose wallets still take single addresses get
// importaddress, as always; a daemon that says it has no such call (-32601), or that this wallet
// does not take it (-4 with the legacy-wallet texts of descriptor wallets), gets the address as an
// addr() descriptor through importdescriptors instead, and so does every later import of the
// coin: the answer does not change while the daemon runs, and asking again would cost a call per
// address. Safe from any number of tasks at once.
#pragma once

#include <atomic>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "coin/trace_log.h"
#include "coin/wallet_api.h"

namespace bitcoin {

class WatchOnlyImport {
 public:
  // Imports `address`. A refusal carries the daemon's message (and code); the switch to
  // importdescriptors writes one trace line.
  boost::asio::awaitable<std::expected<void, coin::RpcError>> import(coin::WalletApi& api, const std::string& address,
                                                                     const coin::TraceLog& log);

  // Whether importaddress is known to be unavailable, so imports go straight to importdescriptors.
  bool descriptorsOnly() const { return descriptorsOnly_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> descriptorsOnly_{false};
};

// True for a refusal of importaddress that means "not here": the method is gone (-32601), or the
// wallet is a descriptor wallet (-4 "Only legacy wallets are supported by this command", or the
// older "This type of wallet does not support this command"). Any other refusal is the import's
// own failure.
bool importAddressUnavailable(const coin::RpcError& refusal);

}  // namespace bitcoin
