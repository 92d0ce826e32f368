// Typed wallet calls: one function per wallet RPC method of a coin daemon. A call checks its
// input, builds the parameter list, sends it through the coin's RpcClient, decodes the answer into
// its result record and returns a plain value, or an error text:
//   - input check failed: the check's label is printed, nothing is sent;
//   - RpcClient failed: "Call <method> fail: <error>" is printed, the client's error returned;
//   - the body does not decode: "Unmarshal err : <error>" is printed, the decoding error returned;
//   - the daemon reported an error: its message is returned, nothing printed.
// One implementation serves the four coins; what differs is in WalletTraits. Any number of calls
// may run at once.
//
// Recent daemon releases have dropped some of these methods. Where WalletTraits says so, a call whose
// method the daemon answers "method not found" (-32601) asks the successor method instead, with the
// same value and failures as the described call would give, and the wallet remembers that the old
// method is gone so that later calls go straight to the successor. Only -32601 leads there: it
// means the daemon ran nothing, so a send can never be paid twice.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "coin/rpc_client.h"
#include "coin/streamed_listings.h"
#include "coin/wallet_records.h"
#include "common/json.h"
#include "common/result.h"

namespace coin {

template <class T>
using Call = boost::asio::awaitable<common::Result<T>>;
// A call whose failure keeps the daemon's error code (0 when the daemon did not refuse: no
// exchange, or an answer that does not decode), for callers that fall back on a refusal.
template <class T>
using CodedCall = boost::asio::awaitable<std::expected<T, RpcError>>;

// A fee configured in coin per 1000 virtual bytes as the fee_rate of a send, in base units (1e-8
// coin) per virtual byte, rounded to the three decimals the daemons accept: 0.0001 -> 10.
double feeRatePerVbyte(double coinPerKvB);

class WalletApi {
 public:
  WalletApi(RpcClient& rpc, const WalletTraits& traits) : rpc_(rpc), traits_(traits) {}

  // Passes the settings unchanged to the RpcClient; always true.
  bool InitRpcConf(const std::string& rpcuser, const std::string& rpcpassword, const std::string& rpchost,
                   int64_t rpcport);

  Call<std::string> WalletNewAddr();                         // getnewaddress
  Call<std::string> WalletDumpPrivKey(std::string address);  // dumpprivkey [address]
  Call<double> WalleGetBalance(std::string account);         // getbalance ["*"]
  // getunconfirmedbalance null; once gone: getbalances -> mine.untrusted_pending
  Call<double> WalleGetUnconfirmedBalance(std::string account);
  // sendfrom ["",address,amount,minconf,label,""]; once gone: sendtoaddress [address,amount,label,""],
  // which takes no minimum confirmations (the daemon's own coin selection applies), and the fee
  // rate at the tenth place when sends carry the fee. A failure keeps the daemon's code: non-zero
  // only when the daemon answered with a refusal, which means it sent nothing; 0 when no answer
  // was read, with mayHaveRun set when the request had reached the daemon (the send may have
  // happened) and clear when it had not. A non-empty `label` (a client's request id) goes as the
  // transaction's comment, so that the wallet's listing shows which request a transaction paid.
  // A non-empty `feeRate` (sat/vB, a decimal text the front end checked) is the request's own:
  // the send goes to sendtoaddress at once with it as fee_rate, since sendfrom names none.
  CodedCall<std::string> WalletSendFromCoded(std::string fromaccount, std::string tozcashaddress, double amount,
                                             int64_t minconf, std::string label, std::string feeRate = "");
  // sendmany ["",{address:amount,…}] paying every output in one transaction, the amounts as the
  // decimal texts given (checked by the front end); with a label (a request id) also minconf 1 and
  // the label as comment; with a fee rate (the request's text, else the one sends carry) the four
  // arguments before fee_rate null. Fails as WalletSendFromCoded does, never sent twice.
  CodedCall<std::string> WalletSendMany(std::vector<std::pair<std::string, std::string>> outputs, std::string label,
                                        std::string feeRate);
  // listtransactions ["*",1000]: the wallet's latest transactions whose comment is `comment` (a
  // request id the gateway labelled its send with), each once, newest last.
  Call<std::vector<std::string>> WalletTransactionsCommented(std::string comment);
  // gettransaction [txid]: the send's confirmations, conflicts and replacement.
  Call<TransactionView> WalletGetTransaction(std::string txid);
  // estimatesmartfee [blocks] (`smart`), else estimatefee [blocks] or, without `withBlocks`,
  // estimatefee null; the older call's one number as the estimate's rate, for the blocks asked.
  Call<FeeEstimate> WalletEstimateFee(int64_t blocks, bool smart, bool withBlocks);
  // bumpfee [txid] or, with a fee rate (sat/vB, a decimal text the front end checked),
  // [txid,{"fee_rate":rate}]. Never sent twice.
  Call<BumpedFee> WalletBumpFee(std::string txid, std::string feeRate);
  // getmempoolentry [txid]: whether the daemon's mempool holds the transaction; the failure is
  // the daemon's refusal ("Transaction not in mempool") or no answer.
  Call<bool> WalletInMempool(std::string txid);
  Call<uint64_t> WalleGetBlockCount();  // getblockcount null
  // settxfee [amount]. Refused as gone (-32601) or deprecated (-32) by a daemon whose traits
  // replace gone calls: the refusal is returned as ever and sends carry `amount` from then on.
  Call<bool> WalletSetTxFee(double amount);
  // uptime: the daemon's seconds since it started, which drop when it restarts. Prints nothing on
  // a failure: the wallet poller asks once a second, and a daemon that is down is not news each
  // time. A failure keeps the daemon's code (0: no answer was read).
  CodedCall<uint64_t> DaemonUptime();
  Call<std::string> WalletGetBlockHash(uint64_t index);                           // getblockhash [index]
  Call<uint64_t> WalletGetBlockTime(std::string blockhash);                       // getblock [hash] -> Time
  Call<uint64_t> WalletGetBlockHeight(std::string blockhash);                     // getblock [hash] -> Height
  Call<std::pair<std::string, uint64_t>> WalletGetBlockinfo(std::string height);  // getblock ["<h>"] -> Hash, Time
  // listsinceblock -> Transactions, the records as decoded (the transaction query reads them),
  // only those `keep` accepts when given. The reply is decoded as it is read (streamed_listings.h):
  // every record is decoded, and only the kept ones are held.
  Call<std::vector<Listtransactions>> ListSinceBlockRecords(std::string blockhash,
                                                            std::function<bool(const Listtransactions&)> keep = {});
  Call<std::string> WalletInfo();                                    // getwalletinfo -> JSON of the record
  Call<bool> WalletImportAddress(std::string address, bool rescan);  // importaddress [addr,"",rescan]
  // The same, the daemon's refusal with its code.
  CodedCall<void> WalletImportAddressCoded(std::string address, bool rescan);
  // importdescriptors [[{"desc":descriptor,"timestamp":"now","label":""}]], `descriptor` with its
  // checksum. An answer whose one item has "success":false is a refusal carrying the item's
  // error (code and message), although the exchange itself succeeded.
  CodedCall<void> WalletImportDescriptor(std::string descriptor);
  // listunspent [1,9999999,addresses|null] -> per-address totals {"address":…,"Amount":…},
  // summed as the reply is read (streamed_listings.h)
  Call<std::vector<common::json::Value>> Listunspent(std::optional<std::vector<std::string>> address);
  Call<std::string> SendRawTransaction(std::string hexstring);  // sendrawtransaction [hex]

