// The configured fee on the daemon's wallet: the wallet poller applies a fee the daemon missed or
// lost (down at set-up, restarted since), and a send that finds the fee due applies it first.
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "coin/driver_test_fixture.h"

namespace drivertest {
namespace {

using testsupport::Answer;

std::vector<std::string> calls(const std::vector<testsupport::Request>& requests, size_t first) {
  std::vector<std::string> c;
  for (size_t i = 0; i < std::min(first, requests.size()); ++i)
    c.push_back(requests[i].method + " " + requests[i].params);
  return c;
}

// Litecoin's set-up with its poller on a private io_context.
class FeePoller : public testing::Test {
 protected:
  // Starts the driver and runs set-up and the poller until the daemon has been asked for its uptime
  // `uptimes` times, or a bound that only a poller gone wrong reaches; what they printed.
  std::string runUntilUptimes(size_t uptimes) {
    testsupport::CapturedOutput captured;
    writeCoinFile(ltc, coinToml(ltc, daemon.port()));
    driver = ltc.make();
    boost::asio::co_spawn(io, driver->InitDriver(), [this](std::exception_ptr, bool r) { ready = r; });
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (asked("uptime") < uptimes && std::chrono::steady_clock::now() < limit)
      io.run_for(std::chrono::milliseconds(20));
    return captured.take();
  }
  size_t asked(const std::string& method) const { return daemon.requestsFor(method).size(); }

