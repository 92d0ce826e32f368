// What the events tests' fake daemon answers a follower: an idle chain at height 100 and a wallet
// listing of unconfirmed receives.
#pragma once

#include <string>

#include "support/fake_daemon.h"

namespace testsupport {

// The set-up calls of a coin driver and a chain that stays at block 100 ("h100").
inline void answerAnIdleChain(FakeDaemon& daemon) {
  daemon.on("settxfee", Answer::result("true"));
  daemon.on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
  daemon.on("getblockcount", Answer::result("100"));
  daemon.on("getblockhash", R"([100])", Answer::result(R"("h100")"));
}

// `n` unconfirmed receives, each its own transaction, as listsinceblock lists them.
inline std::string mempoolListing(int n, const std::string& lastblock = "h100") {
  std::string list;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) list += ",";
    list += R"({"address":"addr-)" + std::to_string(i) +
            R"(","category":"receive","amount":0.10000000,"vout":0,)"
            R"("confirmations":0,"txid":"tx-)" +
            std::to_string(i) + R"(","time":1766300000})";
  }
  return R"({"transactions":[)" + list + R"(],"removed":[],"lastblock":")" + lastblock + "\"}";
}

}  // namespace testsupport
