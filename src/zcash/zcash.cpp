/*
 * Supplies the data from which the shared coin driver answers for "ZEC"; there is no Zcash logic
 * here. The table joins three things: the daemon connection and wallet profiles, the reply text
 * for each error code, and the log wording and switches of each operation. It refers to the error
 * texts above it, so those must have static storage like the table itself. Operations the coin
 * does not offer are switched off by `served = false` rather than left out.
 */
#include "zcash/zcash.h"

#include "coin/coin_profiles.h"

namespace zcash {

namespace {

using coin::DriverCode;

// The same codes and texts stand in zcash_codes.h, from which the client explains them, so a
// change here belongs there too. That header's array has this very name in namespace zcash:
// including it here would make the unqualified use in kTable ambiguous. The codes of the unspent
// listing and the raw broadcast have no row, in step with the two `served = false` entries below.
constexpr coin::ErrorText kZcashErrMsg[] = {
    {DriverCode::Success, "成功"},
    {DriverCode::WalletInfo, "zcash 钱包信息查询错误"},
    {DriverCode::Internal, "zcash 内部错误"},
    {DriverCode::TransactionInfo, "zcash 获取交易信息出错"},
    {DriverCode::IllegalAmount, "zcash 传入的转账金额不合法"},
    {DriverCode::SendCoins, "zcash 发送数字币出错"},
    {DriverCode::ConfirmedBalance, "zcash 获取已确认余额出错"},
    {DriverCode::UnconfirmedBalance, "zcash 获取未确认的余额出错"},
    {DriverCode::NewAddress, "zcash 获取地址出错"},
    {DriverCode::PrivateKey, "zcash 获取私钥出错"},
    {DriverCode::BlockCount, "zcash 获取当前区块链的高度出错"},
    {DriverCode::BlockInfo, "zcash 获取区块链信息出错"},
    {DriverCode::FeeRateUnsupported, "zcash 不支持按请求设定费率"},
    {DriverCode::SendStatus, "zcash 查询发送状态出错"},
    {DriverCode::EstimateBlocks, "zcash 确认区块数不合法"},
    {DriverCode::NoFeeEstimate, "zcash 暂无费率估算"},
    {DriverCode::FeeEstimate, "zcash 估算费率出错"},
    {DriverCode::NoReplaceByFee, "zcash 不支持费用替换"},
    {DriverCode::NothingToBump, "zcash 没有可提高费用的交易"},
    {DriverCode::BumpFee, "zcash 提高费用出错"},
    {DriverCode::NotReplaced, "zcash 替换交易未进入内存池"},
};

}  // namespace

// constinit makes the compiler reject the table unless it is initialised at compile time, so a
// driver registered during static initialisation can already read it. The extern declaration in
// zcash.h gives this const object external linkage; without that include it would be private to
// this source file. Designated initialisers must follow the order in which the members are
// declared.
constinit const coin::CoinTable kTable{
    .coinType = "ZEC",
    .packageLabel = "zcash package",
    .tomlPath = "./src/zcash/zcash.toml",
    .rpc = {"ZcashRpc", "zcashrpc", "Zcashrpcuser", "Zcashrpcpassword", "Zcashhost", "Zcashport"},
    .rpcProfile = coin::kZcashRpc,
    .walletTraits = coin::kZcashWallet,
    .errors = kZcashErrMsg,
    // The Zcash poller never asks the daemon.
    .setup = {.feeError = "zcash inner json error:%v",
              .hasStoreAndPubkey = false,
              .pollerAsksWallet = false,
              .pollerBegin = "zcashgetinfo begin:"},
    .heightError = "zcash  get current block count error:%v",
    .balance = {.balanceError = "zcash GetBalance err:%v",
                .unconfirmedError = "zcash GetUnconfirmedBalance err:%s",
                .jsonError = "zcash inner json error:%v"},
    .transfer = {.amountIllegal = "zcash amount illeagal",
                 .jsonError = "zcash inner json error:%v",
                 .sendError = "zcash Send coin error:%v",
                 .txidNull = "zcash transactionid is null error:%v",
                 .replyKey = "transactionid"},
    .transInfo = {.zeroStart = "",
                  .blockCount = "zcash WalleGetBlockCount  err:%v",
                  .startClamp = "zcash startheight:%v >  blockcount:%v",
                  .startBlock = "zcash GetBlockinfo startH:%v err:%v",
                  .endClamp = "zcash endheight:%v >  blockcount:%v",
                  .endBlock = "zcash GetBlockinfo endH:%v err:%v",
                  .blockTime = "",
                  .listing = "zcash WalleListSinceBlock err:%v",
                  .jsonError = "zcash inner json error:%v",
                  .outgoing = "",
                  .blockHeight = "zcash WalletGetBlockHeight error:%v",
                  .useBlockinfo = true,
                  .skipOutgoing = false,
                  .heightFailureFails = true,
                  .entryHasVout = false},
    .newAddress = {.newAddress = "zcash  get new t-address error:%v",
                   .emptyAddress = "zcash new t-address is empty",
                   .dumpKey = "zcash dump private key error:%v",
                   .emptyKey = "zcash private key is empty",
                   .jsonError = "zcash inner json error:%v"},
    .unspent = {.served = false, .inputError = "", .listError = "", .jsonError = ""},
    .rawTx = {.served = false, .emptyFallback = "", .sendError = "", .jsonError = ""},
    .payouts = {.perCallFeeRate = false,
                .replaceByFee = false,
                .batchError = "zcash SendMany error:%v",
                .feeRateRefused = "zcash feerate refused: the daemon takes no fee rate per send",
                .statusError = "zcash GetTransaction err:%v",
                .smartEstimate = false,
                .estimateTakesBlocks = true,
                .estimateError = "zcash EstimateFee err:%v",
                .noEstimate = "zcash no fee estimate:%v",
                .bumpError = "zcash BumpFee err:%v",
                .notReplaced = "zcash replacement not in the mempool:%v"},
};

}  // namespace zcash
