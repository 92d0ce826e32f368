// The wallet calls of the coins whose daemons share Litecoin's RPC dialect (BTC, BCC, LTC), each
// pointed at one real regtest litecoind: the real reply shapes must decode. The daemon has no
// "sendfrom", so sends go to its successor, "sendtoaddress"; "sendfrom" itself is covered against
// the fake daemon.
#include <algorithm>

#include <gtest/gtest.h>

#include "coin/coin_profiles.h"
#include "coin/wallet_api.h"
#include "common/json.h"
#include "support/fake_daemon.h"
#include "support/litecoind.h"
#include "support/regtest_suite.h"

namespace {

using coin::WalletApi;
using testsupport::Litecoind;
using testsupport::runAwait;

struct Coin {
  const char* name;
  const coin::RpcProfile* rpc;
  const coin::WalletTraits* traits;
};

void PrintTo(const Coin& c, std::ostream* os) { *os << c.name; }

std::string unquote(const std::string& json) { return common::json::parseWhole(json).value().text(); }

class WalletRegtest : public testsupport::RegtestSuite<::testing::TestWithParam<Coin>> {
 protected:
  // One chain for the whole binary: 101 blocks, so the first coinbase is spendable. No gateway:
  // the wallet calls are made here.
  static void SetUpTestSuite() { startSuite({.blocks = 101, .gateway = false}); }
  void SetUp() override {
    RegtestSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(minedTo_.empty());
    rpc_ = std::make_unique<coin::RpcClient>(*GetParam().rpc);
    rpc_->InitRpcConfig(ltc().user(), ltc().password(), "127.0.0.1", ltc().rpcPort());
    wallet_ = std::make_unique<WalletApi>(*rpc_, *GetParam().traits);
  }
  WalletApi& w() { return *wallet_; }

