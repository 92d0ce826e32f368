// The daemons' JSON-RPC error codes that the gateway acts on, named once and as the Bitcoin
// family's daemons name them. Every coin here answers with the same numbers.
#pragma once

#include <cstdint>

namespace coin {

enum RpcErrorCode : int64_t {
  // Standard JSON-RPC 2.0: the daemon has no such method (a call a newer release removed).
  RPC_METHOD_NOT_FOUND = -32601,
  // An address, key or transaction id the daemon does not know or cannot read: what gettransaction
  // answers for a transaction its wallet does not hold.
  RPC_INVALID_ADDRESS_OR_KEY = -5,
  // A wallet refusal without a more precise code (an address the wallet already holds, for one).
  RPC_WALLET_ERROR = -4,
  // The named wallet is not loaded, or several are loaded and none was named.
  RPC_WALLET_NOT_FOUND = -18,
  RPC_WALLET_NOT_SPECIFIED = -19,
  // The daemon is still loading its chain or wallet: it did nothing with the call.
  RPC_IN_WARMUP = -28,
  // The method is there but switched off until the daemon is started with -deprecatedrpc.
  RPC_METHOD_DEPRECATED = -32,
};

}  // namespace coin
