#include "coin/wallet_api.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <expected>
#include <functional>
#include <map>
#include <type_traits>

#include "coin/rpc_error_codes.h"
#include "coin/wallet_selection.h"
#include "common/format.h"
#include "common/output_sink.h"
#include "common/record.h"

namespace coin {

using common::Result;
using common::json::Value;

namespace {

// An input check: prints its label, fails with its text, sends nothing.
std::unexpected<std::string> refuse(std::string_view label, std::string text) {
  common::printLine(label);
  return common::fail(std::move(text));
}

template <class... A>
Value params(A&&... items) {
  Value a = Value::array();
  (a.push(Value(std::forward<A>(items))), ...);
  return a;
}

// Decodes the result member into T; null and absent leave T's zero value.
template <class T>
using ResultDecoder = std::function<Result<void>(const Value&, T&)>;

template <class T>
ResultDecoder<T> plain() {
  return [](const Value& v, T& out) { return common::decode(v, out); };
}

// How a call failed: the daemon's error code and message, or code 0 when no answer of the daemon
// was read (no connection, a broken exchange, a body that does not decode), with whether the
// daemon may have run the call all the same.
template <class T>
using Coded = std::expected<T, RpcError>;

template <class T>
Result<T> withoutCode(Coded<T>&& r) {
  if (r) return Result<T>(std::in_place, std::move(*r));
  return common::fail(std::move(r.error().Message));
}

// Steps after the exchange: the body is one JSON document {result, error{code,message}, id};
// a misfit anywhere fails the decode ("Unmarshal err :" line, code 0), then a daemon's non-empty
// error message wins over whatever result came with it, its code kept. A refusal that asks for
// the wallet to be named carries `walletHint` after its message.
//
// `doc` is the body as read: parseWhole's outcome, or a streamed listing's reply with the list left
// out (the list's own failures then come through `decodeResult`).
template <class T>
Coded<T> unpackDoc(const Result<Value>& doc, const ResultDecoder<T>& decodeResult, std::string_view walletHint) {
  auto unmarshalErr = [](const std::string& e) {
    common::printLine("Unmarshal err : " + e);
    return std::unexpected(RpcError{.Code = 0, .Message = e});
  };
  if (!doc) return unmarshalErr(doc.error());

  RpcError error;
  std::string id;
  T value{};
  Result<void> resultDecoded;
  if (const Value* r = doc->isObject() ? doc->findCaseless("result") : nullptr; r && !r->isNull())
    resultDecoded = decodeResult(*r, value);
  auto envelope = common::RecordReader(*doc, "RpcResult").field("error", error).field("id", id).done();
  if (!envelope) return unmarshalErr(envelope.error());
  if (!resultDecoded) return unmarshalErr(resultDecoded.error());

  if (!error.Message.empty()) {
    if (asksForWallet(error.Code) && !walletHint.empty()) error.Message += " " + std::string(walletHint);
    return std::unexpected(std::move(error));
  }
  return value;
}

template <class T>
Coded<T> unpack(const std::string& body, const ResultDecoder<T>& decodeResult, std::string_view walletHint) {
  return unpackDoc(common::json::parseWhole(body), decodeResult, walletHint);
}

// The wallet call's reply, awaited: print the common failure line, decode; the daemon's error code
// kept, or left out when the answer is plain (Answer = Result<T>), in the same frame.
template <class T, class Answer>
boost::asio::awaitable<Answer> decodedReply(RpcClient& rpc, std::string method, boost::asio::awaitable<CallReply> call,
                                            ResultDecoder<T> decodeResult) {
  auto body = co_await std::move(call);
  Coded<T> coded = std::unexpected(RpcError{});
  if (body) {
    coded = unpack<T>(body->body, decodeResult, rpc.walletHint());
    // An answer that cannot be used says nothing of what the daemon did, unless its status did.
    if (!coded && coded.error().Code == 0) coded.error().mayHaveRun = body->mayHaveRun;
  } else {
    common::printLine(common::textf("Call %s fail: %v", method, body.error().text));
    coded = std::unexpected(
        RpcError{.Code = 0, .Message = std::move(body.error().text), .mayHaveRun = body.error().mayHaveRun});
  }
  if constexpr (std::is_same_v<Answer, Coded<T>>)
    co_return coded;
  else
    co_return withoutCode(std::move(coded));
}

// One wallet call: send, print the common failure line, decode. Not a coroutine: the call's
// arguments go into its request now, and none of them waits with it.
template <class T, class Answer = Coded<T>>
boost::asio::awaitable<Answer> exchangeCoded(RpcClient& rpc, std::string method, std::optional<Value> args,
                                             ResultDecoder<T> decodeResult) {
  boost::asio::awaitable<CallReply> call = rpc.RunCallReporting(method, std::move(args));
  return decodedReply<T, Answer>(rpc, std::move(method), std::move(call), std::move(decodeResult));
}

// A result that is a list of records, each decoded by `decode`; `goType` names the list in the
// error for a result that is no list.
template <class T>
ResultDecoder<std::vector<T>> listOf(std::string_view field, std::string_view goType) {
  return [field, goType](const Value& v, std::vector<T>& out) {
    if (!v.isArray())
      return Result<void>(common::fail(common::textf("json: cannot unmarshal %s into field %s of type %s",
                                                     common::kindName(v.kind()), field, goType)));
    for (const Value& item : v.items()) {
      out.emplace_back();
      if (auto r = decode(item, out.back()); !r) return r;
    }
    return Result<void>{};
  };
}

// Not a coroutine: a frame fewer for every call that waits on its daemon.
template <class T>
Call<T> exchange(RpcClient& rpc, std::string method, std::optional<Value> args, ResultDecoder<T> decodeResult) {
  return exchangeCoded<T, Result<T>>(rpc, std::move(method), std::move(args), std::move(decodeResult));
}

// The described call while the daemon has it. When the daemon answers it "method not found" (and
// only then: the daemon ran nothing), `successor` answers instead, now and, through `gone`, for
// every later call of the coin.
// The answer takes the successor's shape: plain (Result<T>), or coded (Coded<T>) for a caller that
// needs to tell a daemon's refusal from a call that got no answer.
template <class T, class Answer = Result<T>>
boost::asio::awaitable<Answer> describedOrSuccessor(
    bool replaces, std::atomic<bool>& gone, RpcClient& rpc, std::string method, std::optional<Value> args,
    ResultDecoder<T> decodeResult, std::type_identity_t<std::function<boost::asio::awaitable<Answer>()>> successor) {
  if (!replaces || !gone.load(std::memory_order_relaxed)) {
    auto described = co_await exchangeCoded<T>(rpc, std::move(method), std::move(args), std::move(decodeResult));
    if (described || !replaces || described.error().Code != RPC_METHOD_NOT_FOUND) {
      if constexpr (std::is_same_v<Answer, Coded<T>>)
        co_return described;
      else
        co_return withoutCode(std::move(described));
    }
    gone.store(true, std::memory_order_relaxed);
  }
  auto answer = co_await successor();
  co_return answer;
}

// settxfee refused as removed, or as deprecated and off (Bitcoin Core 30 without
// -deprecatedrpc=settxfee).
bool walletFeeRefused(const RpcError& r) {
  return r.Code == RPC_METHOD_NOT_FOUND ||
         (r.Code == RPC_METHOD_DEPRECATED && r.Message.starts_with("settxfee is deprecated"));
}

// sendtoaddress "address" amount "comment" "comment_to" subtractfeefromamount replaceable
// conf_target "estimate_mode" avoid_reuse fee_rate: the arguments between the comments and the
// fee rate keep the daemon's defaults (null), except that the fee is never taken from the amount
// and a replaceable send says so. A send that names neither ends at the comments, as ever.
Value sendToAddressParams(const std::string& address, double amount, const std::string& label,
                          std::optional<Value> feeRate, bool replaceable) {
  Value a = params(address, amount, label, "");
  if (!feeRate && !replaceable) return a;
  a.push(false);
  a.push(replaceable ? Value(true) : Value());
  if (feeRate) {
    for (int i = 0; i < 3; ++i) a.push(Value());
    a.push(std::move(*feeRate));
  }
  return a;
}

// The fee rate a send names: the request's own (its text as the number, exactly as the client
// wrote it), else the one sends carry since the daemon refused the wallet fee; none (the daemon's
// wallet fee or estimate) when neither is set.
std::optional<Value> sendFeeRate(const std::string& requested, double carried) {
  if (!requested.empty()) return Value::numberText(requested);
  if (carried > 0) return Value(carried);
  return std::nullopt;
}

// sendmany "" {"address":amount,…} minconf "comment" subtractfeefrom replaceable conf_target
// "estimate_mode" fee_rate: the amounts as the texts the client wrote; the minimum confirmations
// and comment only with a label or what follows them, the arguments between the comment and the
// fee rate the daemon's defaults (null, so that the fee never comes out of an output) but for a
// replaceable send's mark.
Value sendManyParams(const std::vector<std::pair<std::string, std::string>>& outputs, const std::string& label,
                     std::optional<Value> feeRate, bool replaceable) {
  Value amounts = Value::object();
  for (const auto& [address, amount] : outputs) amounts.set(address, Value::numberText(amount));
  Value a = params("", std::move(amounts));
  if (label.empty() && !feeRate && !replaceable) return a;
  a.push(1);
  a.push(label);
  if (!feeRate && !replaceable) return a;
  a.push(Value());
  a.push(replaceable ? Value(true) : Value());
  if (feeRate) {
    for (int i = 0; i < 2; ++i) a.push(Value());
    a.push(std::move(*feeRate));
  }
  return a;
}

ResultDecoder<BlockInfo> block(const WalletTraits& traits) {
  return [&traits](const Value& v, BlockInfo& out) { return decodeBlock(v, traits, out); };
}

// The total rounded to eight places, as "%.8f" prints it, read back.
double roundTo8(double total) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.8f", total);
  double out = 0;
  std::from_chars(buf, buf + n, out);
  return out;
}

// The per-address totals as the unspent operation answers them: {"address":…,"Amount":…}, the
// amount rounded to eight places.
std::vector<Value> totalsAnswer(const std::vector<std::pair<std::string, double>>& totals) {
  std::vector<Value> out;
  out.reserve(totals.size());
  for (const auto& [address, amount] : totals) {
    Value o = Value::object();
    o.set("address", address);
    o.set("Amount", roundTo8(amount));
    out.push_back(std::move(o));
  }
  return out;
}

// Streamed listings: the reply with its list left out is unpacked as any reply, its result by the
// whole reply's decoder (which sees an empty list where the list stood), then the list's own
// first failure.
template <class Sink>
ResultDecoder<bool> streamedList(Sink& sink, ResultDecoder<bool> head) {
  return [&sink, head = std::move(head)](const Value& v, bool& out) {
    if (auto r = head(v, out); !r) return r;
    return sink.listError();
  };
}

const auto kUnspentList = listOf<UnspentInfo>("RpcUnspentResult.result", "[]UnspentInfo");

Coded<bool> unpackUnspent(UnspentTotals& sink, std::string_view walletHint) {
  auto head = [](const Value& v, bool&) {
    std::vector<UnspentInfo> none;
    return kUnspentList(v, none);
  };
  return unpackDoc<bool>(sink.finish(), streamedList(sink, head), walletHint);
}

Coded<bool> unpackSinceBlock(TransactionsKept& sink, const WalletTraits& traits, std::string_view walletHint) {
  auto head = [&traits](const Value& v, bool&) {
    TransactionsSinceBlock none;
    return decodeListSinceBlock(v, traits, none);
  };
  return unpackDoc<bool>(sink.finish(), streamedList(sink, head), walletHint);
}

// A listing call whose whole answer is decoded by `sink` as it is read; an answer of another
// status comes whole and goes to the sink at once. Failures print and read as any call's.
template <class Sink, class Unpack>
Call<bool> streamedExchange(RpcClient& rpc, std::string method, Value args, Sink& sink, Unpack unpackSink) {
  auto body = co_await rpc.RunCallStreaming(method, std::move(args), sink);
  if (!body) {
    common::printLine(common::textf("Call %s fail: %v", method, body.error().text));
    co_return common::fail(std::move(body.error().text));
  }
  if (!body->body.empty()) sink.take(body->body);
  co_return withoutCode(unpackSink(sink));
}

}  // namespace

