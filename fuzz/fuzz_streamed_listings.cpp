// The listings decoded as they stream against the same bytes read whole: any reply gives both
// readings the same totals or records, or the same failure with the same code and text, whatever
// the size of the pieces the bytes come in. The first byte chooses the coin's traits and the piece
// size; the rest is the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "coin/coin_profiles.h"
#include "coin/streamed_listings.h"
#include "coin/wallet_api.h"
#include "common/json.h"

namespace {

template <class T, class Show>
std::string shown(const coin::ListingAnswer<T>& a, Show show) {
  if (!a) return "fail " + std::to_string(a.error().Code) + " " + a.error().Message;
  std::string out;
  for (const auto& item : *a) out += show(item) + ";";
  return out;
}

template <class Sink>
void feed(Sink& sink, std::string_view body, size_t piece) {
  for (size_t at = 0; at < body.size(); at += piece) sink.take(body.substr(at, piece));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const coin::WalletTraits* traits[] = {&coin::kBitcoinWallet, &coin::kBucashWallet, &coin::kLiteWallet,
                                        &coin::kZcashWallet};
  const coin::WalletTraits& t = *traits[data[0] % 4];
  const size_t piece = 1 + (data[0] >> 2) % 32;
  std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr std::string_view kHint = "(hint)";

  auto value = [](const common::json::Value& v) { return common::json::write(v).value(); };
  coin::UnspentTotals totals(0);  // every piece read as it comes
  feed(totals, reply, piece);
  if (shown(coin::unspentFromWhole(reply, kHint), value) != shown(coin::unspentFromStream(totals, kHint), value))
    std::abort();

  auto record = [](const coin::Listtransactions& r) {
    return r.Txid + "," + r.Address + "," + r.Category + "," + r.Label + "," + r.Blockhash + "," +
           std::to_string(r.Amount) + "," + std::to_string(r.Vout) + "," + std::to_string(r.Confirmations) + "," +
           std::to_string(r.Blocktime) + "," + std::to_string(r.Time) + "," + (r.Abandoned ? "A" : "-");
  };
  coin::TransactionsKept kept(t, {}, 0);
  feed(kept, reply, piece);
  if (shown(coin::sinceBlockFromWhole(reply, t, kHint), record) !=
      shown(coin::sinceBlockFromStream(kept, t, kHint), record))
    std::abort();
  return 0;
}
