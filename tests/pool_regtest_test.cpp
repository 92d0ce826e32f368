// The daemon connection pool against a real regtest litecoind with its default work queue (16
// waiting requests): a burst of 500 chain-height requests at once through the gateway, each of
// which the daemon would refuse in part if they reached it together, all answered.
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/gateway.h"
#include "support/litecoind.h"
#include "support/regtest_coin_files.h"
#include "support/regtest_suite.h"
#include "support/temp_dir.h"

namespace {

using testsupport::Gateway;

// The gateway is this test's own, with a pool.
class PoolRegtest : public testsupport::RegtestSuite<> {
 protected:
  static void SetUpTestSuite() { startSuite({.gateway = false}); }
};

TEST_F(PoolRegtest, ABurstOf500ChainHeightRequestsIsAllAnswered) {
  const std::string height = daemon("getblockcount");

  const testsupport::TempDir dir{"parvalink-pool"};
  Gateway::Options o;
  testsupport::addRegtestCoinFiles(o, ltc(), dir.string());
  o.files["src/lite/lite.toml"] += "Connections = 8\n";  // [literpc] is the file's last table
  o.logLevel = "ERROR";
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();

  std::vector<std::future<std::string>> pending;
  for (int i = 0; i < 500; ++i)
    pending.push_back(std::async(std::launch::async, [&] {
      auto r = gw.signedPost("/parvalink/blockchain/height", R"("cointype":"LTC")");
      return r.status == 200 ? r.body : "exchange failed: " + r.error;
    }));
  int failed = 0;
  for (auto& p : pending)
    if (p.get() != R"({"errcode":0,"height":)" + height + "}") ++failed;
  EXPECT_EQ(failed, 0) << gw.stdoutText().substr(0, 4000);
}

}  // namespace
