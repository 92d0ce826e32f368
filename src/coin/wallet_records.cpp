/*
 * Turns the daemons' JSON replies into the wallet records, and writes the wallet information back
 * to JSON text. Each decoder names a record's fields to a reader, which is asked for the outcome
 * once, by done(). WalletTraits decides which fields a coin has; one that is left out is not
 * looked at, so it can neither fill the record nor fail the decode. Field lists needed by more
 * than one reader or by the writer are templates, which keeps those paths in step.
 */
#include "coin/wallet_records.h"

#include "common/record.h"

namespace coin {

using common::RecordReader;
using common::Result;
using common::json::Value;

// mayHaveRun is not part of the daemon's JSON and is left as the caller had it.
Result<void> decode(const Value& v, RpcError& out) {
  return RecordReader(v, "RpcError").field("code", out.Code).field("message", out.Message).done();
}

// Start with a fresh BlockInfo: fields the traits skip are not reset. For ZEC that means
// VersionHex, Mediantime and Chainwork stay as they were, as does the numeric Nonce.
Result<void> decodeBlock(const Value& v, const WalletTraits& traits, BlockInfo& out) {
  RecordReader r(v, "BlockInfo");
  r.field("Hash", out.Hash).field("Confirmations", out.Confirmations).field("Size", out.Size);
  if (traits.blockHasWeight) r.field("Strippedsize", out.Strippedsize).field("Weight", out.Weight);
  r.field("Height", out.Height).field("Version", out.Version);
  if (!traits.blockIsZcash) r.field("VersionHex", out.VersionHex);
  r.field("Merkleroot", out.Merkleroot).field("Tx", out.Tx).field("Time", out.Time);
  if (!traits.blockIsZcash) r.field("Mediantime", out.Mediantime);
  // Zcash's nonce is a 256-bit value the daemon writes as hex text.
  if (traits.blockIsZcash)
    r.field("Nonce", out.NonceText);
  else
    r.field("Nonce", out.Nonce);
  r.field("Bits", out.Bits).field("Difficulty", out.Difficulty);
  if (!traits.blockIsZcash) r.field("Chainwork", out.Chainwork);
  r.field("Previousblockhash", out.Previousblockhash).field("Nextblockhash", out.Nextblockhash);
  return r.done();
}

namespace {

// The listings' records, one list of fields for both ways of reading them (a Value's members by
// RecordReader, the text itself by common::FlatRecordReader).
template <class Reader>
Reader& transactionFields(Reader& r, const WalletTraits& traits, Listtransactions& t) {
  r.field("account", t.Account).field("address", t.Address).field("category", t.Category);
  r.field("amount", t.Amount).field("vout", t.Vout).field("fee", t.Fee).field("confirmations", t.Confirmations);
  r.field("blockhash", t.Blockhash).field("blockindex", t.Blockindex).field("blocktime", t.Blocktime);
  r.field("txid", t.Txid).field("time", t.Time).field("timereceived", t.Timereceived);
  // A skipped field keeps its default even if the daemon sends it: a ZEC entry with label "L" ends
  // up with an empty Label.
  if (traits.txHasAbandoned) r.field("abandoned", t.Abandoned);
  if (traits.txHasLabel) r.field("label", t.Label);
  // Hands back the reader it was given, so that the callers can end with done() and get that
  // reader's own kind of outcome.
  return r.field("comment", t.Comment).field("to", t.To);
}

// Record is UnspentInfo or UnspentView. The view's texts are string_views, so the reply they point
// into must outlive the record.
template <class Reader, class Record>
Reader& unspentFields(Reader& r, Record& out) {
  r.field("Txid", out.Txid).field("Vout", out.Vout).field("Address", out.Address).field("Account", out.Account);
  r.field("ScriptPubKey", out.ScriptPubKey).field("Amount", out.Amount).field("Confirmations", out.Confirmations);
  return r.field("RedeemScript", out.RedeemScript).field("Spendable", out.Spendable).field("Solvable", out.Solvable);
}

// The wallet information, read from getwalletinfo by RecordReader and written back in the same
// order by common::RecordWriter (`Record` const for the writer).
template <class Fields, class Record>
Fields& walletInfoFields(Fields& f, const WalletTraits& traits, Record& info) {
  // Order and spelling matter more here than in the other lists, because the writer uses them as
  // they stand: a change alters the JSON that WalletInfo gives.
  f.field("Walletversion", info.Walletversion).field("Balance", info.Balance);
  f.field("Unconfirmed_balance", info.Unconfirmed_balance).field("Immature_balance", info.Immature_balance);
  f.field("Txcount", info.Txcount).field("Keypoololdest", info.Keypoololdest).field("Keypoolsize", info.Keypoolsize);
  f.field("Unlocked_until", info.Unlocked_until).field("Paytxfee", info.Paytxfee);
  if (traits.walletInfoHasHdMasterKeyId) f.field("Hdmasterkeyid", info.Hdmasterkeyid);
  return f;
}

}  // namespace

// Expects a default record in t, as decodeTransactions supplies, since the fields skipped for a
// coin are not touched.
Result<void> decodeTransaction(const Value& v, const WalletTraits& traits, Listtransactions& t) {
  RecordReader r(v, "Listtransactions");
  return transactionFields(r, traits, t).done();
}

common::FlatRecordReader::Outcome readTransaction(common::FlatRecordReader& r, const WalletTraits& traits,
                                                  Listtransactions& t) {
  return transactionFields(r, traits, t).done();
}

Result<void> decodeTransactions(const Value& v, const WalletTraits& traits, std::vector<Listtransactions>& out) {
  // Cleared before the null check, so a null list gives an empty result and not the entries of an
  // earlier call.
  out.clear();
  if (v.isNull()) return {};
  if (!v.isArray())
    return common::fail("json: cannot unmarshal " + std::string(common::kindName(v.kind())) +
                        " into field listtransactions.transactions of type array");
  for (const Value& item : v.items()) {
    // The entry is decoded in place in the vector. On a failure the earlier entries and the partly
    // read one remain, so out is of use only after success.
    out.emplace_back();
    if (auto r = decodeTransaction(item, traits, out.back()); !r) return r;
  }
  return {};
}

// Reads the reply in two steps: the last block through a reader, then the entries, which need the
// traits. A failure in the first step returns before the list is looked at. A reply without the
// list succeeds and leaves out.Transactions unchanged.
Result<void> decodeListSinceBlock(const Value& v, const WalletTraits& traits, TransactionsSinceBlock& out) {
  RecordReader r(v, "listtransactions");
  r.field("lastblock", out.Lastblock);
  if (auto head = r.done(); !head) return head;
  // Looks the key up without regard to case, as the readers do, and on objects only; other values
  // count as having no list.
  const Value* list = v.isObject() ? v.findCaseless("transactions") : nullptr;
  return list ? decodeTransactions(*list, traits, out.Transactions) : Result<void>{};
}

Result<void> decodeWalletInfo(const Value& v, const WalletTraits& traits, walletInfo& out) {
  RecordReader r(v, "walletInfo");
  return walletInfoFields(r, traits, out).done();
}

// info is const, so Record is deduced as const walletInfo and the shared list can read the fields
// but not change them.
Result<std::string> encodeWalletInfo(const walletInfo& info, const WalletTraits& traits) {
  common::RecordWriter w;
  return walletInfoFields(w, traits, info).done();
}

Result<void> decode(const Value& v, UnspentInfo& out) {
  RecordReader r(v, "UnspentInfo");
  return unspentFields(r, out).done();
}

// Uses the same list as the decode above, so a field added there reaches both ways of reading.
common::FlatRecordReader::Outcome read(common::FlatRecordReader& r, UnspentView& out) {
  return unspentFields(r, out).done();
}

Result<void> decode(const Value& v, BalanceGroup& out) {
  RecordReader r(v, "BalanceGroup");
  r.field("trusted", out.Trusted).field("untrusted_pending", out.Untrusted_pending).field("immature", out.Immature);
  return r.done();
}

Result<void> decode(const Value& v, WalletBalances& out) {
  return RecordReader(v, "WalletBalances").field("mine", out.Mine).done();
}

// In a fresh record an item without an "error" member leaves Error at code 0 with an empty
// message; Success is what tells the outcome.
Result<void> decode(const Value& v, DescriptorImported& out) {
  return RecordReader(v, "ImportDescriptorResult").field("success", out.Success).field("error", out.Error).done();
}

// A fresh record keeps Replaced_by_txid empty when the wallet reports no replacement.
Result<void> decode(const Value& v, TransactionView& out) {
  RecordReader r(v, "TransactionView");
  r.field("confirmations", out.Confirmations).field("walletconflicts", out.Walletconflicts);
  return r.field("replaced_by_txid", out.Replaced_by_txid).done();
}

// Reads the object form. The bare number that estimatefee answers has no members to look up, so it
// is not for this function.
Result<void> decode(const Value& v, FeeEstimate& out) {
  RecordReader r(v, "FeeEstimate");
  r.field("feerate", out.Feerate).field("blocks", out.Blocks).field("errors", out.Errors);
  return r.done();
}

Result<void> decode(const Value& v, BumpedFee& out) {
  RecordReader r(v, "BumpedFee");
  r.field("txid", out.Txid).field("origfee", out.Origfee).field("fee", out.Fee).field("errors", out.Errors);
  return r.done();
}

}  // namespace coin
