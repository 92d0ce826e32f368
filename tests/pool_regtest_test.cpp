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

namespace {

using testsupport::Gateway;
using testsupport::Litecoind;

TEST(PoolRegtest, ABurstOf500ChainHeightRequestsIsAllAnswered) {
  if (!Litecoind::installed()) GTEST_SKIP() << Litecoind::kBinary << " is not installed";
  Litecoind& ltc = Litecoind::shared();
  ASSERT_TRUE(ltc.ready()) << ltc.startError();
  const std::string height = testsupport::regtestCall("getblockcount");

  char tmpl[] = "/tmp/parvalink-pool-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  Gateway::Options o;
  testsupport::addRegtestCoinFiles(o, ltc, dir);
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
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
