/*
 * Imports an address as watch-only, trying the daemon's single-address call first and falling back
 * to an addr() descriptor. A refusal that importAddressUnavailable recognises sets a shared atomic
 * flag, after which imports skip the first call.
 */
#include "bitcoin/watch_import.h"

#include <array>
#include <string_view>

#include "bitcoin/hd/descriptor_checksum.h"
#include "coin/rpc_error_codes.h"

namespace bitcoin {

namespace {

// Compared with the daemon's message in full, so a text that differs by one character counts as an
// ordinary failure.
constexpr std::array<std::string_view, 2> kLegacyOnlyTexts = {"Only legacy wallets are supported by this command",
                                                              "This type of wallet does not support this command"};

}  // namespace

bool importAddressUnavailable(const coin::RpcError& refusal) {
  if (refusal.Code == coin::RPC_METHOD_NOT_FOUND) return true;
  // The wallet error code alone does not settle it, so the message decides.
  if (refusal.Code != coin::RPC_WALLET_ERROR) return false;
  for (std::string_view text : kLegacyOnlyTexts)
    if (refusal.Message == text) return true;
  return false;
}

boost::asio::awaitable<std::expected<void, coin::RpcError>> WatchOnlyImport::import(coin::WalletApi& api,
                                                                                    const std::string& address,
                                                                                    const coin::TraceLog& log) {
  if (!descriptorsOnly()) {
    auto imported = co_await api.WalletImportAddressCoded(address, false);
    // Success and ordinary failures both end here; only "unavailable" falls through to the
    // descriptor.
    if (imported || !importAddressUnavailable(imported.error())) co_return imported;
    // Several imports may learn this at once; each writes the line, none asks twice afterwards.
    if (!descriptorsOnly_.exchange(true))
      log.LOG("INFO", "importaddress unavailable (%v): watch-only addresses are imported with importdescriptors",
              imported.error().Message);
  }
  auto descriptor = hd::withDescriptorChecksum("addr(" + address + ")");
  // Code 0 marks a failure from building the descriptor, before any descriptor call to the daemon.
  if (!descriptor) co_return std::unexpected(coin::RpcError{.Code = 0, .Message = descriptor.error()});
  co_return co_await api.WalletImportDescriptor(std::move(*descriptor));
}

}  // namespace bitcoin
