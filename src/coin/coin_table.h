// Everything in which the four coin drivers differ, as data: names, file and key names, error
// texts, every trace text and the few behaviours that are not alike. One driver implementation
// reads a coin's table and never branches on the coin's name; a fifth coin is a fifth table.
// Tables are constants defined in the coin folders and live for the whole process.
#pragma once

#include <span>
#include <string_view>

#include "coin/rpc_client.h"
#include "coin/wallet_records.h"
#include "template/driver_codes.h"
#include "template/failure.h"

namespace coin {

using tmpl::DriverCode;

// Where the daemon's RPC settings sit in the coin's TOML file and under which record name they
// are printed.
struct RpcKeys {
  std::string_view field;  // record field name when printed: "Rpc", "LiteRpc", "ZcashRpc"
  std::string_view table;  // TOML table: "rpc", "literpc", "zcashrpc"
  std::string_view user, password, host, port;
};

struct SetupTexts {
  std::string_view feeError;     // fee not a number: "inner json error:%v"
  bool hasStoreAndPubkey;        // BTC: the file also holds the `db` and `pubkey` tables
  bool pollerAsksWallet;         // false (ZEC): the poller does not ask the wallet
  std::string_view pollerBegin;  // "WalletInfo:" / "zcashgetinfo begin:"
};

struct BalanceTexts {
  std::string_view balanceError;      // ConfirmedBalance
  std::string_view unconfirmedError;  // UnconfirmedBalance
  std::string_view jsonError;         // Internal
};

struct TransferTexts {
  std::string_view amountIllegal;  // IllegalAmount
  std::string_view jsonError;      // Internal (amount does not parse; reply not writable)
  std::string_view sendError;      // SendCoins
  std::string_view txidNull;       // Internal
  std::string_view replyKey;       // "transcationids" or "transactionid"
};

struct TransInfoTexts {
  std::string_view zeroStart;   // empty: no trace line for a zero start height
  std::string_view blockCount;  // BlockCount
  std::string_view startClamp;
  std::string_view startBlock;  // BlockInfo
  std::string_view endClamp;
  std::string_view endBlock;     // BlockInfo
  std::string_view blockTime;    // BlockInfo (unused with blockinfo)
  std::string_view listing;      // TransactionInfo
  std::string_view jsonError;    // Internal
  std::string_view outgoing;     // trace for a skipped outgoing record
  std::string_view blockHeight;  // a record's height lookup failed
  bool useBlockinfo;             // ZEC: one getblock by height gives hash and time
  bool skipOutgoing;             // BTC: records with a negative amount are left out
  bool heightFailureFails;       // LTC, ZEC: a refused lookup for a named block is BlockInfo
  bool entryHasVout;             // BTC, BCC
};

struct NewAddressTexts {
  std::string_view newAddress;    // NewAddress
  std::string_view emptyAddress;  // Internal
  std::string_view dumpKey;       // PrivateKey
  std::string_view emptyKey;      // Internal
  std::string_view jsonError;     // Internal
};

struct UnspentTexts {
  bool served;                  // false (LTC, ZEC): the reply is empty, nothing is asked
  std::string_view inputError;  // ListUnspent
  std::string_view listError;   // ListUnspent
  std::string_view jsonError;   // Internal
};

struct RawTxTexts {
  // false (ZEC): the reply is empty, nothing is asked. Its failures answer in a shape of their
  // own, {"cointype":"BTC","errcode":N,"msg":"<text>"}.
  bool served;
  std::string_view emptyFallback;  // BadParameter's message when the table has no text
  std::string_view sendError;      // RawTransaction
  std::string_view jsonError;      // Internal
};

// What a coin's daemon offers payouts beyond one send at the wallet's fee.
struct PayoutTexts {
  bool perCallFeeRate;               // sendtoaddress and sendmany take a fee_rate (sat/vB)
  bool replaceByFee;                 // bumpfee, and sends marked replaceable
  std::string_view batchError;       // SendCoins of a batch: the daemon's refusal
  std::string_view feeRateRefused;   // FeeRateUnsupported
  std::string_view statusError;      // SendStatus
  std::string_view walletListError;  // an id in doubt: the wallet's transactions could not be read
  // The fee estimate: estimatesmartfee [blocks] (coin per kvB, with the blocks it answers for), or
  // the older estimatefee, per kB, with the target (zcashd) or without (Bitcoin Cash Node).
  bool smartEstimate;
  bool estimateTakesBlocks;
  std::string_view estimateError;  // FeeEstimate, EstimateBlocks
  std::string_view noEstimate;     // NoFeeEstimate: the daemon's errors
  std::string_view bumpError;      // NoReplaceByFee, NothingToBump, BumpFee
  std::string_view notReplaced;    // NotReplaced: the daemon's view
};

struct CoinTable {
  std::string_view coinType;      // "BTC", "BCC", "LTC", "ZEC": its codes' own
  std::string_view packageLabel;  // trace line label: "bitcoin package", ...
  std::string_view tomlPath;      // relative to the working directory
  RpcKeys rpc;
  const RpcProfile& rpcProfile;
  const WalletTraits& walletTraits;
  // The codes it sends, their texts (set-up builds its error table from them) and its numbering:
  // data of its own without Boost (src/<coin>/<coin>_codes.h), which the client reads as well.
  const tmpl::CoinCodes& codes;
  SetupTexts setup;
  std::string_view heightError;  // chain height: BlockCount
  BalanceTexts balance;
  TransferTexts transfer;
  TransInfoTexts transInfo;
  NewAddressTexts newAddress;
  UnspentTexts unspent;
  RawTxTexts rawTx;
  PayoutTexts payouts;
};

}  // namespace coin
