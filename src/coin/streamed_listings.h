// The wallet's listings that grow with it (listunspent, listsinceblock), decoded record by record
// as their replies are read, into only what the operation answers with: per-address totals, or
// the transaction records the caller keeps. Each record is decoded by the same functions as a
// record of a whole reply (wallet_records.h), or read straight from its text by the same fields
// where that reading is sure to agree (common/flat_record.h), and the reply's other members are
// read by the same rules, so the outcome is the whole reply's, failures and their texts included.
//
//   coin::UnspentTotals totals;
//   auto answer = co_await rpc.RunCallStreaming("listunspent", params, totals);
//   ... an answer of another status: totals.take(answer->body) ...
//   common::Result<common::json::Value> reply = totals.finish();  // the reply, the list left out
//   totals.listError(); totals.totals();
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "coin/wallet_records.h"
#include "common/json.h"
#include "common/json_stream.h"
#include "common/result.h"
#include "net/reply_parser.h"

namespace coin {

// The unspent outputs of a listunspent reply summed per address ("" for outputs without one), in
// order of each address's first output.
class UnspentTotals final : public net::BodyPieces, private common::json::ListingFastPath {
 public:
  // `gather`: see common::json::ListingReader.
  explicit UnspentTotals(size_t gather = common::json::ListingReader::kGatherBytes);
  void take(std::string_view piece) override { reader_.feed(piece); }
  uint64_t heldBytes() const override { return held_.load(std::memory_order_relaxed); }
  common::Result<common::json::Value> finish() { return reader_.finish(); }
  const common::Result<void>& listError() const { return reader_.listError(); }
  const std::vector<std::pair<std::string, double>>& totals() const { return totals_; }

 private:
  common::FlatRecordReader::Outcome element(std::string_view text, size_t& used) override;
  void add(std::string_view address, double amount);

  // Looked up by the address's text where it lies in the reply, without a copy.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::pair<std::string, double>> totals_;
  std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> index_;  // address -> its place in totals_
  std::atomic<uint64_t> held_{0};
  common::FlatRecordReader record_;
  common::json::ListingReader reader_;  // last: stopped before the state it fills goes
};

// The transaction records of a listsinceblock reply that `keep` accepts, in reply order; every
// record is decoded (one that does not decode fails the listing wherever it lies).
class TransactionsKept final : public net::BodyPieces, private common::json::ListingFastPath {
 public:
  using Keep = std::function<bool(const Listtransactions&)>;
  TransactionsKept(const WalletTraits& traits, Keep keep, size_t gather = common::json::ListingReader::kGatherBytes);
  void take(std::string_view piece) override { reader_.feed(piece); }
  uint64_t heldBytes() const override { return held_.load(std::memory_order_relaxed); }
  common::Result<common::json::Value> finish() { return reader_.finish(); }
  const common::Result<void>& listError() const { return reader_.listError(); }
  std::vector<Listtransactions>& records() { return records_; }

 private:
  common::FlatRecordReader::Outcome element(std::string_view text, size_t& used) override;
  void hold(Listtransactions&& t);  // kept if `keep_` accepts it

  const WalletTraits& traits_;
  Keep keep_;
  std::vector<Listtransactions> records_;
  std::atomic<uint64_t> held_{0};
  common::FlatRecordReader record_;
  common::json::ListingReader reader_;
};

}  // namespace coin
