/*
 * Defines the constant table from which the shared coin driver is built for this coin. It combines
 * the coin's own codes, RPC profile and wallet traits with the Bitcoin family's handlers and error
 * tables.
 */
#include "bucash/bucash.h"

#include "bucash/bucash_codes.h"
#include "coin/bitcoin_family.h"
#include "coin/coin_profiles.h"

namespace bucash {

// constinit makes the compiler reject an initialiser that would run at startup, so other static
// initialisers can read the table. The payouts are spelled out instead of copying kPayouts whole
// because four switches are set to false here, while the error entries still come from the family.
// A new payouts member therefore has to be considered here too.
constinit const coin::CoinTable kTable{
    .coinType = kCodes.coinType,
    .packageLabel = "bucash package",
    .tomlPath = "./src/bucash/bucash.toml",
    .rpc = {"Rpc", "rpc", "Rpcuser", "Rpcpassword", "Rpchost", "Rpcport"},
    .rpcProfile = coin::kBucashRpc,
    .walletTraits = coin::kBucashWallet,
    .codes = kCodes,
    .setup = coin::bitcoinfamily::kSetup,
    .heightError = coin::bitcoinfamily::kHeightError,
    .balance = coin::bitcoinfamily::kBalance,
    .transfer = coin::bitcoinfamily::kTransfer,
    .transInfo = coin::bitcoinfamily::kTransInfo,
    .newAddress = coin::bitcoinfamily::kNewAddress,
    .unspent = coin::bitcoinfamily::kUnspent,
    .rawTx = coin::bitcoinfamily::kRawTx,
    .payouts = {.perCallFeeRate = false,
                .replaceByFee = false,
                .batchError = coin::bitcoinfamily::kPayouts.batchError,
                .feeRateRefused = coin::bitcoinfamily::kPayouts.feeRateRefused,
                .statusError = coin::bitcoinfamily::kPayouts.statusError,
                .walletListError = coin::bitcoinfamily::kPayouts.walletListError,
                .smartEstimate = false,
                .estimateTakesBlocks = false,
                .estimateError = coin::bitcoinfamily::kPayouts.estimateError,
                .noEstimate = coin::bitcoinfamily::kPayouts.noEstimate,
                .bumpError = coin::bitcoinfamily::kPayouts.bumpError,
                .notReplaced = coin::bitcoinfamily::kPayouts.notReplaced},
};

}  // namespace bucash
