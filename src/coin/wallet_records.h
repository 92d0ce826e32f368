// Result records of the wallet calls and the per-coin differences in their shapes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/flat_record.h"
#include "common/json.h"
#include "common/result.h"

namespace coin {

// How a coin's daemon differs in what the wallet calls send and decode.
struct WalletTraits {
  bool listSinceBlockWithWatchOnly;  // BTC: listsinceblock [hash, 1, true]; others [hash]
  bool blockHasWeight;               // LTC: Strippedsize and Weight in the block record
  bool blockIsZcash;                 // ZEC: no VersionHex/Mediantime/Chainwork, Nonce is text
  bool txHasAbandoned;               // BTC, BCC
  bool txHasLabel;                   // all but ZEC
  bool walletInfoHasHdMasterKeyId;   // LTC
  // BTC, BCC, LTC: a call the daemon answers "method not found" (-32601) is replaced by its
  // successor from then on (sendfrom by sendtoaddress, getunconfirmedbalance by getbalances), and
  // a refused settxfee makes sends carry the fee. ZEC: neither; its daemons have no such successors.
  bool replacesGoneCalls;
  std::string_view rpcPackageName;  // named in the importaddress failure line
};

struct RpcError {
  int64_t Code = 0;
  std::string Message;
  // Not the daemon's: set with Code 0 when the call reached the daemon and no answer it gave says
  // what became of it (none came whole, or it does not decode), so the daemon may have run it.
  bool mayHaveRun = false;
};

// One item of an importdescriptors answer.
struct DescriptorImported {
  bool Success = false;
  RpcError Error;
};

struct BlockInfo {
  std::string Hash;
  int64_t Confirmations = 0;  // -1: the block is not on the main chain
  uint64_t Size = 0, Strippedsize = 0, Weight = 0, Height = 0, Version = 0;
  std::string VersionHex, Merkleroot;
  std::vector<std::string> Tx;
  uint64_t Time = 0, Mediantime = 0, Nonce = 0;
  std::string NonceText;  // ZEC
  std::string Bits;
  double Difficulty = 0;
  std::string Chainwork, Previousblockhash, Nextblockhash;
};

struct Listtransactions {
  std::string Account, Address, Category;
  double Amount = 0;
  uint64_t Vout = 0;
  double Fee = 0;
  int64_t Confirmations = 0;  // negative: conflicted (double-spent or replaced), in no block
  std::string Blockhash;
  uint64_t Blockindex = 0, Blocktime = 0;
  std::string Txid;
  uint64_t Time = 0, Timereceived = 0;
  bool Abandoned = false;
  std::string Label, Comment, To;
  bool operator==(const Listtransactions&) const = default;
};

// The listsinceblock result: the transaction entries since a block and the last block. (Its
// decoding errors name it "listtransactions", the system's name for the record.)
struct TransactionsSinceBlock {
  std::vector<Listtransactions> Transactions;
  std::string Lastblock;
};

struct walletInfo {
  uint64_t Walletversion = 0;
  double Balance = 0, Unconfirmed_balance = 0, Immature_balance = 0;
  uint64_t Txcount = 0, Keypoololdest = 0, Keypoolsize = 0, Unlocked_until = 0;
  double Paytxfee = 0;
  std::string Hdmasterkeyid;  // LTC
  bool operator==(const walletInfo&) const = default;
};

// getbalances: the wallet's own coins by state (the watch-only group is not read).
struct BalanceGroup {
  double Trusted = 0, Untrusted_pending = 0, Immature = 0;
};
struct WalletBalances {
  BalanceGroup Mine;
};

// An unspent output; the listing's totals read it with its texts left in the reply (UnspentView).
template <class Text>
struct UnspentFields {
  Text Txid;
  uint64_t Vout = 0;
  Text Address, Account, ScriptPubKey;
  double Amount = 0;
  uint64_t Confirmations = 0;
  Text RedeemScript;
  bool Spendable = false, Solvable = false;
};
using UnspentInfo = UnspentFields<std::string>;
using UnspentView = UnspentFields<std::string_view>;

// gettransaction, what a send's status reads of it: confirmations (negative for a conflicted one),
// the wallet's transactions spending the same inputs, the replacement a fee bump made.
struct TransactionView {
  int64_t Confirmations = 0;
  std::vector<std::string> Walletconflicts;
  std::string Replaced_by_txid;
};

// A fee estimate: estimatesmartfee's {"feerate","blocks","errors"}, or estimatefee's one number
// (the rate; -1 or 0 when the daemon has none).
struct FeeEstimate {
  double Feerate = 0;  // coin per 1000 virtual bytes; 0 or less: no estimate
  int64_t Blocks = 0;
  std::vector<std::string> Errors;
};

// bumpfee: the replacement, the fees before and after (coin), and the wallet's warnings.
struct BumpedFee {
  std::string Txid;
  double Origfee = 0, Fee = 0;
  std::vector<std::string> Errors;
};

// The system's names for the same shapes in each coin.
using Liteblock = BlockInfo;
using zcashblock = BlockInfo;
using Zcashlisttransactions = Listtransactions;
using Litewalletinfo = walletInfo;
using LiteError = RpcError;
using zcashError = RpcError;

// Decoding and re-encoding with a coin's traits. Decoding follows the record rules (keys without
// regard to case, unknown members ignored, null leaves zero, a misfit fails the whole decode).
common::Result<void> decode(const common::json::Value& v, RpcError& out);
common::Result<void> decodeBlock(const common::json::Value& v, const WalletTraits& traits, BlockInfo& out);
// One transaction entry of listsinceblock.
common::Result<void> decodeTransaction(const common::json::Value& v, const WalletTraits& traits, Listtransactions& out);
// `v` is the array of transaction entries (null: none).
common::Result<void> decodeTransactions(const common::json::Value& v, const WalletTraits& traits,
                                        std::vector<Listtransactions>& out);
// The listsinceblock result: {"transactions":[…],"lastblock":"…"}.
common::Result<void> decodeListSinceBlock(const common::json::Value& v, const WalletTraits& traits,
                                          TransactionsSinceBlock& out);
common::Result<void> decodeWalletInfo(const common::json::Value& v, const WalletTraits& traits, walletInfo& out);
common::Result<void> decode(const common::json::Value& v, UnspentInfo& out);
common::Result<void> decode(const common::json::Value& v, BalanceGroup& out);
common::Result<void> decode(const common::json::Value& v, WalletBalances& out);
common::Result<void> decode(const common::json::Value& v, DescriptorImported& out);
common::Result<void> decode(const common::json::Value& v, TransactionView& out);
common::Result<void> decode(const common::json::Value& v, FeeEstimate& out);
common::Result<void> decode(const common::json::Value& v, BumpedFee& out);

// The listings' records read straight from their text (common/flat_record.h), by the same fields
// as decode() and decodeTransaction(): Read only where those would succeed with the same values.
common::FlatRecordReader::Outcome read(common::FlatRecordReader& r, UnspentView& out);
common::FlatRecordReader::Outcome readTransaction(common::FlatRecordReader& r, const WalletTraits& traits,
                                                  Listtransactions& out);

// JSON text of the wallet information in field order under its field names: what WalletInfo gives.
common::Result<std::string> encodeWalletInfo(const walletInfo& info, const WalletTraits& traits);

}  // namespace coin
