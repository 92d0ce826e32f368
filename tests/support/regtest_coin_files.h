// The coin files of a gateway whose BTC, BCC and LTC all speak to one regtest litecoind: the fee
// 0.0001, the daemon's credentials, and for Bitcoin the address-index store and a test-network key.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/gateway.h"
#include "support/litecoind.h"
#include "support/temp_dir.h"

namespace testsupport {

// BIP32 test vector 1's master, re-encoded for the test network.
inline const std::string kRegtestTpub =
    "tpubD6NzVbkrYhZ4XgiXtGrdW5XDAPFCL9h7we1vwNCpn8tGbBcgfVYjXyhWo4E1xkh56hjod1RhGjxbaTLV3X4FyWuejifB9jusQ46QzG87VKp";

// `limitExtra` goes into the BTC and LTC files' [limit] table (e.g. "Replaceable = true\n").
inline void addRegtestCoinFiles(Gateway::Options& o, const Litecoind& ltc, const std::string& dbPath,
                                const std::string& limitExtra = "") {
  const std::string port = std::to_string(ltc.rpcPort());
  const std::string rpc = "[rpc]\nRpcuser = \"" + ltc.user() + "\"\nRpcpassword = \"" + ltc.password() +
                          "\"\nRpchost = \"127.0.0.1\"\nRpcport = " + port + "\n";
  o.types = R"(["BTC","BCC","LTC"])";
  o.files["src/bitcoin/bitcoin.toml"] = "[limit]\nFee = \"0.0001\"\n" + limitExtra + rpc + "[db]\nDbPath = \"" +
                                        dbPath + "\"\n[pubkey]\nPubkeystr = \"" + kRegtestTpub + "\"\n";
  o.files["src/bucash/bucash.toml"] = "[limit]\nFee = \"0.0001\"\n" + rpc;
  o.files["src/lite/lite.toml"] = "[limit]\nFee = \"0.0001\"\n" + limitExtra + "[literpc]\nLiterpcuser = \"" +
                                  ltc.user() + "\"\nLiterpcpassword = \"" + ltc.password() +
                                  "\"\nLitehost = \"127.0.0.1\"\nLiteport = " + port + "\n";
}

// A gateway serving BTC, BCC and LTC on the shared regtest daemon, for a test suite's lifetime:
// its Bitcoin index store, and whatever `extraToml(dir)` adds, in a temporary directory that goes
// with it.
//
//   static void SetUpTestSuite() { regtest_ = std::make_unique<RegtestGateway>(); }
//   regtest_->gateway().signedPost(...);
class RegtestGateway {
 public:
  explicit RegtestGateway(const std::function<std::string(const std::string& dir)>& extraToml = {},
                          const std::string& limitExtra = "") {
    Gateway::Options o;
    addRegtestCoinFiles(o, Litecoind::shared(), dir_, limitExtra);
    if (extraToml) o.extraToml = extraToml(dir_);
    gateway_ = std::make_unique<Gateway>(o);
  }

  Gateway& gateway() { return *gateway_; }
  const std::string& dir() const { return dir_; }

 private:
  TempDir tmp_{"parvalink-regtest"};
  std::string dir_ = tmp_.string();
  // Last, so that the gateway stops before its store's directory goes.
  std::unique_ptr<Gateway> gateway_;
};

// The shared regtest daemon's answer to `method`; a failure fails the calling test.
inline std::string regtestCall(const std::string& method, const std::string& params = "null") {
  auto r = Litecoind::shared().call(method, params);
  EXPECT_TRUE(r) << method << " " << params << ": " << (r ? "" : r.error());
  return r ? *r : "";
}

}  // namespace testsupport
