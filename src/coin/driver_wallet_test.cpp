// The Wallet setting against the fake daemon: which target each call goes to, what start-up
// prints, and the hint on a daemon's "name the wallet" refusal.
#include <gtest/gtest.h>

#include "coin/driver_test_fixture.h"

namespace drivertest {
namespace {

using testsupport::Answer;
using tmpl::Operation;

class WalletSetting : public testing::TestWithParam<CoinCase> {
 protected:
  const CoinCase& coin() const { return GetParam(); }
  // Sets the coin up with `walletLine` added to its RPC table; the set-up's output.
  std::string setUp(const std::string& walletLine, int port = 0) {
    std::string toml = coinToml(coin(), port ? port : daemon.port());
    const std::string table = "[" + coin().rpcTable + "]\n";
    toml.insert(toml.find(table) + table.size(), walletLine);
    writeCoinFile(coin(), toml);
    daemon.on("settxfee", Answer::result("true"));
    driver = coin().make();
    testsupport::CapturedOutput captured;
    EXPECT_TRUE(run(driver->initconfig()));
    return captured.take();
  }
  std::string call(tmpl::Operation op, const std::string& json = "{}") {
    common::json::Value parm = body(json);
    testsupport::CapturedOutput captured;
    (void)run(driver->serve(op, parm));
    return captured.take();
  }

  testsupport::FakeDaemon daemon;
  std::unique_ptr<coin::CoinDriver> driver;
};
INSTANTIATE_TEST_SUITE_P(Coins, WalletSetting, testing::ValuesIn(allCoins()), coinName);

TEST_P(WalletSetting, EveryCallGoesToTheNamedWallet) {
  const std::string printed = setUp("Wallet = \"watch only/1\"\n");
  // The configuration line is the one of a file without the setting; the wallet has its own.
  EXPECT_NE(printed.find("\ncurrent rpc wallet: \"watch only/1\" /wallet/watch%20only%2F1\n"), std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("Wallet:"), std::string::npos) << printed;
  daemon.on("getblockcount", Answer::result("7"));
  call(Operation::ChainHeight);
  call(Operation::CoinBalance);
  call(Operation::TransInfo, R"({"starth":1,"endh":2})");
  auto requests = daemon.requests();
  ASSERT_GE(requests.size(), 4u);  // settxfee, getblockcount, getbalance, getblockcount ...
  for (const auto& r : requests) EXPECT_EQ(r.target, "/wallet/watch%20only%2F1") << r.method;
}

TEST_P(WalletSetting, WithoutItCallsGoToTheRootAndTextsStayAsTheyWere) {
  const std::string printed = setUp("");
  EXPECT_EQ(printed.find("rpc wallet"), std::string::npos) << printed;
  call(Operation::ChainHeight);
  for (const auto& r : daemon.requests()) EXPECT_EQ(r.target, "/") << r.method;
}

TEST_P(WalletSetting, AnUnreachableDaemonIsNamedWithTheWalletsAddress) {
  setUp("Wallet = \"w\"\n", 1);  // nothing listens on port 1
  const std::string out = call(Operation::ChainHeight);
  EXPECT_NE(out.find("Post \"http://127.0.0.1:1/wallet/w\": dial tcp 127.0.0.1:1: connect:"), std::string::npos) << out;
}

TEST_P(WalletSetting, ARefusalAskingForTheWalletSaysWhereToNameIt) {
  const std::string file = "./src/" + coin().dir + "/" + coin().dir + ".toml";
  struct Case {
    std::string walletLine;
    int64_t code;
    std::string message;
    std::string hint;  // empty: the line is the daemon's message alone
  } cases[] = {
      {"", -19,
       "Multiple wallets are loaded. Please select which wallet to use by requesting the RPC through the "
       "/wallet/<walletname> URI path.",
       " Set Wallet in the [" + coin().rpcTable + "] table of " + file + " to the name of the daemon wallet to use."},
      {"", -18, "No wallet is loaded. Load a wallet using loadwallet or create a new one with createwallet.",
       " Set Wallet in the [" + coin().rpcTable + "] table of " + file + " to the name of the daemon wallet to use."},
      {"Wallet = \"gone\"\n", -18, "Requested wallet does not exist or is not loaded",
       " Set Wallet in the [" + coin().rpcTable + "] table of " + file +
           " to the name of a wallet the daemon has loaded (now \"gone\")."},
      {"", -4, "Error: Please enter the wallet passphrase with walletpassphrase first.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    setUp(c.walletLine);
    daemon.on("getbalance", Answer::error(c.code, c.message));
    const std::string out = call(Operation::CoinBalance);
    // The reply is the table's, as for any refusal; only the printed line says more.
    EXPECT_NE(out.find("GetBalance err:" + c.message + c.hint + "\n"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace drivertest
