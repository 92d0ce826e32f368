// Decoding of daemon replies into records, under each coin's traits (chosen by the first byte):
// any reply decodes or fails cleanly, and transaction lists that decode survive the re-encoding
// the transaction query relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "coin/coin_profiles.h"
#include "coin/wallet_records.h"
#include "common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const coin::WalletTraits* traits[] = {&coin::kBitcoinWallet, &coin::kBucashWallet, &coin::kLiteWallet,
                                        &coin::kZcashWallet};
  const coin::WalletTraits& t = *traits[data[0] % 4];
  std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)coin::parseTransactions(reply, t);
  auto doc = common::json::parse(reply);
  if (!doc) return 0;
  // The whole reply and its "result" member, as a wallet call would hand them over.
  const common::json::Value* result = doc->findCaseless("result");
  const common::json::Value* whole = &*doc;
  for (const common::json::Value* v : {whole, result}) {
    if (!v) continue;
    coin::RpcError error;
    (void)coin::decode(*v, error);
    coin::BlockInfo block;
    (void)coin::decodeBlock(*v, t, block);
    coin::TransactionsSinceBlock since;
    (void)coin::decodeListSinceBlock(*v, t, since);
    coin::walletInfo info;
    if (coin::decodeWalletInfo(*v, t, info)) (void)coin::encodeWalletInfo(info, t);
    coin::UnspentInfo unspent;
    (void)coin::decode(*v, unspent);
    std::vector<coin::Listtransactions> list;
    if (!coin::decodeTransactions(*v, t, list)) continue;
    auto text = coin::encodeTransactions(list, t);
    if (!text) continue;  // a non-finite amount cannot be written
    auto back = coin::parseTransactions(*text, t);
    if (!back || back->size() != list.size()) std::abort();
  }
  return 0;
}
