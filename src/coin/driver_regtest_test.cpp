// The BTC, BCC and LTC drivers against a real regtest litecoind: what they answer is checked
// against what the daemon itself reports.
#include <cstdio>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "coin/driver_test_fixture.h"
#include "support/litecoind.h"
#include "support/regtest_suite.h"

namespace drivertest {
namespace {

using testsupport::Litecoind;
using tmpl::Operation;

// The check is an EXPECT because ASSERT cannot be used in a function that returns a value. After a
// failure the caller goes on with an empty value.
common::json::Value parsed(const std::string& json) {
  auto v = common::json::parse(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : common::json::Value();
}

// The daemon is started once for the suite, so blocks and payments pile up from test to test and
// from coin to coin. The tests therefore read heights and balances from the daemon instead of
// assuming them. Of the 101 blocks, the first has a reward old enough to spend, since a coinbase
// needs 100 blocks on top of it.
class Regtest : public testsupport::RegtestSuite<testing::TestWithParam<CoinCase>> {
 protected:
  // Mature coins to spend; the drivers are called here, no gateway.
  static void SetUpTestSuite() { startSuite({.blocks = 101, .gateway = false}); }
  // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to be
  // asked for here before the daemon's port is used. The coin file is written before initconfig,
  // which takes the connection from it.
  void SetUp() override {
    RegtestSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    writeCoinFile(coin(), coinToml(coin(), ltc().rpcPort(), ltc().user(), ltc().password()));
    driver = coin().make();
    testsupport::CapturedOutput captured;
    bool ok = run(driver->initconfig());
    std::string out = captured.take();
    ASSERT_TRUE(ok) << out;
  }
  const CoinCase& coin() const { return GetParam(); }
  std::string text(const std::string& method, const std::string& params = "null") {
    return parsed(daemon(method, params)).text();
  }
  // Returns the id of the payment, which stays unconfirmed until the caller mines a block. The
  // amount goes in without quotes, as a JSON number.
  std::string pay(const std::string& address, const std::string& amount) {
    return text("sendtoaddress", "[\"" + address + "\"," + amount + "]");
  }

  // What the driver prints is captured and dropped, so these tests judge the replies alone.
  ClientReply call(tmpl::Operation op, const std::string& json = "{}") {
    common::json::Value parm = body(json);
    testsupport::CapturedOutput captured;
    ClientReply r = run(driver->serve(op, parm));
    return r;
  }

  std::unique_ptr<coin::CoinDriver> driver;
};
INSTANTIATE_TEST_SUITE_P(Coins, Regtest, testing::ValuesIn(coinsOf({"BTC", "BCC", "LTC"})), coinName);

TEST_P(Regtest, HeightFollowsMining) {
  ASSERT_TRUE(ltc().mine(2));
  EXPECT_EQ(call(Operation::ChainHeight), R"({"errcode":0,"height":)" + daemon("getblockcount") + "}");
}

TEST_P(Regtest, BalancesAreTheWallets) {
  // An ASSERT inside the lambda leaves the lambda, not the test, so the steps after it still run.
  auto check = [&] {
    auto r = call(Operation::CoinBalance);
    ASSERT_TRUE(r) << r.error();
    auto reply = parsed(*r);
    // The daemon writes eight decimals (400.00000000), the reply the shortest form (400).
    EXPECT_EQ(std::stod(reply.find("confirmedbalance")->text()), std::stod(daemon("getbalance", R"(["*"])")));
    EXPECT_EQ(std::stod(reply.find("unconfirmed")->text()), std::stod(daemon("getunconfirmedbalance")));
    EXPECT_EQ(reply.find("errcode")->text(), "0");
  };
  // Mining first confirms what earlier tests left pending. The balances are then compared once in
  // that settled state and once with a fresh payment not yet in a block.
  ASSERT_TRUE(ltc().mine(1));
  check();
  pay(text("getnewaddress"), "1.5");
  check();
}

TEST_P(Regtest, TransInfoReportsPaymentsWithTheirConfirmationHeights) {
  std::string a1 = text("getnewaddress"), a2 = text("getnewaddress");
  std::string tx1 = pay(a1, "1.25"), tx2 = pay(a2, "0.5");
  ASSERT_TRUE(ltc().mine(1));
  // Read between the two minings, so h is the block that holds both payments. The two blocks mined
  // after it bring their confirmations to 1 + 2 = 3.
  std::string h = daemon("getblockcount");
  ASSERT_TRUE(ltc().mine(2));
  std::string pending = pay(a1, "0.1");  // in no block: passed over by every coin

  auto r = call(Operation::TransInfo, R"({"starth":)" + h + R"(,"endh":)" + h + "}");
  ASSERT_TRUE(r) << r.error();
  auto reply = parsed(*r);
  EXPECT_EQ(reply.find("cointype")->text(), coin().type);
  std::map<std::string, std::string> received;  // txid -> value of the incoming entry
  bool anyOutgoing = false;
  for (const auto& e : reply.find("outputs")->items()) {
    std::string txid = e.find("transactionid")->text();
    EXPECT_NE(txid, pending);
    // The same block also holds records that are not under test, such as its mining reward.
    if (txid != tx1 && txid != tx2) continue;
    EXPECT_EQ(e.find("confirmationheight")->text(), h);
    auto tx = parsed(daemon("gettransaction", "[\"" + txid + "\"]"));
    EXPECT_EQ(e.find("confirmations")->text(), tx.find("confirmations")->text());
    EXPECT_EQ(e.find("confirmations")->text(), "3");
    EXPECT_EQ(e.find("vout") != nullptr, coin().type != "LTC");
    // Both payments go to the wallet's own addresses, so each can be listed twice: as a negative
    // outgoing record and as a positive incoming one. Only the incoming one goes into the map.
    if (e.find("value")->text()[0] == '-') {
      anyOutgoing = true;
    } else {
      received[txid] = e.find("value")->text();
      EXPECT_EQ(e.find("address")->text(), txid == tx1 ? a1 : a2);
    }
  }
  // Comparing the whole map also catches a payment that is missing from the reply, which the
  // checks inside the loop would pass over.
  EXPECT_EQ(received, (std::map<std::string, std::string>{{tx1, "1.25"}, {tx2, "0.5"}}));
  EXPECT_EQ(anyOutgoing, coin().type != "BTC");  // Bitcoin leaves its outgoing records out
}

TEST_P(Regtest, UnspentTotalsPerAddress) {
  std::string a3 = text("getnewaddress"), a4 = text("getnewaddress");
  // Three separate payments make three outputs on one address, which the reply must add up to
  // exactly 0.3. They are mined because the listing asks for at least one confirmation.
  for (int i = 0; i < 3; ++i) pay(a3, "0.1");
  pay(a4, "0.2");
  ASSERT_TRUE(ltc().mine(1));
  auto r = call(Operation::ListUnspent, R"({"address":[")" + a3 + R"(",")" + a4 + R"("]})");
  ASSERT_TRUE(r) << r.error();
  if (coin().type == "LTC") {
    EXPECT_EQ(*r, "");
    return;
  }
  // A set of "address=amount" texts makes the comparison independent of the order in which the
  // addresses are listed.
  std::set<std::string> got;
  auto reply = parsed(*r);
  for (const auto& u : reply.find("unspents")->items())
    got.insert(u.find("address")->text() + "=" + u.find("Amount")->text());
  EXPECT_EQ(got, (std::set<std::string>{a3 + "=0.3", a4 + "=0.2"}));
}

TEST_P(Regtest, RawTransactionsSignedByTheDaemonAreBroadcast) {
  std::string to = text("getnewaddress");
  // The transaction starts with no inputs; fundrawtransaction picks them and adds the change, and
  // then the wallet signs. The id is worked out by decoding before the broadcast, so the driver's
  // answer is checked against a value that it did not supply.
  std::string raw = text("createrawtransaction", R"([[],{")" + to + R"(":0.01}])");
  std::string funded = parsed(daemon("fundrawtransaction", "[\"" + raw + "\"]")).find("hex")->text();
  std::string hex = parsed(daemon("signrawtransactionwithwallet", "[\"" + funded + "\"]")).find("hex")->text();
  std::string txid = parsed(daemon("decoderawtransaction", "[\"" + hex + "\"]")).find("txid")->text();

  EXPECT_EQ(call(Operation::SendRawTransaction, R"({"data":")" + hex + R"("})"),
            R"({"cointype":")" + coin().type + R"(","errcode":0,"msg":"OK","transactionids":")" + txid + R"("})");
  std::string refused = coin().type == "BTC"   ? R"({"cointype":"BTC","errcode":34,"msg":"发送原始交易信息出错"})"
                        : coin().type == "BCC" ? R"({"cointype":"BCC","errcode":34,"msg":" 发送原始交易信息出错"})"
                                               : R"({"cointype":"LTC","errcode":33,"msg":"lite 发送原始交易信息出错"})";
  EXPECT_EQ(call(Operation::SendRawTransaction, R"({"data":"00"})").error(), refused);
}

// Two transactions spending one coin: the first broadcast, the second mined straight into a block.
// The wallet then lists the first as conflicted (confirmations -1), and a window that holds it
// answers without it.
TEST_P(Regtest, TransInfoPassesOverAConflictedRecord) {
  auto coins = parsed(daemon("listunspent", "[1]"));
  ASSERT_FALSE(coins.items().empty());
  const auto& spent = coins.items()[0];
  std::string input = R"([{"txid":")" + spent.find("txid")->text() + R"(","vout":)" + spent.find("vout")->text() + "}]";
  double amount = std::stod(spent.find("amount")->text());
  // Spends the same coin on each call and gives all but the fee to a new address, so there is no
  // change output. A coin of 50 with a fee of 0.001 pays out 49.99900000. The two calls differ in
  // address and fee and so make two transactions that exclude each other.
  auto signedSpend = [&](double fee) {
    char value[64];
    std::snprintf(value, sizeof value, "%.8f", amount - fee);
    std::string raw =
        text("createrawtransaction", "[" + input + R"(,{")" + text("getnewaddress") + R"(":)" + value + "}]");
    return parsed(daemon("signrawtransactionwithwallet", "[\"" + raw + "\"]")).find("hex")->text();
  };
  std::string conflicted = text("sendrawtransaction", "[\"" + signedSpend(0.001) + "\"]");
  // generateblock takes the signed transaction itself, so it gets into the block without passing
  // through the mempool, where the first spend already uses the coin.
  auto mined = parsed(daemon("generateblock", "[\"" + text("getnewaddress") + "\",[\"" + signedSpend(0.002) + "\"]]"));
  auto block = parsed(daemon("getblock", "[\"" + mined.find("hash")->text() + "\"]"));
  // Entry 0 of a block is its coinbase, so the transaction handed to generateblock is entry 1.
  std::string winner = block.find("tx")->items().at(1).text();
  std::string info = daemon("gettransaction", "[\"" + conflicted + "\"]");
  // The precondition of the test: unless the wallet reports -1, the window would hold no
  // conflicted record and the checks below would prove nothing.
  ASSERT_EQ(parsed(info).find("confirmations")->text(), "-1") << info;
  std::string h = daemon("getblockcount");

  auto r = call(Operation::TransInfo, R"({"starth":)" + h + R"(,"endh":)" + h + "}");
  ASSERT_TRUE(r) << r.error();
  auto reply = parsed(*r);
  std::set<std::string> txids;
  for (const auto& e : reply.find("outputs")->items()) txids.insert(e.find("transactionid")->text());
  EXPECT_EQ(txids.count(winner), 1u) << *r;
  EXPECT_EQ(txids.count(conflicted), 0u) << *r;
}

// A daemon of its own with two wallets loaded, the gateway's and another: wallet calls on "/" are
// refused (-19) until the coin's Wallet names one.
class TwoWallets : public testing::TestWithParam<CoinCase> {
 protected:
  static constexpr const char* kOther = "other";
  // Both statics are set up on first use and shared by every test of the suite, so the daemon
  // starts and is filled once. The outcome is checked on each use, so a failed preparation shows
  // in each test that needs it.
  static Litecoind& ltc() {
    static Litecoind instance;
    static const bool prepared = [] {
      if (!instance.ready()) return false;
      // The last argument asks for a legacy wallet instead of a descriptor one.
      if (!instance.call("createwallet", std::string(R"([")") + kOther + R"(",false,false,"",false,false])"))
        return false;
      if (!instance.mine(101, Litecoind::kWallet)) return false;
      // Coins of its own in the other wallet, which no operation may touch.
      auto to = instance.callWallet(kOther, "getnewaddress");
      // The address is still the JSON text the daemon returned, quotes included, so it is put into
      // the parameters as it is. The block mined afterwards confirms the 2.5 and leaves the other
      // wallet with a settled balance to compare against.
      return to && instance.callWallet(Litecoind::kWallet, "sendtoaddress", "[" + *to + ",2.5]") &&
             instance.mine(1, Litecoind::kWallet);
    }();
    EXPECT_TRUE(prepared) << instance.startError();
    return instance;
  }
  void SetUp() override {
    // Asked before the first use of ltc(), so a machine without the program skips the test and
    // does not try to start a daemon.
    if (!Litecoind::installed()) GTEST_SKIP() << Litecoind::kBinary << " is not installed";
    ASSERT_TRUE(ltc().ready()) << ltc().startError();
  }
  const CoinCase& coin() const { return GetParam(); }

  // Sets the driver up with `walletLine` in its RPC table (and, for BTC, a key to derive from).
  void setUp(const std::string& walletLine) {
    std::string toml = coinToml(coin(), ltc().rpcPort(), ltc().user(), ltc().password());
    const std::string table = "[" + coin().rpcTable + "]\n";
    // The line goes directly under the table's heading; at the end of the file it could land in
    // another table. An empty line leaves the setting out.
    toml.insert(toml.find(table) + table.size(), walletLine);
    // The 9 is the length of "xpub-test", the key text in the fixture's configuration; if either
    // changes, the other must follow.
    toml.replace(toml.find("xpub-test"), 9, kTpub);
    writeCoinFile(coin(), toml);
    driver = coin().make();
    testsupport::CapturedOutput captured;
    bool ok = run(driver->initconfig());
    std::string out = captured.take();
    ASSERT_TRUE(ok) << out;
  }
  // Returns the printed output beside the reply, because the hint about the wallet setting is
  // looked for there and not in the reply.
  std::pair<ClientReply, std::string> call(tmpl::Operation op, const std::string& json = "{}") {
    common::json::Value parm = body(json);
    testsupport::CapturedOutput captured;
    ClientReply r = run(driver->serve(op, parm));
    return {r, captured.take()};
  }
  // Asks a wallet directly, past the driver, to get the value to compare with. The answer is raw
  // JSON, so a text keeps its quotes until it is parsed.
  std::string wallet(const std::string& name, const std::string& method, const std::string& params = "null") {
    auto r = ltc().callWallet(name, method, params);
    EXPECT_TRUE(r) << name << " " << method << ": " << (r ? "" : r.error());
    return r ? *r : "";
  }

  // BIP32 test vector 1's master, re-encoded for the test network.
  static constexpr const char* kTpub =
      "tpubD6NzVbkrYhZ4XgiXtGrdW5XDAPFCL9h7we1vwNCpn8tGbBcgfVYjXyhWo4E1xkh56hjod1RhGjxbaTLV3X4FyWuejifB9jusQ46QzG87VKp";
  std::unique_ptr<coin::CoinDriver> driver;
};
INSTANTIATE_TEST_SUITE_P(Coins, TwoWallets, testing::ValuesIn(coinsOf({"BTC", "BCC", "LTC"})), coinName);

TEST_P(TwoWallets, WithoutTheSettingWalletCallsFailWithTheHint) {
  // Set-up must succeed even without the setting; the refusal shows at the first wallet call, here
  // the balance, as code 27.
  setUp("");
  auto [reply, out] = call(Operation::CoinBalance);
  EXPECT_EQ(reply.error(), "{\"errcode\":27,\"mesage\":\"" + coin().p + "获取已确认余额出错\"}");
  EXPECT_NE(out.find("Wallet file not specified (must request wallet RPC through /wallet/<filename> uri-path). Set "
                     "Wallet in the [" +
                     coin().rpcTable + "] table of ./src/" + coin().dir + "/" + coin().dir +
                     ".toml to the name of the daemon wallet to use.\n"),
            std::string::npos)
      << out;
}

TEST_P(TwoWallets, WithTheSettingEveryOperationUsesTheNamedWallet) {
  setUp(std::string("Wallet = \"") + Litecoind::kWallet + "\"\n");
  // Taken before the first operation and compared as text further down. The blocks in between are
  // mined to the named wallet, so their rewards do not change this balance.
  const std::string otherBefore = wallet(kOther, "getbalance");
  const std::string w = Litecoind::kWallet;

  auto height = call(Operation::ChainHeight).first;
  EXPECT_EQ(height, R"({"errcode":0,"height":)" + wallet(w, "getblockcount") + "}");

  auto balance = call(Operation::CoinBalance).first;
  ASSERT_TRUE(balance) << balance.error();
  auto b = parsed(*balance);
  EXPECT_EQ(std::stod(b.find("confirmedbalance")->text()), std::stod(wallet(w, "getbalance", R"(["*"])")));

  auto created = call(Operation::CreateAddress);
  ASSERT_TRUE(created.first) << created.first.error() << created.second;
  const std::string address = parsed(*created.first).find("address")->text();
  // The same question is put to both wallets: the new address must be known to the named one and
  // unknown to the other, which shows where the driver created it.
  auto mine = parsed(wallet(w, "getaddressinfo", "[\"" + address + "\"]"));
  auto theirs = parsed(wallet(kOther, "getaddressinfo", "[\"" + address + "\"]"));
  const char* held = coin().type == "BTC" ? "iswatchonly" : "ismine";  // BTC imports it watch-only
  EXPECT_TRUE(mine.find(held)->boolean()) << address;
  EXPECT_FALSE(theirs.find(held)->boolean()) << address;

  // A payment to it is listed by the transaction query and the unspent totals.
  const std::string txid = parsed(wallet(w, "sendtoaddress", "[\"" + address + "\",0.75]")).text();
  ASSERT_TRUE(ltc().mine(1, w));
  const std::string h = wallet(w, "getblockcount");
  auto listed = call(Operation::TransInfo, R"({"starth":)" + h + R"(,"endh":)" + h + "}").first;
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_NE(listed->find(txid), std::string::npos) << *listed;
  auto unspent = call(Operation::ListUnspent, R"({"address":[")" + address + R"("]})").first;
  ASSERT_TRUE(unspent) << unspent.error();
  // The LTC driver does not serve this listing, so only BTC and BCC are held to a total. It is
  // exactly 0.75 because the address is new and has received this one payment.
  if (coin().type != "LTC") {
    EXPECT_NE(unspent->find(R"([{"Amount":0.75,"address":")" + address + "\"}]"), std::string::npos) << *unspent;
  }

  EXPECT_EQ(wallet(kOther, "getbalance"), otherBefore);

  // A send goes from the named wallet: the daemon knows the transaction there. (To the address
  // just created, so that no later case finds another wallet's balance changed.)
  auto sent = call(Operation::TransferAccounts, R"({"address":")" + address + R"(","amount":"0.2"})");
  ASSERT_TRUE(sent.first) << sent.first.error() << sent.second;
  auto reply = parsed(*sent.first);
  const std::string key = coin().type == "LTC" ? "transactionid" : "transcationids";
  ASSERT_NE(reply.find(key), nullptr) << *sent.first;
  // Checked before the first element is read: the reply must hold a list with exactly one id.
  ASSERT_TRUE(reply.find(key)->isArray() && reply.find(key)->items().size() == 1) << *sent.first;
  const std::string sentTx = reply.find(key)->items()[0].text();
  ASSERT_FALSE(sentTx.empty()) << *sent.first;
  // gettransaction finds the transactions of the wallet it is asked on, so an answer here ties the
  // send to the named wallet.
  EXPECT_EQ(parsed(wallet(w, "gettransaction", "[\"" + sentTx + "\"]")).find("txid")->text(), sentTx);
}

}  // namespace
}  // namespace drivertest
