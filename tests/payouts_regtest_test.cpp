// Payouts through the binary against a real regtest litecoind that relays replacements
// (-mempoolreplacement=1), with Litecoin's sends marked replaceable: a batch is one transaction
// the daemon knows and pays every output; its request id pays once, also at once and after a
// restart; a fee rate is the rate paid; a bump by request id replaces the batch at a higher fee;
// regtest has no fee estimate. One case on a second daemon without replacements shows a bump the
// node answered but did not take.
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/gateway.h"
#include "support/litecoind.h"
#include "support/regtest_coin_files.h"
#include "support/regtest_suite.h"
#include "support/temp_dir.h"

namespace {

using testsupport::Litecoind;

double number(const common::json::Value& doc, const std::string& key) {
  const auto* v = doc.find(key);
  return v ? std::stod(v->text()) : NAN;
}

const std::string kReplaceable = "Replaceable = true\n";

class PayoutsRegtest : public testsupport::RegtestSuite<> {
 protected:
  static void SetUpTestSuite() {
    Litecoind::setSharedArgs({"-mempoolreplacement=1"});
    startSuite({.blocks = 101, .extraToml = sendsToml, .limitExtra = kReplaceable});
  }
  // The ledger outlives any one gateway of the suite, as an operator's directory does.
  static std::string sendsToml(const std::string&) { return "[sends]\nDbPath = \"" + ledgerDir().string() + "\"\n"; }
  static testsupport::TempDir& ledgerDir() {
    static testsupport::TempDir dir{"parvalink-payouts-regtest"};
    return dir;
  }
  static void restartGateway() {
    regtest_.reset();
    regtest_ = std::make_unique<testsupport::RegtestGateway>(sendsToml, kReplaceable);
    gw_ = &regtest_->gateway();
  }
  static std::string post(const std::string& path, const std::string& members) {
    auto r = gw_->signedPost(path, R"("cointype":"LTC",)" + members);
    EXPECT_EQ(r.status, 200) << r.error;
    return r.body;
  }
  // Three addresses of no wallet of the daemon's: one key's 1-of-1 multisig in each address type.
  static std::vector<std::string> foreignAddresses() {
    std::vector<std::string> out;
    for (const char* type : {"legacy", "p2sh-segwit", "bech32"})
      out.push_back(
          parsed(daemon("createmultisig",
                        std::string(R"([1,["0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"],")") +
                            type + "\"]"))
              .find("address")
              ->text());
    return out;
  }
  static std::string outputs(const std::vector<std::string>& to, const std::vector<std::string>& amounts) {
    std::string list;
    for (size_t i = 0; i < to.size(); ++i)
      list += (i ? "," : "") + std::string(R"({"address":")") + to[i] + R"(","amount":")" + amounts[i] + "\"}";
    return R"("outputs":[)" + list + "]";
  }
  // The wallet's coins, confirmed or its own unconfirmed change.
  static double balance() {
    auto mine = *parsed(daemon("getbalances")).find("mine");
    return number(mine, "trusted") + number(mine, "untrusted_pending");
  }
  static int txcount() { return std::stoi(parsed(daemon("getwalletinfo")).find("txcount")->text()); }
  static std::string txidOf(const std::string& reply) {
    auto doc = parsed(reply);
    const auto* id = doc.find("transactionid");
    EXPECT_TRUE(id && id->isString()) << reply;
    return id && id->isString() ? id->text() : "";
  }
};

TEST_F(PayoutsRegtest, ABatchIsOneTransactionPayingEveryOutputOnce) {
  const auto to = foreignAddresses();
  const std::vector<std::string> amounts = {"0.1", "0.25", "0.00012345"};
  const double before = balance();
  const int count = txcount();
  const std::string batch = R"("requestid":"regtest-batch-1",)" + outputs(to, amounts);
  const std::string paid = post("/parvalink/sendmany", batch);
  const std::string txid = txidOf(paid);
  ASSERT_FALSE(txid.empty());
  EXPECT_EQ(txcount(), count + 1);

  auto tx = parsed(daemon("gettransaction", "[\"" + txid + "\"]"));
  const double fee = -number(tx, "fee");
  EXPECT_GT(fee, 0);
  EXPECT_NEAR(number(tx, "amount"), -(0.1 + 0.25 + 0.00012345), 1e-9);
  EXPECT_EQ(tx.find("comment")->text(), "regtest-batch-1");
  EXPECT_NEAR(before - balance(), 0.1 + 0.25 + 0.00012345 + fee, 1e-8);

  // Again, and after a restart: the same transaction, and no other.
  EXPECT_EQ(post("/parvalink/sendmany", batch), paid);
  restartGateway();
  EXPECT_EQ(post("/parvalink/sendmany", batch), paid);
  EXPECT_EQ(txcount(), count + 1);

  // Ten identical new batches at once: one transaction; the others told it is in doubt while it
  // runs, or given its reply once done.
  const std::string second = R"("requestid":"regtest-batch-2",)" + outputs(to, {"0.01", "0.02", "0.03"});
  std::vector<std::future<std::string>> burst;
  for (int i = 0; i < 10; ++i)
    burst.push_back(std::async(std::launch::async, [&] { return post("/parvalink/sendmany", second); }));
  std::vector<std::string> replies;
  for (auto& b : burst) replies.push_back(b.get());
  const std::string secondPaid = post("/parvalink/sendmany", second);
  ASSERT_FALSE(txidOf(secondPaid).empty());
  for (const std::string& r : replies)
    EXPECT_TRUE(r == secondPaid || r == R"({"errcode":10,"msg":"结果未知,请先核对钱包再重试"})") << r;
  EXPECT_EQ(txcount(), count + 2);

  // Each output arrives once a block holds the transaction.
  ASSERT_TRUE(ltc().mine(1));
  auto raw = parsed(daemon("getrawtransaction", "[\"" + txid + "\",true]"));
  for (size_t i = 0; i < to.size(); ++i) {
    bool found = false;
    for (const auto& out : raw.find("vout")->items()) {
      const auto* spk = out.find("scriptPubKey");
      const auto* address = spk->find("address");
      const std::string shown = address ? address->text() : spk->find("addresses")->items()[0].text();
      if (shown != to[i]) continue;
      found = true;
      EXPECT_NEAR(number(out, "value"), std::stod(amounts[i]), 1e-12);
      auto txout = parsed(daemon("gettxout", "[\"" + txid + "\"," + out.find("n")->text() + "]"));
      EXPECT_EQ(number(txout, "confirmations"), 1);
    }
    EXPECT_TRUE(found) << to[i];
  }
}

TEST_F(PayoutsRegtest, AFeeRateIsTheRatePaid) {
  const auto to = foreignAddresses();
  const std::string txid =
      txidOf(post("/parvalink/sendmany", R"("feerate":"25",)" + outputs(to, {"0.01", "0.02", "0.03"})));
  ASSERT_FALSE(txid.empty());
  const double fee = -number(parsed(daemon("gettransaction", "[\"" + txid + "\"]")), "fee");
  const double vsize = number(parsed(daemon("getrawtransaction", "[\"" + txid + "\",true]")), "vsize");
  const double rate = std::round(fee * 1e8) / vsize;
  EXPECT_GE(rate, 25.0) << fee << " / " << vsize;
  EXPECT_LE(rate, 25.5) << fee << " / " << vsize;

  const std::string single =
      post("/parvalink/sendcoins", R"("feerate":"25","amount":"0.04","address":")" + to[0] + "\"");
  auto doc = parsed(single);
  ASSERT_EQ(doc.find("errcode")->text(), "0") << single;
  const std::string one = doc.find("transactionid")->items()[0].text();
  const double fee1 = -number(parsed(daemon("gettransaction", "[\"" + one + "\"]")), "fee");
  const double vsize1 = number(parsed(daemon("getrawtransaction", "[\"" + one + "\",true]")), "vsize");
  EXPECT_GE(std::round(fee1 * 1e8) / vsize1, 25.0);
  EXPECT_LE(std::round(fee1 * 1e8) / vsize1, 25.5);
}

