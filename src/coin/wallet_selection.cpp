/*
 * Turns a wallet name into a request target and picks out the daemon errors that call for one.
 */
#include "coin/wallet_selection.h"

#include "coin/rpc_error_codes.h"

namespace coin {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string walletTarget(std::string_view wallet) {
  if (wallet.empty()) return "/";
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out = "/wallet/";
  // Unsigned, so c >> 4 stays within 0 to 15 for bytes from 0x80 on; '/' (0x2F) becomes %2F.
  for (unsigned char c : wallet) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool asksForWallet(int64_t daemonCode) {
  return daemonCode == RPC_WALLET_NOT_FOUND || daemonCode == RPC_WALLET_NOT_SPECIFIED;
}

}  // namespace coin