double feeRatePerVbyte(double coinPerKvB) {
  // Base units per 1000 vbytes, whole as the daemons keep them, then per vbyte.
  return std::round(coinPerKvB * 1e8) / 1000;
}

void WalletApi::carryFeeOnSends(double coinPerKvB) {
  learnt_->feeRate.store(std::isfinite(coinPerKvB) && coinPerKvB > 0 ? feeRatePerVbyte(coinPerKvB) : 0,
                         std::memory_order_relaxed);
  learnt_->feeOnSends.store(true, std::memory_order_relaxed);
}

std::optional<double> WalletApi::carriedFeeRate() const {
  if (!learnt_->feeOnSends.load(std::memory_order_relaxed)) return std::nullopt;
  return learnt_->feeRate.load(std::memory_order_relaxed);
}

bool WalletApi::InitRpcConf(const std::string& rpcuser, const std::string& rpcpassword, const std::string& rpchost,
                            int64_t rpcport) {
  rpc_.InitRpcConfig(rpcuser, rpcpassword, rpchost, rpcport);
  return true;
}

Call<std::string> WalletApi::WalletNewAddr() {
  return exchange<std::string>(rpc_, "getnewaddress", std::nullopt, plain<std::string>());
}

Call<std::string> WalletApi::WalletDumpPrivKey(std::string address) {
  if (address.empty()) co_return refuse("input address err:", "input address error:");
  co_return co_await exchange<std::string>(rpc_, "dumpprivkey", params(address), plain<std::string>());
}

