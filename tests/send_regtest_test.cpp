// Sends through the binary against a real regtest litecoind, which has no sendfrom (like every
// current daemon) and stands in for the BTC, BCC and LTC daemons: the coins leave the wallet,
// arrive once a block is mined, and the balance moves by the amount and the fee.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/gateway.h"
#include "support/litecoind.h"
#include "support/regtest_coin_files.h"
#include "support/regtest_suite.h"

namespace {

using testsupport::Gateway;
using testsupport::Litecoind;

double number(const common::json::Value& doc, const std::string& key) {
  const auto* v = doc.find(key);
  return v ? std::stod(v->text()) : NAN;
}

class SendRegtest : public testsupport::RegtestSuite<testing::TestWithParam<std::string>> {
 protected:
  static void SetUpTestSuite() {
    // Request ids on, their store beside the index store.
    startSuite({.blocks = 101,
                .extraToml = [](const std::string& dir) { return "[sends]\nDbPath = \"" + dir + "/sends\"\n"; }});
  }
  common::json::Value gateway(const std::string& path, const std::string& members) {
    auto r = gw_->signedPost(path, R"("cointype":")" + GetParam() + "\"" + members);
    EXPECT_EQ(r.status, 200) << r.error;
    return parsed(r.body);
  }
  std::string replyKey() const { return GetParam() == "LTC" ? "transactionid" : "transcationids"; }
  // An address of no wallet of the daemon's: a 1-of-1 multisig of the generator point's key.
  static std::string foreignAddress() {
    auto m = parsed(
        daemon("createmultisig", R"([1,["0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"]])"));
    return m.find("address")->text();
  }
};
INSTANTIATE_TEST_SUITE_P(Coins, SendRegtest, testing::Values("BTC", "BCC", "LTC"),
                         [](const auto& info) { return info.param; });

TEST_P(SendRegtest, CoinsLeaveTheWalletAndArriveOnceMined) {
  const std::string to = foreignAddress();
  const double before = number(gateway("/parvalink/coinbalance", ""), "confirmedbalance");

  auto reply = gateway("/parvalink/sendcoins", R"(,"amount":"0.25","address":")" + to + "\"");
  ASSERT_EQ(reply.find("errcode")->text(), "0") << common::json::write(reply).value();
  EXPECT_EQ(reply.find("msg")->text(), "ok");
  ASSERT_EQ(reply.find(replyKey())->items().size(), 1u);
  const std::string txid = reply.find(replyKey())->items()[0].text();

  // The daemon knows the transaction: it pays the address the amount, the wallet the fee.
  auto tx = parsed(daemon("gettransaction", "[\"" + txid + "\"]"));
  const double fee = -number(tx, "fee");
  EXPECT_GT(fee, 0);
  EXPECT_DOUBLE_EQ(number(tx, "amount"), -0.25);
  const double after = number(gateway("/parvalink/coinbalance", ""), "confirmedbalance");
  EXPECT_NEAR(before - after, 0.25 + fee, 1e-9);

  ASSERT_TRUE(ltc().mine(1));
  int paid = -1;
  for (const auto& d : tx.find("details")->items())
    if (d.find("address")->text() == to) paid = std::stoi(d.find("vout")->text());
  ASSERT_GE(paid, 0);
  auto out = parsed(daemon("gettxout", "[\"" + txid + "\"," + std::to_string(paid) + "]"));
  EXPECT_EQ(number(out, "confirmations"), 1);
  EXPECT_DOUBLE_EQ(number(out, "value"), 0.25);
  EXPECT_EQ(out.find("scriptPubKey")->find("address") ? out.find("scriptPubKey")->find("address")->text()
                                                      : out.find("scriptPubKey")->find("addresses")->items()[0].text(),
            to);
}

TEST_P(SendRegtest, AnAmountAboveTheBalanceIsCode26AndNothingIsSent) {
  const std::string count = parsed(daemon("getwalletinfo")).find("txcount")->text();
  auto reply = gateway("/parvalink/sendcoins", R"(,"amount":"100000000","address":")" + foreignAddress() + "\"");
  EXPECT_EQ(reply.find("errcode")->text(), "26");
  EXPECT_EQ(parsed(daemon("getwalletinfo")).find("txcount")->text(), count);
}

TEST_P(SendRegtest, OneRequestIdPaysOnceHoweverOftenItIsSent) {
  const std::string to = foreignAddress();
  const std::string members =
      R"(,"amount":"0.125","requestid":"regtest-once-)" + GetParam() + R"(","address":")" + to + "\"";
  const std::string count = parsed(daemon("getwalletinfo")).find("txcount")->text();
  auto send = [&] {
    return gw_->signedPost("/parvalink/sendcoins", R"("cointype":")" + GetParam() + "\"" + members).body;
  };
  // Seven at once: one reaches the daemon, the others are told it is in doubt while it runs or
  // given its reply once it is done; then the same request again, later.
  std::vector<std::future<std::string>> burst;
  for (int i = 0; i < 7; ++i) burst.push_back(std::async(std::launch::async, send));
  std::vector<std::string> replies;
  for (auto& b : burst) replies.push_back(b.get());
  const std::string paid = send();
  auto first = parsed(paid);
  ASSERT_EQ(first.find("errcode")->text(), "0") << paid;
  const std::string inDoubt = R"({"errcode":10,"msg":"结果未知,请先核对钱包再重试"})";
  for (const std::string& r : replies) EXPECT_TRUE(r == paid || r == inDoubt) << r;
  EXPECT_NE(std::find(replies.begin(), replies.end(), paid), replies.end());
  // The wallet has exactly one transaction more, and it is the one every reply names.
  EXPECT_EQ(std::stoi(parsed(daemon("getwalletinfo")).find("txcount")->text()), std::stoi(count) + 1);
  const std::string txid = first.find(replyKey())->items()[0].text();
  auto tx = parsed(daemon("gettransaction", "[\"" + txid + "\"]"));
  EXPECT_DOUBLE_EQ(number(tx, "amount"), -0.125);
  // Labelled with the request id, so an operator settling an in-doubt send finds it in the wallet.
  ASSERT_NE(tx.find("comment"), nullptr);
  EXPECT_EQ(tx.find("comment")->text(), "regtest-once-" + GetParam());
}

}  // namespace
