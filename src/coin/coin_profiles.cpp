#include "coin/coin_profiles.h"

namespace coin {

// Bitcoin has no replacement port: a port outside 0..65535 is kept and the call then fails to
// connect. The others fall back to 8232, whatever their own default is. constinit: drivers build
// their clients during static initialisation, so these must be ready before any dynamic init.
constinit const RpcProfile kBitcoinRpc{"bitcoinRpc", 8332, std::nullopt, "BTC"};
constinit const RpcProfile kBucashRpc{"bucashRpc", 8332, 8232, "BCC"};
constinit const RpcProfile kLiteRpc{"liteRpc", 9332, 8232, "LTC"};
constinit const RpcProfile kZcashRpc{"zcashRpc", 8232, 8232, "ZEC"};

constinit const WalletTraits kBitcoinWallet{
    .listSinceBlockWithWatchOnly = true,
    .blockHasWeight = false,
    .blockIsZcash = false,
    .txHasAbandoned = true,
    .txHasLabel = true,
    .walletInfoHasHdMasterKeyId = false,
    .replacesGoneCalls = true,
    .rpcPackageName = "bitcoinRpc",
};
constinit const WalletTraits kBucashWallet{
    .listSinceBlockWithWatchOnly = false,
    .blockHasWeight = false,
    .blockIsZcash = false,
    .txHasAbandoned = true,
    .txHasLabel = true,
    .walletInfoHasHdMasterKeyId = false,
    .replacesGoneCalls = true,
    .rpcPackageName = "bucashRpc",
};
constinit const WalletTraits kLiteWallet{
    .listSinceBlockWithWatchOnly = false,
    .blockHasWeight = true,
    .blockIsZcash = false,
    .txHasAbandoned = false,
    .txHasLabel = true,
    .walletInfoHasHdMasterKeyId = true,
    .replacesGoneCalls = true,
    .rpcPackageName = "liteRpc",
};
constinit const WalletTraits kZcashWallet{
    .listSinceBlockWithWatchOnly = false,
    .blockHasWeight = false,
    .blockIsZcash = true,
    .txHasAbandoned = false,
    .txHasLabel = false,
    .walletInfoHasHdMasterKeyId = false,
    .replacesGoneCalls = false,
    .rpcPackageName = "zcashRpc",
};

}  // namespace coin
