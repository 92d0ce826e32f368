/*
 * Turns listing replies into address totals or kept transactions while their bytes arrive. Each
 * class hands its reader a full decoder, a reset, and itself for the direct reading in element().
 * Both readings end in the same add() or hold(), so a record counts alike whichever path read it.
 * What is stored is tallied in held_, which heldBytes() reports.
 */
#include "coin/streamed_listings.h"

#include "common/record.h"

namespace coin {

using common::Result;
using common::json::Value;

namespace {

// What a text holds on the heap beyond the record it sits in.
uint64_t heapOf(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

uint64_t heapOf(const Listtransactions& t) {
  // Covers the short texts too: one with capacity 15 or less adds nothing below.
  uint64_t n = sizeof t;
  for (const std::string* s : {&t.Account, &t.Address, &t.Category, &t.Blockhash, &t.Txid, &t.Label, &t.Comment, &t.To})
    n += heapOf(*s);
  return n;
}

// A hash table entry and its node, besides the texts.
constexpr uint64_t kEntryBytes = 64;

}  // namespace

UnspentTotals::UnspentTotals(size_t gather)
    : reader_(
          common::json::ListingShape{{"result"}, {{"error", "id"}}},
          [this](const Value& item) -> Result<void> {
            UnspentInfo u;
            if (auto r = decode(item, u); !r) return r;
            add(u.Address, u.Amount);
            return {};
          },
          [this] {
            // Cleared together, because index_ holds positions in totals_ and a stale one would
            // point past its end.
            totals_.clear();
            index_.clear();
            held_.store(0, std::memory_order_relaxed);
          },
          gather, this) {}

void UnspentTotals::add(std::string_view address, double amount) {
  auto at = index_.find(address);
  if (at == index_.end()) {
    at = index_.emplace(std::string(address), totals_.size()).first;
    totals_.emplace_back(address, 0.0);
    // Counted once per new address; the text is doubled because both the key and totals_ hold a
    // copy. At capacity 34 that is 2 * 35 = 70 bytes plus the fixed sizes.
    held_.fetch_add(2 * heapOf(at->first) + sizeof(totals_[0]) + kEntryBytes, std::memory_order_relaxed);
  }
  totals_[at->second].second += amount;
}

common::FlatRecordReader::Outcome UnspentTotals::element(std::string_view text, size_t& used) {
  record_.restart(text);
  UnspentView u;
  const auto outcome = read(record_, u);
  // Leaves before add(), so a record not read here changes no total and leaves `used` unset.
  if (outcome != common::FlatRecordReader::Outcome::Read) return outcome;
  used = record_.size();
  add(u.Address, u.Amount);
  return outcome;
}

TransactionsKept::TransactionsKept(const WalletTraits& traits, Keep keep, size_t gather)
    : traits_(traits),
      keep_(std::move(keep)),
      reader_(
          common::json::ListingShape{{"result", "transactions"}, {{"error", "id"}, {"lastblock"}}},
          [this](const Value& item) -> Result<void> {
            Listtransactions t;
            if (auto r = decodeTransaction(item, traits_, t); !r) return r;
            hold(std::move(t));
            return {};
          },
          [this] {
            records_.clear();
            held_.store(0, std::memory_order_relaxed);
          },
          gather, this) {}

void TransactionsKept::hold(Listtransactions&& t) {
  // An empty keep_ accepts every record; a rejected one adds nothing to held_.
  if (keep_ && !keep_(t)) return;
  // Measured before the move below, which may empty the texts.
  held_.fetch_add(heapOf(t), std::memory_order_relaxed);
  records_.push_back(std::move(t));
}

common::FlatRecordReader::Outcome TransactionsKept::element(std::string_view text, size_t& used) {
  record_.restart(text);
  Listtransactions t;
  const auto outcome = readTransaction(record_, traits_, t);
  if (outcome != common::FlatRecordReader::Outcome::Read) return outcome;
  used = record_.size();
  hold(std::move(t));
  return outcome;
}

}  // namespace coin
