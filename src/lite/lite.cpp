/*
 * Describes the LTC driver entirely as data: one table of names, RPC settings, message texts and
 * switches, from which the shared coin driver is built. main.cpp hands kTable to
 * coin::registerTableDriver while the program's globals are being initialised, before main runs.
 * The two arrays feed the table's errors and renumbered fields, so they have to stand before it
 * and be constants themselves. There are no functions here: a change in how this coin behaves is a
 * change of a value in the table.
 */
#include "lite/lite.h"

#include "coin/coin_profiles.h"

namespace lite {

namespace {

using coin::DriverCode;

// Each text is tied to its enumerator, not to a number, so the overrides in kLiteNumbers need no
// matching change here. lite_codes.h holds the same pairs under its own types, and nothing in
// either file links the two lists: a text or code changed in one has to be changed in the other
// for them to agree.
constexpr coin::ErrorText kLiteErrMsg[] = {
    {DriverCode::Success, "成功"},
    {DriverCode::WalletInfo, "lite 钱包信息查询错误"},
    {DriverCode::Internal, "lite 内部错误"},
    {DriverCode::TransactionInfo, "lite 获取交易信息出错"},
    {DriverCode::IllegalAmount, "lite 传入的转账金额不合法"},
    {DriverCode::SendCoins, "lite 发送数字币出错"},
    {DriverCode::ConfirmedBalance, "lite 获取已确认余额出错"},
    {DriverCode::UnconfirmedBalance, "lite 获取未确认的余额出错"},
    {DriverCode::NewAddress, "lite 获取地址出错"},
    {DriverCode::PrivateKey, "lite 获取私钥出错"},
    {DriverCode::BlockCount, "lite 获取当前区块链的高度出错"},
    {DriverCode::BlockInfo, "lite 获取区块链信息出错"},
    {DriverCode::RawTransaction, "lite 发送原始交易信息出错"},
    {DriverCode::BadParameter, "lite 传入参数错误"},
    {DriverCode::FeeRateUnsupported, "lite 不支持按请求设定费率"},
    {DriverCode::SendStatus, "lite 查询发送状态出错"},
    {DriverCode::EstimateBlocks, "lite 确认区块数不合法"},
    {DriverCode::NoFeeEstimate, "lite 暂无费率估算"},
    {DriverCode::FeeEstimate, "lite 估算费率出错"},
    {DriverCode::NoReplaceByFee, "lite 不支持费用替换"},
    {DriverCode::NothingToBump, "lite 没有可提高费用的交易"},
    {DriverCode::BumpFee, "lite 提高费用出错"},
    {DriverCode::NotReplaced, "lite 替换交易未进入内存池"},
};

// Litecoin has no unspent-listing code: its raw-transaction and parameter codes are one lower.
constexpr coin::CodeNumber kLiteNumbers[] = {
    {DriverCode::RawTransaction, 33},
    {DriverCode::BadParameter, 34},
};

}  // namespace

// constinit makes the compiler reject an initialiser that would have to run at start-up. That
// matters because kDriversRegistered in main.cpp uses this table from another file's initialiser,
// and the order between files isn't fixed; a constant-initialised table is complete either way.
// The designated initialisers must follow the order in which the structs declare their members.
// Where a message has two placeholders, its wording fixes the order of the values: startClamp
// names the start height, then the block count. unspent is switched off, so its texts are empty.
constinit const coin::CoinTable kTable{
    .coinType = "LTC",
    .packageLabel = "lite package",
    .tomlPath = "./src/lite/lite.toml",
    .rpc = {"LiteRpc", "literpc", "Literpcuser", "Literpcpassword", "Litehost", "Liteport"},
    .rpcProfile = coin::kLiteRpc,
    .walletTraits = coin::kLiteWallet,
    .errors = kLiteErrMsg,
    .renumbered = kLiteNumbers,
    .setup = {.feeError = "lite inner json error:%v",
              .hasStoreAndPubkey = false,
              .pollerAsksWallet = true,
              .pollerBegin = "WalletInfo:"},
    .heightError = "lite  get current block count error:%v",
    .balance = {.balanceError = "lite GetBalance err:%v",
                .unconfirmedError = "lite GetUnconfirmedBalance err:%s",
                .jsonError = "lite inner json error:%v"},
    .transfer = {.amountIllegal = "lite amount illeagal",
                 .jsonError = "lite inner json error:%v",
                 .sendError = "lite Send coin error:%v",
                 .txidNull = "lite transactionid is null error:%v",
                 .replyKey = "transactionid"},
    .transInfo = {.zeroStart = "lite input para  err:%v",
                  .blockCount = "lite WalleGetBlockCount  err:%v",
                  .startClamp = "lite startheight:%v >  blockcount:%v",
                  .startBlock = "lite WalletGetBlockHash startH:%v err:%v",
                  .endClamp = "lite endheight:%v >  blockcount:%v",
                  .endBlock = "lite WalletGetBlockHash endH:%v err:%v",
                  .blockTime = "lite WalletGetBlockTime endH:%v err:%v",
                  .listing = "lite WalleListSinceBlock err:%v",
                  .jsonError = "lite inner json error:%v",
                  .outgoing = "",
                  .blockHeight = "WalletGetBlockHeight error:%v",
                  .useBlockinfo = false,
                  .skipOutgoing = false,
                  .heightFailureFails = true,
                  .entryHasVout = false},
    .newAddress = {.newAddress = "lite  get new address error:%v",
                   .emptyAddress = "lite new address is empty",
                   .dumpKey = "lite dump private key error:%v",
                   .emptyKey = "lite private key is empty",
                   .jsonError = "lite inner json error:%v"},
    .unspent = {.served = false, .inputError = "", .listError = "", .jsonError = ""},
    .rawTx = {.served = true,
              .emptyFallback = "hexstring is null",
              .sendError = " SendRawTransaction err:%s",
              .jsonError = "inner json error:%v"},
    .payouts = {.perCallFeeRate = true,
                .replaceByFee = true,
                .batchError = "lite SendMany error:%v",
                .feeRateRefused = "lite feerate refused: the daemon takes no fee rate per send",
                .statusError = "lite GetTransaction err:%v",
                .smartEstimate = true,
                .estimateTakesBlocks = true,
                .estimateError = "lite EstimateFee err:%v",
                .noEstimate = "lite no fee estimate:%v",
                .bumpError = "lite BumpFee err:%v",
                .notReplaced = "lite replacement not in the mempool:%v"},
};

}  // namespace lite
