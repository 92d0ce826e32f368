// The configured fee follows a real regtest litecoind through the binary: a daemon down when the
// gateway starts gets the fee once it comes up, and a daemon restarted (which resets its wallet
// fee) pays the configured fee on the next send, all without restarting the gateway.
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/gateway.h"
#include "support/litecoind.h"
#include "support/routes.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Gateway;
using testsupport::Litecoind;

// Far from the daemon's -fallbackfee (0.0001) and from its unset wallet fee (0).
constexpr double kFee = 0.00123;

common::json::Value parsed(const common::Result<std::string>& json) {
  EXPECT_TRUE(json) << json.error();
  auto v = common::json::parseWhole(json ? *json : "null");
  EXPECT_TRUE(v) << *json;
  return v ? *v : common::json::Value();
}

double number(const common::json::Value& doc, const std::string& key) {
  const auto* v = doc.find(key);
  return v ? std::stod(v->text()) : NAN;
}

double paytxfee(const Litecoind& ltc) { return number(parsed(ltc.call("getwalletinfo")), "paytxfee"); }

// Waits (bounded) for `done`; the gateway's poller asks once a second.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

TEST(FeeRegtest, TheFeeReachesADaemonStartedLateAndSurvivesItsRestart) {
  if (!Litecoind::installed()) GTEST_SKIP() << Litecoind::kBinary << " is not installed";
  // A daemon of this test's own: it is stopped and started under the gateway.
  Litecoind ltc;
  ASSERT_TRUE(ltc.ready()) << ltc.startError();
  ASSERT_TRUE(ltc.mine(101));
  ltc.pause();

  Gateway::Options o;
  o.types = R"(["LTC"])";
  o.files["src/lite/lite.toml"] = "[limit]\nFee = \"0.00123\"\n[literpc]\nLiterpcuser = \"" + ltc.user() +
                                  "\"\nLiterpcpassword = \"" + ltc.password() +
                                  "\"\nLitehost = \"127.0.0.1\"\nLiteport = " + std::to_string(ltc.rpcPort()) + "\n";
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText() << gw.stderrText();
  EXPECT_TRUE(gw.waitForOutput("Call settxfee fail: ", 10s)) << gw.stdoutText();

  ASSERT_TRUE(ltc.resume());
  EXPECT_TRUE(eventually([&] { return paytxfee(ltc) == kFee; })) << "paytxfee " << paytxfee(ltc);
  EXPECT_TRUE(gw.waitForOutput("|settxfee 0.00123 applied: set-up could not apply it\n", 10s)) << gw.stdoutText();

  // Restarted: the daemon's wallet fee is back to none until the poller has seen the restart (an
  // uptime lower than before, or calls that got no answer) and applied the fee again. Uptime
  // counts whole seconds: the daemon runs a few first, as a daemon restarted in service has.
  EXPECT_TRUE(eventually([&] {
    auto up = ltc.call("uptime");
    return up && std::stoull(*up) >= 5;
  }));
  ltc.pause();
  ASSERT_TRUE(ltc.resume());
  EXPECT_TRUE(gw.waitForOutput("|settxfee 0.00123 applied: the daemon ", 10s)) << gw.stdoutText();
  auto to = parsed(ltc.call("getnewaddress")).text();
  auto reply = gw.signedPost(testsupport::kSend, R"("cointype":"LTC","amount":"0.25","address":")" + to + "\"");
  ASSERT_EQ(reply.status, 200) << reply.error;
  auto sent = parsed(reply.body);
  ASSERT_EQ(number(sent, "errcode"), 0) << reply.body << gw.stdoutText();
  std::string txid = sent.find("transactionid")->items().front().text();

  auto tx = parsed(ltc.call("gettransaction", "[\"" + txid + "\"]"));
  auto decoded = parsed(ltc.call("decoderawtransaction", "[\"" + tx.find("hex")->text() + "\"]"));
  double paidPerKvB = -number(tx, "fee") / number(decoded, "vsize") * 1000;
  EXPECT_NEAR(paidPerKvB, kFee, kFee / 100) << "the send paid " << paidPerKvB << " per kvB";
  EXPECT_EQ(paytxfee(ltc), kFee);
}

}  // namespace