  // Sends are marked replaceable by a fee bump (the coin file's Replaceable), and so go to
  // sendtoaddress rather than sendfrom, which cannot mark them. Start-up only, before any send.
  void markSendsReplaceable(bool replaceable) { replaceable_ = replaceable; }

  // Sends made with sendtoaddress carry this fee (coin per 1000 vbytes; 0 or less: none, the
  // daemon estimates). Start-up only, before any send.
  void carryFeeOnSends(double coinPerKvB);
  // The fee rate per vbyte that sends carry since the daemon refused the wallet fee (0: none, the
  // daemon estimates); nothing while the daemon takes the wallet fee.
  std::optional<double> carriedFeeRate() const;

 private:
  // What the wallet has learnt of its daemon; written by any call, read by all.
  struct Learnt {
    std::atomic<bool> sendfromGone{false};
    std::atomic<bool> unconfirmedBalanceGone{false};
    std::atomic<bool> feeOnSends{false};
    std::atomic<double> feeRate{0};  // per vbyte; 0: sends name no fee rate
  };

  RpcClient& rpc_;
  const WalletTraits& traits_;
  bool replaceable_ = false;
  std::unique_ptr<Learnt> learnt_ = std::make_unique<Learnt>();
};

// The two listings' replies read from their text, with the failures (and printed lines) of the
// wallet calls: whole, as any other reply is read, or as streamed into a sink. The calls above use
// the streamed reading; the whole one is the reference it is held to in tests.
template <class T>
using ListingAnswer = std::expected<T, RpcError>;
ListingAnswer<std::vector<common::json::Value>> unspentFromWhole(std::string_view body, std::string_view walletHint);
ListingAnswer<std::vector<common::json::Value>> unspentFromStream(UnspentTotals& fed, std::string_view walletHint);
ListingAnswer<std::vector<Listtransactions>> sinceBlockFromWhole(std::string_view body, const WalletTraits& traits,
                                                                 std::string_view walletHint);
ListingAnswer<std::vector<Listtransactions>> sinceBlockFromStream(TransactionsKept& fed, const WalletTraits& traits,
                                                                  std::string_view walletHint);

// The coins' entry points: the same implementation, each bound to its coin's client and traits.
using BitCoinApi = WalletApi;
using BuCashApi = WalletApi;
using LiteApi = WalletApi;
using ZcashApi = WalletApi;

}  // namespace coin