// The described call takes an account and ignores it: the wallet is always asked for "*".
Call<double> WalletApi::WalleGetBalance([[maybe_unused]] std::string account) {
  return exchange<double>(rpc_, "getbalance", params("*"), plain<double>());
}

// The described call takes an account and ignores it: neither method takes one.
Call<double> WalletApi::WalleGetUnconfirmedBalance([[maybe_unused]] std::string account) {
  // getunconfirmedbalance is getbalances' mine.untrusted_pending under its old name.
  auto untrustedPending = [this]() -> Call<double> {
    auto balances = co_await exchange<WalletBalances>(
        rpc_, "getbalances", std::nullopt, [](const Value& v, WalletBalances& out) { return decode(v, out); });
    if (!balances) co_return common::fail(balances.error());
    co_return balances->Mine.Untrusted_pending;
  };
  co_return co_await describedOrSuccessor<double>(traits_.replacesGoneCalls, learnt_->unconfirmedBalanceGone, rpc_,
                                                  "getunconfirmedbalance", std::nullopt, plain<double>(),
                                                  untrustedPending);
}

CodedCall<std::string> WalletApi::WalletSendFromCoded(std::string fromaccount, std::string tozcashaddress,
                                                      double amount, int64_t minconf, std::string label,
                                                      std::string feeRate) {
  if (tozcashaddress.empty()) {
    common::printLine("input tozcashaddress err:");
    co_return std::unexpected(RpcError{.Code = 0, .Message = "input tozcashaddress err"});
  }
  auto sendToAddress = [this, tozcashaddress, amount, label, feeRate] {
    return exchangeCoded<std::string>(
        rpc_, "sendtoaddress",
        sendToAddressParams(tozcashaddress, amount, label,
                            sendFeeRate(feeRate, learnt_->feeRate.load(std::memory_order_relaxed)), replaceable_),
        plain<std::string>());
  };
  // sendfrom names no fee rate and cannot mark a send replaceable: such a send goes to
  // sendtoaddress at once.
  if (!feeRate.empty() || replaceable_) co_return co_await sendToAddress();
  co_return co_await describedOrSuccessor<std::string, Coded<std::string>>(
      traits_.replacesGoneCalls, learnt_->sendfromGone, rpc_, "sendfrom",
      params(fromaccount, tozcashaddress, amount, minconf, label, ""), plain<std::string>(), sendToAddress);
}