  const CoinCase& ltc = coinCase("LTC");
  testsupport::FakeDaemon daemon;
  boost::asio::io_context io;
  std::unique_ptr<coin::CoinDriver> driver;
  bool ready = false;
};

TEST_F(FeePoller, AppliesTheFeeThatSetUpCouldNotOnceTheDaemonTakesItAndSaysARefusalOnce) {
  daemon.on("uptime", Answer::result("100"));
  daemon.on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
  daemon.onCall("getwalletinfo", 1, Answer::error(-18, "No wallet is loaded"));
  daemon.on("settxfee", Answer::error(-8, "txfee cannot be less than min relay tx fee"));
  daemon.onCall("settxfee", 1, Answer::hangUp());        // set-up: no answer
  daemon.onCall("settxfee", 4, Answer::result("true"));  // the third pass: taken
  std::string out = runUntilUptimes(4);                  // one pass after the fee was taken
  ASSERT_TRUE(ready) << out;

  EXPECT_EQ(calls(daemon.requests(), 9),
            (std::vector<std::string>{"settxfee [0.0001]", "getwalletinfo null", "uptime null", "settxfee [0.0001]",
                                      "getwalletinfo null", "uptime null", "settxfee [0.0001]", "uptime null",
                                      "settxfee [0.0001]"}));
  EXPECT_EQ(asked("settxfee"), 4u) << "an applied fee is asked again";
  EXPECT_NE(out.find("Call settxfee fail: "), std::string::npos) << out;  // set-up's failure line, as ever
  auto m = traceMessages(out);
  ASSERT_EQ(m.size(), 4u) << out;
  // -18 asks for a wallet to be named: the line says where.
  EXPECT_EQ(m[0],
            "ERROR|WalletInfo error:No wallet is loaded Set Wallet in the [literpc] table of ./src/lite/lite.toml "
            "to the name of the daemon wallet to use.");
  EXPECT_EQ(m[1], "ERROR|settxfee 0.0001 not applied: txfee cannot be less than min relay tx fee");
  EXPECT_EQ(m[2].rfind("DEBUG|WalletInfo resp:{", 0), 0u) << m[2];
  EXPECT_EQ(m[3], "INFO|settxfee 0.0001 applied: set-up could not apply it");
}

TEST_F(FeePoller, AppliesTheFeeAgainAfterTheDaemonRestartsOrComesBackAndNotWhileItIsDown) {
  daemon.on("settxfee", Answer::result("true"));
  daemon.on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
  daemon.on("uptime", Answer::result("100"));
  daemon.onCall("uptime", 2, Answer::result("3"));  // restarted between the first two passes
  daemon.onCall("uptime", 3, Answer::hangUp());     // down
  std::string out = runUntilUptimes(5);
  ASSERT_TRUE(ready) << out;

  EXPECT_EQ(calls(daemon.requests(), 9),
            (std::vector<std::string>{"settxfee [0.0001]", "getwalletinfo null", "uptime null", "uptime null",
                                      "settxfee [0.0001]", "uptime null", "uptime null", "settxfee [0.0001]",
                                      "uptime null"}));
  auto m = traceMessages(out);
  ASSERT_EQ(m.size(), 3u) << out;
  EXPECT_EQ(m[1], "INFO|settxfee 0.0001 applied: the daemon restarted");
  EXPECT_EQ(m[2], "INFO|settxfee 0.0001 applied: the daemon could not be reached");
}

TEST_F(FeePoller, EndsOnceTheWalletAnsweredWhenTheDaemonHasNoUptimeOrNoWalletFee) {
  struct Case {
    const char* daemonIs;
    Answer settxfee;
    size_t uptimes;  // asked before the poller ends
  };
  for (const Case& c : {Case{"without uptime", Answer::result("true"), 1},
                        Case{"without settxfee", Answer::error(-32601, "Method not found"), 0}}) {
    testsupport::FakeDaemon fake;
    fake.on("settxfee", c.settxfee);
    fake.on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
    writeCoinFile(ltc, coinToml(ltc, fake.port()));
    auto d = ltc.make();
    boost::asio::io_context own;
    bool ok = false;
    testsupport::CapturedOutput captured;
    boost::asio::co_spawn(own, d->InitDriver(), [&](std::exception_ptr, bool r) { ok = r; });
    own.run_for(std::chrono::seconds(30));
    captured.take();
    EXPECT_TRUE(own.stopped()) << c.daemonIs << ": the poller still runs";
    EXPECT_TRUE(ok) << c.daemonIs;
    EXPECT_EQ(fake.requestsFor("uptime").size(), c.uptimes) << c.daemonIs;
    EXPECT_EQ(fake.requestsFor("getwalletinfo").size(), 1u) << c.daemonIs;
  }
}

// A send that finds the fee due (here: the daemon gave set-up no answer) applies it first; when
// the daemon will not take it, nothing is sent at the daemon's own fee.
TEST(FeeBeforeSend, AppliesADueFeeFirstAndRefusesTheSendWhenTheDaemonWillNotTakeIt) {
  struct Case {
    const char* name;
    Answer secondSettxfee;
    bool sent;
    std::string trace;
  };
  const Case cases[] = {
      {"taken", Answer::result("true"), true, "INFO|settxfee 0.0001 applied: set-up could not apply it"},
      {"refused", Answer::error(-8, "txfee cannot be less than min relay tx fee"), false,
       "ERROR|lite Send coin error:settxfee 0.0001 not applied: txfee cannot be less than min relay tx fee"},
      {"no answer", Answer::hangUp(), false, "ERROR|lite Send coin error:settxfee 0.0001 not applied: "},
  };
  const CoinCase& ltc = coinCase("LTC");
  for (const Case& c : cases) {
    testsupport::FakeDaemon daemon;
    daemon.onCall("settxfee", 1, Answer::hangUp());
    daemon.onCall("settxfee", 2, c.secondSettxfee);
    daemon.onCall("settxfee", 3, Answer::result("true"));
    daemon.on("sendfrom", Answer::result(R"("tx-1")"));
    writeCoinFile(ltc, coinToml(ltc, daemon.port()));
    auto driver = ltc.make();
    testsupport::CapturedOutput captured;
    ASSERT_TRUE(run(driver->initconfig())) << c.name;
    auto sent = testsupport::runAwait(driver->TransferAccounts(body(R"({"amount":"0.1","address":"a"})")));
    std::string out = captured.take();
    auto m = traceMessages(out);
    ASSERT_FALSE(m.empty()) << c.name << out;
    EXPECT_EQ(m.back().rfind(c.trace, 0), 0u) << c.name << ": " << m.back();
    if (c.sent) {
      ASSERT_TRUE(sent.has_value()) << c.name;
      EXPECT_EQ(calls(daemon.requests(), 9), (std::vector<std::string>{"settxfee [0.0001]", "settxfee [0.0001]",
                                                                       R"(sendfrom ["","a",0.1,1,"",""])"}));
      continue;
    }
    ASSERT_FALSE(sent.has_value()) << c.name;
    EXPECT_EQ(tmpl::render(sent.error()), R"({"errcode":26,"mesage":"lite 发送数字币出错"})") << c.name;
    EXPECT_TRUE(sent.error().nothingSent) << c.name;
    EXPECT_TRUE(daemon.requestsFor("sendfrom").empty()) << c.name;
    // Still due: the next send asks again, and sends once the daemon takes it.
    auto again = run(driver->TransferAccounts(body(R"({"amount":"0.1","address":"a"})")));
    EXPECT_TRUE(again.has_value()) << c.name;
    EXPECT_EQ(daemon.requestsFor("settxfee").size(), 3u) << c.name;
    EXPECT_EQ(daemon.requestsFor("sendfrom").size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace drivertest
