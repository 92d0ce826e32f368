// Driver set-up: loading the coin's file, the printed record, the fee, the error table and the
// wallet poller.
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "coin/driver_test_fixture.h"

namespace drivertest {
namespace {

using coin::DriverCode;
using testsupport::Answer;

class Setup : public testing::TestWithParam<CoinCase> {
 protected:
  const CoinCase& coin() const { return GetParam(); }
  // Runs InitDriver and every task it started until they end; stdout lands in `out`.
  bool init(coin::CoinDriver& d) {
    testsupport::CapturedOutput captured;
    bool ok = run(d.InitDriver());
    out = captured.take();
    return ok;
  }
  // Writes the coin's file with `keys` added to its RPC table after the port, sets the driver up
  // and asks it for the chain height: whether each worked; stdout lands in `out`.
  struct Outcome {
    bool ready, answered;
  };
  Outcome setUpWithRpcKeys(const std::string& keys) {
    const std::string portLine = coin().portKey + " = " + std::to_string(daemon.port()) + "\n";
    std::string text = coinToml(coin(), daemon.port());
    text.insert(text.find(portLine) + portLine.size(), keys);
    writeCoinFile(coin(), text);
    auto d = coin().make();
    testsupport::CapturedOutput captured;
    Outcome o{};
    o.ready = run(d->initconfig());
    o.answered = o.ready && run(d->ChainHeight(body("{}"))).has_value();
    out = captured.take();
    return o;
  }
  testsupport::FakeDaemon daemon;
  std::string out;
};
INSTANTIATE_TEST_SUITE_P(Coins, Setup, testing::ValuesIn(allCoins()), coinName);

TEST_P(Setup, PrintsTheRecordMaskedSetsTheFeeAndPollsOnce) {
  writeCoinFile(coin(), coinToml(coin(), daemon.port()));
  daemon.on("settxfee", Answer::result("true"));
  daemon.on("getwalletinfo", Answer::result(R"({"walletversion":169900,"balance":1.5,"txcount":3})"));
  auto d = coin().make();
  ASSERT_TRUE(init(*d)) << out;

  std::string record = "{Title:" + coin().dir + " WalletInfo:{WalletKey:******} Limit:{Fee:0.0001} " + coin().rpcField +
                       ":{" + coin().userKey + ":drvuser " + coin().passwordKey + ":****** " + coin().hostKey +
                       ":127.0.0.1 " + coin().portKey + ":" + std::to_string(daemon.port()) + "}" +
                       (coin().type == "BTC" ? " Db:{DbPath:./db} Pubkey:{Pubkeystr:xpub-test}" : "") + "}\n";
  EXPECT_NE(out.find(record), std::string::npos) << out;
  EXPECT_EQ(out.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(out.find("wallet-key-xyz"), std::string::npos);

  auto fee = daemon.requestsFor("settxfee");
  ASSERT_EQ(fee.size(), 1u);
  EXPECT_EQ(fee[0].params, "[0.0001]");
  EXPECT_EQ(fee[0].authorization, "Basic ZHJ2dXNlcjpzM2NyZXQtcHc=");  // drvuser:s3cret-pw

  if (coin().type == "ZEC") {
    EXPECT_NE(out.find("zcashgetinfo begin:\n"), std::string::npos);
    EXPECT_TRUE(daemon.requestsFor("getwalletinfo").empty());
    EXPECT_TRUE(traces(out).empty());
  } else {
    EXPECT_NE(out.find("WalletInfo:\n"), std::string::npos);
    EXPECT_EQ(daemon.requestsFor("getwalletinfo").size(), 1u);
    auto m = traceMessages(out);
    if (coin().type == "BTC") {
      ASSERT_FALSE(m.empty());
      EXPECT_EQ(m.front(), "DEBUG|PubKey:xpub-test");
      EXPECT_NE(out.find("bitcoin address index store: ./db/bitcoindb\n"), std::string::npos) << out;
      m.erase(m.begin());
    }
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].rfind("DEBUG|WalletInfo resp:{", 0), 0u) << m[0];
  }
  // Number 34 names the raw broadcast's failure, but Litecoin's parameter error.
  DriverCode code34 = coin().type == "LTC" ? DriverCode::BadParameter : DriverCode::RawTransaction;
  EXPECT_EQ(tmpl::render(d->failure(code34)), coin().type == "BTC" ? R"({"errcode":34,"mesage":"发送原始交易信息出错"})"
                                              : coin().type == "BCC"
                                                  ? R"({"errcode":34,"mesage":" 发送原始交易信息出错"})"
                                              : coin().type == "LTC" ? R"({"errcode":34,"mesage":"lite 传入参数错误"})"
                                                                     : R"({"errcode":34,"mesage":""})");
  EXPECT_EQ(tmpl::render(d->failure(DriverCode::Success)), R"({"errcode":0,"mesage":"成功"})");
}

TEST(SetupBitcoin, NeverPrintsAnExtendedPrivateKey) {
  testsupport::FakeDaemon daemon;
  const CoinCase& c = coinCase("BTC");
  std::string key =
      "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";
  std::string toml = coinToml(c, daemon.port());
  toml.replace(toml.find("xpub-test"), 9, key);
  writeCoinFile(c, toml);
  auto d = c.make();
  testsupport::CapturedOutput captured;
  bool ok = run(d->initconfig());
  std::string out = captured.take();
  EXPECT_NE(out.find("Pubkey:{Pubkeystr:******}"), std::string::npos) << out;
  EXPECT_EQ(out.find(key), std::string::npos);
  // The gateway never holds private keys: such a configuration does not start.
  EXPECT_FALSE(ok);
  auto m = traceMessages(out);
  ASSERT_EQ(m.size(), 2u) << out;
  EXPECT_EQ(m[0], "DEBUG|PubKey:******");
  EXPECT_EQ(m[1].rfind("ERROR| Pubkeystr holds an extended private key", 0), 0u) << m[1];
}

TEST_P(Setup, RefusesAMissingFileOrAMistypedValue) {
  writeCoinFile(coin(), "");
  auto d = coin().make();
  EXPECT_FALSE(init(*d));
  EXPECT_EQ(out, "open ./src/" + coin().dir + "/" + coin().dir + ".toml: No such file or directory\n");

  writeCoinFile(coin(), coinToml(coin(), daemon.port(), "u", "p", "0.0001"));  // fee as a TOML number
  EXPECT_FALSE(init(*d));
  EXPECT_NE(out.find("Fee"), std::string::npos) << out;
  EXPECT_TRUE(daemon.requests().empty());
  EXPECT_EQ(tmpl::render(d->failure(DriverCode::ConfirmedBalance)),
            R"({"errcode":27,"mesage":""})");  // no table without a loaded file
}

TEST_P(Setup, RefusesAFeeThatIsNotANumber) {
  std::string feeTrace = coin().type == "LTC"   ? "lite inner json error:"
                         : coin().type == "ZEC" ? "zcash inner json error:"
                                                : "inner json error:";
  for (const char* fee : {R"("abc")", R"(" 1")", R"("")"}) {
    writeCoinFile(coin(), coinToml(coin(), daemon.port(), "u", "p", fee));
    auto d = coin().make();
    EXPECT_FALSE(init(*d)) << fee;
    std::string text = std::string(fee).substr(1, std::string(fee).size() - 2);
    std::vector<std::string> expected{"ERROR|" + feeTrace + "strconv.ParseFloat: parsing \"" + text +
                                      "\": invalid syntax"};
    if (coin().type == "BTC") expected.insert(expected.begin(), "DEBUG|PubKey:xpub-test");  // the key step comes first
    EXPECT_EQ(traceMessages(out), expected);
  }
  EXPECT_TRUE(daemon.requests().empty());
}

TEST_P(Setup, BoundsOnTheDaemonsRepliesComeFromTheRpcTable) {
  daemon.on("settxfee", Answer::result("true"));
  daemon.on("getblockcount", Answer::result("123456"));  // a body of 40 bytes
  struct Case {
    std::string keys;
    bool setUp, heightAnswered;
    std::string printed;  // a part of standard output
  };
  const Case cases[] = {
      {"", true, true, ""},
      {"MaxReplyBytes = 39\n", true, false, ": body limit exceeded\n"},
      {"maxreplybytes = 40\nReplyBytesHeld = 40\n", true, true, ""},
      {"ReplyBytesHeld = 39\n", true, false, ": reply too large for the memory budget\n"},
      {"MaxReplyBytes = 0\nReplyBytesHeld = 0\n", true, true, ""},  // 0: the defaults
      {"ReplyBytesHeld = -1\n", false, false,
       "ReplyBytesHeld in [" + coin().rpcTable + "] must be from 0 to 68719476736, not -1\n"},
  };
  for (const Case& k : cases) {
    Outcome o = setUpWithRpcKeys(k.keys);
    EXPECT_EQ(o.ready, k.setUp) << k.keys << out;
    EXPECT_EQ(o.answered, k.heightAnswered) << k.keys << out;
    EXPECT_NE(out.find(k.printed), std::string::npos) << k.keys << out;
  }
}

// Every integer of the coin's file and its fee, at and past the ends of their ranges: a value
// outside ends the set-up with a line naming the key, before any daemon call.
TEST_P(Setup, IntegersAndTheFeeAreRefusedOutsideTheirRanges) {
  daemon.on("settxfee", Answer::result("true"));
  daemon.on("getblockcount", Answer::result("7"));
  struct Bounds {
    std::string key;
    int64_t least, most;
  };
  const Bounds bounds[] = {{coin().portKey, 0, 65535},
                           {"MaxReplyBytes", 0, 4294967295},
                           {"ReplyBytesHeld", 0, int64_t{64} << 30},
                           {"Connections", 0, 65535}};
  const std::string portLine = coin().portKey + " = " + std::to_string(daemon.port()) + "\n";
  for (const Bounds& b : bounds) {
    for (int64_t value : {b.least - 1, b.least, b.most, b.most + 1, INT64_MAX, INT64_MIN}) {
      const bool inside = value >= b.least && value <= b.most;
      std::string text = coinToml(coin(), daemon.port());
      const std::string line = b.key + " = " + std::to_string(value) + "\n";
      if (b.key == coin().portKey)
        text.replace(text.find(portLine), portLine.size(), line);
      else
        text.insert(text.find(portLine) + portLine.size(), line);
      writeCoinFile(coin(), text);
      auto d = coin().make();
      testsupport::CapturedOutput captured;
      const bool ready = run(d->initconfig());
      out = captured.take();
      EXPECT_EQ(ready, inside) << line << out;
      const std::string refusal = b.key + " in [" + coin().rpcTable + "] must be from " + std::to_string(b.least) +
                                  " to " + std::to_string(b.most) + ", not " + std::to_string(value) + "\n";
      EXPECT_EQ(out.find(refusal) != std::string::npos, !inside) << line << out;
    }
  }
  for (auto [fee, accepted] : {std::pair{"0", true},
                               {"1", true},
                               {"0.00000001", true},
                               {"-0.0001", false},
                               {"1.0001", false},
                               {"1e300", false},
                               {"inf", false},
                               {"NaN", false}}) {
    writeCoinFile(coin(), coinToml(coin(), daemon.port(), "u", "p", std::string("\"") + fee + "\""));
    auto d = coin().make();
    testsupport::CapturedOutput captured;
    EXPECT_EQ(run(d->initconfig()), accepted) << fee;
    out = captured.take();
    EXPECT_EQ(
        out.find("Fee in [limit] must be a number from 0 to 1, not " + std::string(fee) + "\n") != std::string::npos,
        !accepted)
        << out;
  }
}

// Connections in the RPC table turns the pool on (a number, or "auto" with its bounds); the
// configuration line shows it only when set.
TEST_P(Setup, ConnectionsComeFromTheRpcTableAndShowInTheLineOnlyWhenSet) {
  daemon.on("settxfee", Answer::result("true"));
  daemon.on("getblockcount", Answer::result("7"));
  struct Accepted {
    std::string keys;
    std::string tail;  // what follows the port in the configuration line
  };
  const Accepted accepted[] = {
      {"", ""},
      {"Connections = 0\n", ""},
      {"connections = 3\n", " Connections:3"},
      // A pool that sizes itself, its bounds shown as in force.
      {"Connections = \"auto\"\n", " Connections:auto ConnectionsMin:4 ConnectionsMax:64"},
      {"Connections = \"auto\"\nConnectionsMin = 1\nConnectionsMax = 16\n",
       " Connections:auto ConnectionsMin:1 ConnectionsMax:16"},
      {"Connections = \"auto\"\nConnectionsMax = 4\n", " Connections:auto ConnectionsMin:4 ConnectionsMax:4"},
      // The bounds are read only with "auto".
      {"Connections = 3\nConnectionsMax = 0\n", " Connections:3"},
  };
  const std::string port = std::to_string(daemon.port());
  for (const Accepted& k : accepted) {
    Outcome o = setUpWithRpcKeys(k.keys);
    EXPECT_TRUE(o.ready && o.answered) << k.keys << out;
    EXPECT_NE(out.find(coin().portKey + ":" + port + k.tail + "}"), std::string::npos) << k.keys << out;
  }

  auto inTable = [&](std::string_view key, std::string_view why) {
    return std::string(key) + " in [" + coin().rpcTable + "] " + std::string(why) + "\n";
  };
  struct Refused {
    std::string keys;
    std::string line;  // the failure line that ends the set-up
  };
  const Refused refused[] = {
      {"Connections = -1\n", inTable("Connections", "must be from 0 to 65535, not -1")},
      {"Connections = \"auto\"\nConnectionsMax = 0\n", inTable("ConnectionsMax", "must be from 1 to 65535, not 0")},
      {"Connections = \"auto\"\nConnectionsMax = 65536\n",
       inTable("ConnectionsMax", "must be from 1 to 65535, not 65536")},
      {"Connections = \"auto\"\nConnectionsMin = 0\n", inTable("ConnectionsMin", "must be from 1 to 65535, not 0")},
      {"Connections = \"auto\"\nConnectionsMin = 8\nConnectionsMax = 4\n",
       inTable("ConnectionsMin", "must be no larger than ConnectionsMax, not 8 above 4")},
      // Other texts are refused, naming the key.
      {"Connections = \"AUTO\"\n", inTable("Connections", "must be from 0 to 65535 or \"auto\", not \"AUTO\"")},
      {"Connections = \"16\"\n", inTable("Connections", "must be from 0 to 65535 or \"auto\", not \"16\"")},
      {"Connections = 1.5\n", "cannot load a TOML float into a integer field"},
  };
  for (const Refused& k : refused) {
    Outcome o = setUpWithRpcKeys(k.keys);
    EXPECT_FALSE(o.ready) << k.keys << out;
    EXPECT_FALSE(o.answered) << k.keys << out;
    EXPECT_NE(out.find(k.line), std::string::npos) << k.keys << out;
  }
}

}  // namespace
}  // namespace drivertest
