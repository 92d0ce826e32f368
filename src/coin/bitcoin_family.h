// What Bitcoin and Bitcoin Cash share in their tables: the Bitcoin Cash driver answers with
// Bitcoin's words, codes and trace texts, so they are written once here and each coin's table
// takes them, changing only what differs (coin names, one message, Bitcoin's own behaviours).
#pragma once

#include <array>
#include <string_view>

#include "coin/coin_table.h"

namespace coin::bitcoinfamily {

// The error table; the raw broadcast's text differs between the two coins by a leading blank.
constexpr std::array<ErrorText, 24> errorTable(std::string_view rawTransactionText) {
  return {{
      {DriverCode::Success, "成功"},
      {DriverCode::WalletInfo, " 钱包信息查询错误"},
      {DriverCode::Internal, " 内部错误"},
      {DriverCode::TransactionInfo, " 获取交易信息出错"},
      {DriverCode::IllegalAmount, " 传入的转账金额不合法"},
      {DriverCode::SendCoins, " 发送数字币出错"},
      {DriverCode::ConfirmedBalance, " 获取已确认余额出错"},
      {DriverCode::UnconfirmedBalance, " 获取未确认的余额出错"},
      {DriverCode::NewAddress, " 获取地址出错"},
      {DriverCode::PrivateKey, " 获取私钥出错"},
      {DriverCode::BlockCount, " 获取当前区块链的高度出错"},
      {DriverCode::BlockInfo, " 获取区块链信息出错"},
      {DriverCode::ListUnspent, " 获取未使用的交易输出失败"},
      {DriverCode::RawTransaction, rawTransactionText},
      {DriverCode::BadParameter, "传入参数错误"},
      {DriverCode::FeeRateUnsupported, " 不支持按请求设定费率"},
      {DriverCode::SendStatus, " 查询发送状态出错"},
      {DriverCode::EstimateBlocks, " 确认区块数不合法"},
      {DriverCode::NoFeeEstimate, " 暂无费率估算"},
      {DriverCode::FeeEstimate, " 估算费率出错"},
      {DriverCode::NoReplaceByFee, " 不支持费用替换"},
      {DriverCode::NothingToBump, " 没有可提高费用的交易"},
      {DriverCode::BumpFee, " 提高费用出错"},
      {DriverCode::NotReplaced, " 替换交易未进入内存池"},
  }};
}

inline constexpr SetupTexts kSetup{.feeError = "inner json error:%v",
                                   .hasStoreAndPubkey = false,
                                   .pollerAsksWallet = true,
                                   .pollerBegin = "WalletInfo:"};

inline constexpr std::string_view kHeightError = "  get current block count error:%v";

inline constexpr BalanceTexts kBalance{.balanceError = " GetBalance err:%v",
                                       .unconfirmedError = " GetUnconfirmedBalance err:%s",
                                       .jsonError = " inner json error:%v"};

inline constexpr TransferTexts kTransfer{.amountIllegal = " amount illeagal",
                                         .jsonError = " inner json error:%v",
                                         .sendError = " Send coin error:%v",
                                         .txidNull = " transactionid is null error:%v",
                                         .replyKey = "transcationids"};

// Outgoing records are kept; Bitcoin's own table leaves them out.
inline constexpr TransInfoTexts kTransInfo{.zeroStart = " input para  err:%v",
                                           .blockCount = " WalleGetBlockCount  err:%v",
                                           .startClamp = " startheight:%v >  blockcount:%v",
                                           .startBlock = " WalletGetBlockHash startH:%v err:%v",
                                           .endClamp = " endheight:%v >  blockcount:%v",
                                           .endBlock = " WalletGetBlockHash endH:%v err:%v",
                                           .blockTime = " WalletGetBlockTime endH:%v err:%v",
                                           .listing = " WalleListSinceBlock err:%v",
                                           .jsonError = " inner json error:%v",
                                           .outgoing = "",
                                           .blockHeight = "WalletGetBlockHeight error:%v",
                                           .useBlockinfo = false,
                                           .skipOutgoing = false,
                                           .heightFailureFails = false,
                                           .entryHasVout = true};

inline constexpr NewAddressTexts kNewAddress{.newAddress = "  get new address error:%v",
                                             .emptyAddress = " new address is empty",
                                             .dumpKey = " dump private key error:%v",
                                             .emptyKey = " private key is empty",
                                             .jsonError = " inner json error:%v"};

inline constexpr UnspentTexts kUnspent{.served = true,
                                       .inputError = "  input parm error:%v",
                                       .listError = "  get listunspent:%v",
                                       .jsonError = " inner json error:%v"};

inline constexpr RawTxTexts kRawTx{.served = true,
                                   .emptyFallback = "hexstring is null",
                                   .sendError = " SendRawTransaction err:%s",
                                   .jsonError = "inner json error:%v"};

// Bitcoin Core names a fee rate per send and bumps fees; Bitcoin Cash Node does neither.
inline constexpr PayoutTexts kPayouts{.perCallFeeRate = true,
                                      .replaceByFee = true,
                                      .batchError = " SendMany error:%v",
                                      .feeRateRefused = " feerate refused: the daemon takes no fee rate per send",
                                      .statusError = " GetTransaction err:%v",
                                      .smartEstimate = true,
                                      .estimateTakesBlocks = true,
                                      .estimateError = " EstimateFee err:%v",
                                      .noEstimate = " no fee estimate:%v",
                                      .bumpError = " BumpFee err:%v",
                                      .notReplaced = " replacement not in the mempool:%v"};

}  // namespace coin::bitcoinfamily
