// Decoding of daemon replies into records, under each coin's traits (chosen by the first byte):
// any reply decodes or fails cleanly, and the wallet information that decodes re-encodes.
#include <cstddef>
#include <cstdint>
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
    (void)coin::decodeTransactions(*v, t, list);
  }
  return 0;
}