CodedCall<std::string> WalletApi::WalletSendMany(std::vector<std::pair<std::string, std::string>> outputs,
                                                 std::string label, std::string feeRate) {
  return exchangeCoded<std::string>(
      rpc_, "sendmany",
      sendManyParams(outputs, label, sendFeeRate(feeRate, learnt_->feeRate.load(std::memory_order_relaxed)),
                     replaceable_),
      plain<std::string>());
}

Call<std::vector<std::string>> WalletApi::WalletTransactionsCommented(std::string comment) {
  if (comment.empty()) co_return refuse("input comment err:", "input comment err");
  const WalletTraits& traits = traits_;
  auto listed = co_await exchange<std::vector<Listtransactions>>(
      rpc_, "listtransactions", params("*", 1000),
      [&traits](const Value& v, std::vector<Listtransactions>& out) { return decodeTransactions(v, traits, out); });
  if (!listed) co_return common::fail(listed.error());
  std::vector<std::string> txids;
  for (const Listtransactions& t : *listed)
    if (t.Comment == comment && std::find(txids.begin(), txids.end(), t.Txid) == txids.end()) txids.push_back(t.Txid);
  co_return txids;
}

Call<TransactionView> WalletApi::WalletGetTransaction(std::string txid) {
  if (txid.empty()) co_return refuse("input txid err:", "input txid err");
  co_return co_await exchange<TransactionView>(rpc_, "gettransaction", params(txid),
                                               [](const Value& v, TransactionView& out) { return decode(v, out); });
}