  std::unique_ptr<coin::RpcClient> rpc_;
  std::unique_ptr<WalletApi> wallet_;
};

TEST_P(WalletRegtest, ChainCalls) {
  auto count = runAwait(w().WalleGetBlockCount());
  ASSERT_TRUE(count) << count.error();
  EXPECT_GE(*count, 101u);
  auto hash = runAwait(w().WalletGetBlockHash(1));
  ASSERT_TRUE(hash) << hash.error();
  EXPECT_EQ(*hash, unquote(ltc().call("getblockhash", "[1]").value()));
  EXPECT_EQ(runAwait(w().WalletGetBlockHeight(*hash)), 1u);
  auto time = runAwait(w().WalletGetBlockTime(*hash));
  ASSERT_TRUE(time) << time.error();
  EXPECT_GT(*time, 1500000000u);
  EXPECT_EQ(runAwait(w().WalletGetBlockHeight("00")), common::fail("blockhash must be of length 64 (not 2, for '00')"));
}

TEST_P(WalletRegtest, BalancesFeeAndWalletInfo) {
  auto balance = runAwait(w().WalleGetBalance("ignored"));
  ASSERT_TRUE(balance) << balance.error();
  EXPECT_GT(*balance, 0);
  EXPECT_TRUE(runAwait(w().WalleGetUnconfirmedBalance("ignored")));
  EXPECT_EQ(runAwait(w().WalletSetTxFee(0.0002)), true);

  auto info = runAwait(w().WalletInfo());
  ASSERT_TRUE(info) << info.error();
  auto doc = common::json::parseWhole(*info).value();
  EXPECT_NE(doc.find("Walletversion")->text(), "0");
  EXPECT_EQ(doc.find("Paytxfee")->text(), "0.0002");
  EXPECT_EQ(doc.find("Hdmasterkeyid") != nullptr, GetParam().traits->walletInfoHasHdMasterKeyId);
}

TEST_P(WalletRegtest, AddressesKeysAndWatchOnlyImport) {
  auto address = runAwait(w().WalletNewAddr());
  ASSERT_TRUE(address) << address.error();
  ASSERT_FALSE(address->empty());
  auto key = runAwait(w().WalletDumpPrivKey(*address));
  ASSERT_TRUE(key) << key.error();
  EXPECT_FALSE(key->empty());

  // An address the wallet holds no key for: a 1-of-1 multisig of a wallet key is not added by
  // createmultisig.
  auto pubkey = common::json::parseWhole(ltc().call("getaddressinfo", "[\"" + *address + "\"]").value())
                    .value()
                    .find("pubkey")
                    ->text();
  auto multisig = common::json::parseWhole(ltc().call("createmultisig", "[1,[\"" + pubkey + "\"]]").value()).value();
  std::string foreign = multisig.find("address")->text();
  EXPECT_EQ(runAwait(w().WalletImportAddress(foreign, false)), true);
  auto watched = common::json::parseWhole(ltc().call("getaddressinfo", "[\"" + foreign + "\"]").value()).value();
  EXPECT_TRUE(watched.find("iswatchonly")->boolean());
}

TEST_P(WalletRegtest, ListingsDecode) {
  auto entries = runAwait(w().ListSinceBlockRecords(unquote(ltc().call("getblockhash", "[1]").value())));
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_GE(entries->size(), 100u);
  EXPECT_EQ(entries->front().Address, minedTo_);

  auto unspent = runAwait(w().Listunspent(std::vector<std::string>{minedTo_}));
  ASSERT_TRUE(unspent) << unspent.error();
  ASSERT_EQ(unspent->size(), 1u);
  EXPECT_EQ(unspent->front().find("address")->text(), minedTo_);
  auto all = runAwait(w().Listunspent(std::nullopt));
  ASSERT_TRUE(all) << all.error();
  EXPECT_GE(all->size(), 1u);
}

TEST_P(WalletRegtest, RawTransactionBroadcast) {
  std::string to = unquote(ltc().call("getnewaddress").value());
  std::string raw = unquote(ltc().call("createrawtransaction", "[[],{\"" + to + "\":1.5}]").value());
  auto funded = common::json::parseWhole(ltc().call("fundrawtransaction", "[\"" + raw + "\"]").value()).value();
  auto signedTx = common::json::parseWhole(
                      ltc().call("signrawtransactionwithwallet", "[\"" + funded.find("hex")->text() + "\"]").value())
                      .value();
  ASSERT_TRUE(signedTx.find("complete")->boolean());
  auto txid = runAwait(w().SendRawTransaction(signedTx.find("hex")->text()));
  ASSERT_TRUE(txid) << txid.error();
  EXPECT_EQ(txid->size(), 64u);
  // The unconfirmed send and receive entries (negative amount and fee) decode as well.
  auto since = runAwait(w().ListSinceBlockRecords(unquote(ltc().call("getbestblockhash").value())));
  ASSERT_TRUE(since) << since.error();
  EXPECT_TRUE(std::any_of(since->begin(), since->end(), [&](const auto& t) { return t.Txid == *txid; }))
      << since->size() << " entries";
  auto refused = runAwait(w().SendRawTransaction("00"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("TX decode failed", 0), 0u) << refused.error();
}

// What a daemon without a wallet fee gets: the fee rate at sendtoaddress's tenth place, in base
// units per vbyte. The daemon must read it there and pay it.
TEST_P(WalletRegtest, SendsCarryTheConfiguredFeeRate) {
  std::string to = unquote(ltc().call("getnewaddress").value());
  auto plain = runAwait(w().WalletSendFromCoded("", to, 0.01, 1, ""));
  ASSERT_TRUE(plain) << plain.error().Message;
  w().carryFeeOnSends(0.0003);  // 30 per vbyte
  auto txid = runAwait(w().WalletSendFromCoded("", to, 0.01, 1, ""));
  ASSERT_TRUE(txid) << txid.error().Message;
  auto tx = common::json::parseWhole(ltc().call("gettransaction", "[\"" + *txid + "\"]").value()).value();
  auto decoded =
      common::json::parseWhole(ltc().call("decoderawtransaction", "[\"" + tx.find("hex")->text() + "\"]").value())
          .value();
  double paid = -std::stod(tx.find("fee")->text()) * 1e8 / std::stod(decoded.find("vsize")->text());
  // The wallet sizes the fee by its estimate of the signed size, which is never smaller.
  EXPECT_GE(paid, 30);
  EXPECT_LT(paid, 30.5);
}

INSTANTIATE_TEST_SUITE_P(Coins, WalletRegtest,
                         ::testing::Values(Coin{"BTC", &coin::kBitcoinRpc, &coin::kBitcoinWallet},
                                           Coin{"BCC", &coin::kBucashRpc, &coin::kBucashWallet},
                                           Coin{"LTC", &coin::kLiteRpc, &coin::kLiteWallet}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