TEST_F(PayoutsRegtest, ABumpByRequestIdReplacesTheBatchAtAHigherFee) {
  const auto to = foreignAddresses();
  const std::string original = txidOf(post("/parvalink/sendmany", R"("requestid":"regtest-bump-1","feerate":"12",)" +
                                                                      outputs(to, {"0.01", "0.02", "0.03"})));
  ASSERT_FALSE(original.empty());
  EXPECT_TRUE(parsed(daemon("getmempoolentry", "[\"" + original + "\"]")).find("bip125-replaceable")->boolean());
  const double originalFee = -number(parsed(daemon("gettransaction", "[\"" + original + "\"]")), "fee");

  const std::string bumped = post("/parvalink/bumpfee", R"("requestid":"regtest-bump-1","feerate":"30")");
  auto reply = parsed(bumped);
  ASSERT_EQ(reply.find("errcode")->text(), "0") << bumped;
  EXPECT_EQ(reply.find("replaces")->text(), original);
  const std::string replacement = reply.find("transactionid")->text();
  // The daemon holds the replacement at a higher fee, and the original no more.
  auto entry = parsed(daemon("getmempoolentry", "[\"" + replacement + "\"]"));
  EXPECT_GT(number(*entry.find("fees"), "base"), originalFee);
  EXPECT_NEAR(std::stod(reply.find("fee")->text()), number(*entry.find("fees"), "base"), 1e-8);
  EXPECT_FALSE(ltc().call("getmempoolentry", "[\"" + original + "\"]"));
  // Repeated: the recorded replacement, no second bump.
  EXPECT_EQ(post("/parvalink/bumpfee", R"("requestid":"regtest-bump-1","feerate":"30")"), bumped);

  auto status = parsed(post("/parvalink/sendstatus", R"("requestid":"regtest-bump-1")"));
  EXPECT_EQ(status.find("state")->text(), "sent");
  EXPECT_EQ(status.find("transactionid")->text(), original);
  EXPECT_EQ(status.find("replacedby")->text(), replacement);
  ASSERT_NE(status.find("walletconflicts"), nullptr);
  EXPECT_EQ(status.find("walletconflicts")->items()[0].text(), replacement);

  // Once the replacement is mined, the original is conflicted.
  ASSERT_TRUE(ltc().mine(1));
  status = parsed(post("/parvalink/sendstatus", R"("requestid":"regtest-bump-1")"));
  EXPECT_LT(number(status, "confirmations"), 0);
}