Call<FeeEstimate> WalletApi::WalletEstimateFee(int64_t blocks, bool smart, bool withBlocks) {
  if (smart)
    co_return co_await exchange<FeeEstimate>(rpc_, "estimatesmartfee", params(blocks),
                                             [](const Value& v, FeeEstimate& out) { return decode(v, out); });
  auto rate = co_await exchange<double>(
      rpc_, "estimatefee", withBlocks ? std::optional<Value>(params(blocks)) : std::nullopt, plain<double>());
  if (!rate) co_return common::fail(rate.error());
  co_return FeeEstimate{.Feerate = *rate, .Blocks = blocks, .Errors = {}};
}

Call<BumpedFee> WalletApi::WalletBumpFee(std::string txid, std::string feeRate) {
  if (txid.empty()) co_return refuse("input txid err:", "input txid err");
  Value args = params(txid);
  if (!feeRate.empty()) {
    Value options = Value::object();
    options.set("fee_rate", Value::numberText(feeRate));
    args.push(std::move(options));
  }
  co_return co_await exchange<BumpedFee>(rpc_, "bumpfee", std::move(args),
                                         [](const Value& v, BumpedFee& out) { return decode(v, out); });
}

Call<bool> WalletApi::WalletInMempool(std::string txid) {
  if (txid.empty()) co_return refuse("input txid err:", "input txid err");
  // The entry's members are not read: that it is there is the answer.
  auto entry = co_await exchange<bool>(rpc_, "getmempoolentry", params(txid), [](const Value&, bool& out) {
    out = true;
    return Result<void>{};
  });
  if (!entry) co_return common::fail(entry.error());
  co_return true;
}

Call<uint64_t> WalletApi::WalleGetBlockCount() {
  return exchange<uint64_t>(rpc_, "getblockcount", std::nullopt, plain<uint64_t>());
}

Call<bool> WalletApi::WalletSetTxFee(double amount) {
  auto set = co_await exchangeCoded<bool>(rpc_, "settxfee", params(amount), plain<bool>());
  if (!set && traits_.replacesGoneCalls && walletFeeRefused(set.error())) carryFeeOnSends(amount);
  co_return withoutCode(std::move(set));
}

CodedCall<uint64_t> WalletApi::DaemonUptime() {
  auto body = co_await rpc_.RunCall("uptime", std::nullopt);
  if (!body) co_return std::unexpected(RpcError{.Code = 0, .Message = std::move(body.error())});
  co_return unpack<uint64_t>(*body, plain<uint64_t>(), rpc_.walletHint());
}

