// What Bitcoin and Bitcoin Cash share in their tables: the Bitcoin Cash driver answers with
// Bitcoin's words, codes and trace texts, so they are written once here (the reply texts in
// bitcoin_family_codes.h) and each coin's table takes them, changing only what differs (coin
// names, one message, Bitcoin's own behaviours).
#pragma once

#include <string_view>

#include "coin/coin_table.h"

namespace coin::bitcoinfamily {

// Holds constant trace texts and behaviour switches, grouped by operation, for coin tables to take
// whole or copy and alter. The %v and %s marks are filled in order, so a changed text must keep
// their number and order: heights 120 and 100 turn startClamp into " startheight:120 >
// blockcount:100". Blanks and spelling are part of the output. Two switches also steer
// loadCoinConfig: without hasStoreAndPubkey it leaves the [db] and [pubkey] tables unread, and
// without replaceByFee it refuses Replaceable = true.
inline constexpr SetupTexts kSetup{.feeError = "inner json error:%v",
                                   .hasStoreAndPubkey = false,
                                   .pollerAsksWallet = true,
                                   .pollerBegin = "WalletInfo:"};

// Stands alone rather than in a group of texts. It begins with two blanks, where most texts here
// have one, and takes one argument.
inline constexpr std::string_view kHeightError = "  get current block count error:%v";

// The unconfirmed text takes its argument as %s and the other two as %v, so the three are not
// interchangeable for an argument that is not a text.
inline constexpr BalanceTexts kBalance{.balanceError = " GetBalance err:%v",
                                       .unconfirmedError = " GetUnconfirmedBalance err:%s",
                                       .jsonError = " inner json error:%v"};

// amountIllegal has no mark and is complete as it stands; the other three trace texts each take
// one argument. replyKey is a key, not a message, and its exact spelling is what a reader of the
// reply has to look up.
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

// The texts for an empty address or key take no argument, unlike the three with an error to quote.
// Only newAddress begins with two blanks.
inline constexpr NewAddressTexts kNewAddress{.newAddress = "  get new address error:%v",
                                             .emptyAddress = " new address is empty",
                                             .dumpKey = " dump private key error:%v",
                                             .emptyKey = " private key is empty",
                                             .jsonError = " inner json error:%v"};

// jsonError begins with one blank and the two texts before it with two, so a shared prefix cannot
// be factored out.
inline constexpr UnspentTexts kUnspent{.served = true,
                                       .inputError = "  input parm error:%v",
                                       .listError = "  get listunspent:%v",
                                       .jsonError = " inner json error:%v"};

// jsonError has no leading blank here, unlike the member of that name in the balance, transfer,
// address and unspent groups, so one shared constant would change the output. emptyFallback is a
// finished text without a mark.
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
                                      .walletListError = " ListTransactions err:%v",
                                      .smartEstimate = true,
                                      .estimateTakesBlocks = true,
                                      .estimateError = " EstimateFee err:%v",
                                      .noEstimate = " no fee estimate:%v",
                                      .bumpError = " BumpFee err:%v",
                                      .notReplaced = " replacement not in the mempool:%v"};

}  // namespace coin::bitcoinfamily
