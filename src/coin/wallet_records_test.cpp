/*
 * Checks that wallet replies decode into record structs as each coin's WalletTraits allow, and
 * that encoded wallet info decodes back unchanged. JSON text is parsed first, then a decoder fills
 * a struct the caller owns or returns an error. The per-coin tests run one input through four
 * traits tables and take the expected differences from the same flags.
 */
#include "coin/wallet_records.h"

#include <gtest/gtest.h>

#include "coin/coin_profiles.h"

namespace coin {
namespace {

// Every member of a listing entry, under the daemon's lower-case keys.
constexpr const char* kEntry = R"([{"account":"","address":"mxAddr","category":"send","amount":-0.25,"vout":1,
    "fee":-1e-5,"confirmations":6,"blockhash":"00ff","blockindex":0,"blocktime":1700000000,"txid":"ab",
    "time":1700000000,"timereceived":1700000000,"abandoned":true,"label":"shop","comment":"","to":"bob"}])";

// Only a decoding error is returned: the parse result is unwrapped on the spot, so `json` must be
// well formed.
common::Result<std::vector<Listtransactions>> decodedTransactions(std::string_view json, const WalletTraits& traits) {
  std::vector<Listtransactions> out;
  if (auto r = decodeTransactions(common::json::parseWhole(json).value(), traits, out); !r)
    return common::fail(r.error());
  return out;
}

TEST(WalletRecords, TransactionsDecodePerCoin) {
  for (const WalletTraits* traits : {&kBitcoinWallet, &kBucashWallet, &kLiteWallet, &kZcashWallet}) {
    auto back = decodedTransactions(kEntry, *traits);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 1u);
    const Listtransactions& t = back->front();
    EXPECT_EQ(t.Address, "mxAddr");
    EXPECT_EQ(t.Fee, -1e-5);
    EXPECT_EQ(t.Confirmations, 6u);
    // The entry says true, so a coin without this flag must ignore the member and leave false, not
    // refuse the entry.
    EXPECT_EQ(t.Abandoned, traits->txHasAbandoned);
    EXPECT_EQ(t.Label, traits->txHasLabel ? "shop" : "");
    EXPECT_EQ(t.To, "bob");
  }
}

TEST(WalletRecords, TransactionsAcceptEmptyAndRefuseMisfits) {
  EXPECT_EQ(decodedTransactions("[]", kLiteWallet).value().size(), 0u);
  // A null listing reads as an empty one, not as an error.
  EXPECT_EQ(decodedTransactions("null", kLiteWallet).value().size(), 0u);
  // A fraction does not fit the integer field, and below, an object is no list.
  EXPECT_FALSE(decodedTransactions("[{\"vout\":1.5}]", kLiteWallet));
  EXPECT_FALSE(decodedTransactions("{}", kLiteWallet));
}

TEST(WalletRecords, ErrorsNameTheFieldNeverTheValue) {
  // A dumped private key in a numeric field must not reach the error text.
  auto v = common::json::parseWhole(R"({"walletversion":"cVsecretKEY","balance":1})").value();
  walletInfo info;
  auto r = decodeWalletInfo(v, kLiteWallet, info);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "json: cannot unmarshal string into field walletInfo.Walletversion of type uint64");
}

TEST(WalletRecords, WalletInfoReadsBackWhatItWritesPerCoin) {
  // Values that lose digits easily: 18446744073709551615 is 2^64-1, which a double cannot hold
  // exactly, and 20999999.99999999 needs all sixteen digits.
  const walletInfo info{.Walletversion = 18446744073709551615u,
                        .Balance = 20999999.99999999,
                        .Unconfirmed_balance = 1e-8,
                        .Immature_balance = 0.1,
                        .Txcount = 3,
                        .Keypoololdest = 1700000000,
                        .Keypoolsize = 1000,
                        .Unlocked_until = 0,
                        .Paytxfee = 0.0001,
                        .Hdmasterkeyid = "ab12"};
  for (const WalletTraits* traits : {&kBitcoinWallet, &kBucashWallet, &kLiteWallet, &kZcashWallet}) {
    auto text = encodeWalletInfo(info, *traits);
    ASSERT_TRUE(text) << text.error();
    walletInfo back;
    ASSERT_TRUE(decodeWalletInfo(common::json::parseWhole(*text).value(), *traits, back)) << *text;
    walletInfo expected = info;
    // Without the flag the id does not survive the round trip, so it must come back empty.
    if (!traits->walletInfoHasHdMasterKeyId) expected.Hdmasterkeyid.clear();
    EXPECT_EQ(back, expected) << *text;
  }
}

}  // namespace
}  // namespace coin