Call<std::string> WalletApi::WalletGetBlockHash(uint64_t index) {
  return exchange<std::string>(rpc_, "getblockhash", params(index), plain<std::string>());
}

Call<uint64_t> WalletApi::WalletGetBlockTime(std::string blockhash) {
  if (blockhash.empty()) co_return refuse("input para err:", "input para err");
  auto b = co_await exchange<BlockInfo>(rpc_, "getblock", params(blockhash), block(traits_));
  if (!b) co_return common::fail(b.error());
  co_return b->Time;
}

Call<uint64_t> WalletApi::WalletGetBlockHeight(std::string blockhash) {
  if (blockhash.empty()) co_return refuse("input para err:", "input para err");
  auto b = co_await exchange<BlockInfo>(rpc_, "getblock", params(blockhash), block(traits_));
  if (!b) co_return common::fail(b.error());
  co_return b->Height;
}

Call<std::pair<std::string, uint64_t>> WalletApi::WalletGetBlockinfo(std::string height) {
  if (height.empty()) co_return refuse("input para err:", "input para err");
  // The height travels as text: the daemon accepts a hash or a height there.
  auto b = co_await exchange<BlockInfo>(rpc_, "getblock", params(height), block(traits_));
  if (!b) co_return common::fail(b.error());
  co_return std::pair{b->Hash, b->Time};
}

Call<std::vector<Listtransactions>> WalletApi::ListSinceBlockRecords(
    std::string blockhash, std::function<bool(const Listtransactions&)> keep) {
  if (blockhash.empty()) co_return refuse("input blockhash err:", "input blockhash err");
  // With watch-only entries, so that imported receive addresses are listed.
  Value args = traits_.listSinceBlockWithWatchOnly ? params(blockhash, 1, true) : params(blockhash);
  const WalletTraits& traits = traits_;
  const std::string& hint = rpc_.walletHint();
  TransactionsKept sink(traits, std::move(keep));
  auto list = co_await streamedExchange(rpc_, "listsinceblock", std::move(args), sink,
                                        [&](TransactionsKept& s) { return unpackSinceBlock(s, traits, hint); });
  if (!list) co_return common::fail(list.error());
  co_return std::move(sink.records());
}

Call<std::string> WalletApi::WalletInfo() {
  const WalletTraits& traits = traits_;
  auto info = co_await exchange<walletInfo>(
      rpc_, "getwalletinfo", std::nullopt,
      [&traits](const Value& v, walletInfo& out) { return decodeWalletInfo(v, traits, out); });
  if (!info) co_return common::fail(info.error());
  co_return encodeWalletInfo(*info, traits_);
}

Call<bool> WalletApi::WalletImportAddress(std::string address, bool rescan) {
  auto imported = co_await WalletImportAddressCoded(std::move(address), rescan);
  if (!imported) co_return common::fail(std::move(imported.error().Message));
  co_return true;
}

CodedCall<void> WalletApi::WalletImportAddressCoded(std::string address, bool rescan) {
  if (address.empty()) {
    common::printLine("Call WalletImportAddress address is null:");
    co_return std::unexpected(RpcError{.Code = 0, .Message = "address is null"});
  }
  auto body = co_await rpc_.RunCall("importaddress", params(address, "", rescan));
  if (!body) {
    common::printLine(common::textf("WalletImportAddress  call %s.RunCall fail: %v %v", traits_.rpcPackageName,
                                    body.error(), address));
    co_return std::unexpected(RpcError{.Code = 0, .Message = body.error()});
  }
  auto r = unpack<std::string>(*body, plain<std::string>(), rpc_.walletHint());
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return std::expected<void, RpcError>();
}