TEST_F(PayoutsRegtest, RegtestHasNoFeeEstimate) {
  EXPECT_EQ(post("/parvalink/estimatefee", R"("blocks":6)"), R"({"errcode":39,"mesage":"lite 暂无费率估算"})");
  EXPECT_TRUE(
      gw_->waitForOutput("lite no fee estimate:Insufficient data or no feerate found", std::chrono::seconds(5)));
}

// A node that does not relay replacements answers bumpfee with a new transaction and keeps the
// original: the bump is not answered as done.
TEST_F(PayoutsRegtest, ANodeWithoutReplacementsKeepsTheOriginalAndTheBumpIsNotDone) {
  Litecoind plain;
  ASSERT_TRUE(plain.ready()) << plain.startError();
  auto address = plain.call("getnewaddress");
  ASSERT_TRUE(address);
  ASSERT_TRUE(plain.call("generatetoaddress", "[101," + *address + "]"));
  testsupport::TempDir dir{"parvalink-payouts-plain"};
  testsupport::Gateway::Options o;
  testsupport::addRegtestCoinFiles(o, plain, dir.string(), kReplaceable);
  testsupport::Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  const auto to = foreignAddresses();
  auto sent =
      parsed(gw.signedPost("/parvalink/sendmany", R"("cointype":"LTC",)" + outputs(to, {"0.01", "0.02", "0.03"})).body);
  ASSERT_EQ(sent.find("errcode")->text(), "0");
  const std::string original = sent.find("transactionid")->text();
  EXPECT_EQ(
      gw.signedPost("/parvalink/bumpfee", R"("cointype":"LTC","transactionid":")" + original + R"(","feerate":"30")")
          .body,
      R"({"errcode":44,"mesage":"lite 替换交易未进入内存池"})");
  EXPECT_TRUE(plain.call("getmempoolentry", "[\"" + original + "\"]"));
  EXPECT_TRUE(gw.waitForOutput("lite replacement not in the mempool:getmempoolentry ", std::chrono::seconds(5)));
}

}  // namespace
