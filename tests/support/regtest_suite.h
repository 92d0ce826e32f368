// The fixture of a test suite on the shared regtest litecoind: the suite's cases skip where the
// daemon is not installed and fail where it did not start or the suite's set-up did not finish.
// The set-up runs once per suite, since mining and a gateway's start cost seconds: it mines
// `blocks` to a new address of the daemon's wallet (101 make the first coinbase spendable), then,
// unless told otherwise, starts one gateway (RegtestGateway) for all the suite's cases.
//
//   class SendRegtest : public testsupport::RegtestSuite<testing::TestWithParam<std::string>> {
//    protected:
//     static void SetUpTestSuite() { startSuite({.blocks = 101}); }
//   };
//   TEST_P(SendRegtest, ...) { gw_->signedPost(...); daemon("getbalance"); }
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/gateway.h"
#include "support/litecoind.h"
#include "support/regtest_coin_files.h"

namespace testsupport {

template <class Base = ::testing::Test>
class RegtestSuite : public Base {
 public:
  struct Start {
    int blocks = 0;
    bool gateway = true;
    // More of the gateway's main configuration, given the directory its Bitcoin store is in.
    std::function<std::string(const std::string& dir)> extraToml = {};
    // More of the BTC and LTC coin files' [limit] table.
    std::string limitExtra = {};
  };

 protected:
  static void SetUpTestSuite() { startSuite({}); }
  static void TearDownTestSuite() {
    gw_ = nullptr;
    regtest_.reset();
    started_ = false;
  }
  void SetUp() override {
    if (!Litecoind::installed()) GTEST_SKIP() << Litecoind::kBinary << " is not installed";
    ASSERT_TRUE(ltc().ready()) << ltc().startError();
    ASSERT_TRUE(started_) << "the suite's set-up did not finish";
    if (withGateway_) {
      ASSERT_TRUE(gw_ && gw_->running());
    }
  }

  // For SetUpTestSuite. Does nothing where the daemon is not there: SetUp says why.
  static void startSuite(Start start) {
    withGateway_ = start.gateway;
    if (!Litecoind::installed() || !ltc().ready()) return;
    if (start.blocks > 0) {
      auto address = ltc().call("getnewaddress");
      if (!address || !ltc().call("generatetoaddress", "[" + std::to_string(start.blocks) + "," + *address + "]"))
        return;
      minedTo_ = common::json::parseWhole(*address).value().text();
    }
    if (start.gateway) {
      regtest_ = std::make_unique<RegtestGateway>(start.extraToml, start.limitExtra);
      gw_ = &regtest_->gateway();
    }
    started_ = true;
  }

  static Litecoind& ltc() { return Litecoind::shared(); }
  // The daemon's own answer; a failure fails the test.
  static std::string daemon(const std::string& method, const std::string& params = "null") {
    return regtestCall(method, params);
  }
  // A JSON answer (the daemon's or the gateway's) as a document; one that does not parse fails the
  // test and reads as null.
  static common::json::Value parsed(const std::string& json) {
    auto v = common::json::parseWhole(json);
    EXPECT_TRUE(v) << json;
    return v ? *v : common::json::Value();
  }

  static inline std::unique_ptr<RegtestGateway> regtest_;
  static inline Gateway* gw_ = nullptr;
  // The address the set-up mined to (empty when it mined nothing).
  static inline std::string minedTo_;

 private:
  static inline bool started_ = false;
  static inline bool withGateway_ = true;
};

}  // namespace testsupport