CodedCall<void> WalletApi::WalletImportDescriptor(std::string descriptor) {
  if (descriptor.empty()) {
    common::printLine("Call WalletImportDescriptor descriptor is null:");
    co_return std::unexpected(RpcError{.Code = 0, .Message = "descriptor is null"});
  }
  // From "now": a fresh receive address has no history, and an earlier time would rescan.
  Value request = Value::object();
  request.set("desc", descriptor);
  request.set("timestamp", "now");
  request.set("label", "");
  Value requests = Value::array();
  requests.push(std::move(request));
  auto body = co_await rpc_.RunCall("importdescriptors", params(std::move(requests)));
  if (!body) {
    common::printLine(common::textf("Call importdescriptors fail: %v", body.error()));
    co_return std::unexpected(RpcError{.Code = 0, .Message = body.error()});
  }
  // One answer per request, each {"success":…,"warnings":[…],"error":{…}}: the daemon refuses
  // an item inside a successful exchange, so only the item's "success" says it was imported.
  auto r = unpack<std::vector<DescriptorImported>>(
      *body, listOf<DescriptorImported>("RpcResult.result", "[]ImportDescriptorResult"), rpc_.walletHint());
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (r->size() != 1)
    co_return std::unexpected(RpcError{
        .Code = 0, .Message = common::textf("importdescriptors answered %v results for one request", r->size())});
  const DescriptorImported& item = r->front();
  if (!item.Success) {
    RpcError refused = item.Error;
    if (refused.Message.empty()) refused.Message = "importdescriptors did not import the descriptor";
    co_return std::unexpected(std::move(refused));
  }
  co_return std::expected<void, RpcError>();
}

Call<std::vector<Value>> WalletApi::Listunspent(std::optional<std::vector<std::string>> address) {
  Value list;  // an absent list is sent as null
  if (address) {
    list = Value::array();
    for (const std::string& a : *address) list.push(a);
  }
  const std::string& hint = rpc_.walletHint();
  UnspentTotals sink;
  auto outputs = co_await streamedExchange(rpc_, "listunspent", params(1, 9999999, std::move(list)), sink,
                                           [&](UnspentTotals& s) { return unpackUnspent(s, hint); });
  if (!outputs) co_return common::fail(outputs.error());
  co_return totalsAnswer(sink.totals());
}

ListingAnswer<std::vector<Value>> unspentFromWhole(std::string_view body, std::string_view walletHint) {
  auto outputs = unpack<std::vector<UnspentInfo>>(std::string(body), kUnspentList, walletHint);
  if (!outputs) return std::unexpected(std::move(outputs.error()));
  // Totals in order of first appearance; outputs without an address count under "".
  std::vector<std::string> order;
  std::map<std::string, double> totals;
  for (const UnspentInfo& u : *outputs) {
    auto [it, added] = totals.try_emplace(u.Address, 0.0);
    if (added) order.push_back(u.Address);
    it->second += u.Amount;
  }
  std::vector<std::pair<std::string, double>> inOrder;
  for (const std::string& a : order) inOrder.emplace_back(a, totals[a]);
  return totalsAnswer(inOrder);
}

ListingAnswer<std::vector<Value>> unspentFromStream(UnspentTotals& fed, std::string_view walletHint) {
  auto done = unpackUnspent(fed, walletHint);
  if (!done) return std::unexpected(std::move(done.error()));
  return totalsAnswer(fed.totals());
}

ListingAnswer<std::vector<Listtransactions>> sinceBlockFromWhole(std::string_view body, const WalletTraits& traits,
                                                                 std::string_view walletHint) {
  auto list = unpack<TransactionsSinceBlock>(
      std::string(body),
      [&traits](const Value& v, TransactionsSinceBlock& out) { return decodeListSinceBlock(v, traits, out); },
      walletHint);
  if (!list) return std::unexpected(std::move(list.error()));
  return std::move(list->Transactions);
}

ListingAnswer<std::vector<Listtransactions>> sinceBlockFromStream(TransactionsKept& fed, const WalletTraits& traits,
                                                                  std::string_view walletHint) {
  auto done = unpackSinceBlock(fed, traits, walletHint);
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(fed.records());
}

Call<std::string> WalletApi::SendRawTransaction(std::string hexstring) {
  if (hexstring.empty()) co_return refuse("input para err:", "input para err");
  co_return co_await exchange<std::string>(rpc_, "sendrawtransaction", params(hexstring), plain<std::string>());
}

}  // namespace coin
