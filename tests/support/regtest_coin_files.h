// The coin files of a gateway whose BTC, BCC and LTC all speak to one regtest litecoind: the fee
// 0.0001, the daemon's credentials, and for Bitcoin the address-index store and a test-network key.
#pragma once

#include <string>

#include "support/gateway.h"
#include "support/litecoind.h"

namespace testsupport {

// BIP32 test vector 1's master, re-encoded for the test network.
inline const std::string kRegtestTpub =
    "tpubD6NzVbkrYhZ4XgiXtGrdW5XDAPFCL9h7we1vwNCpn8tGbBcgfVYjXyhWo4E1xkh56hjod1RhGjxbaTLV3X4FyWuejifB9jusQ46QzG87VKp";

inline void addRegtestCoinFiles(Gateway::Options& o, const Litecoind& ltc, const std::string& dbPath) {
  const std::string port = std::to_string(ltc.rpcPort());
  const std::string rpc = "[rpc]\nRpcuser = \"" + ltc.user() + "\"\nRpcpassword = \"" + ltc.password() +
                          "\"\nRpchost = \"127.0.0.1\"\nRpcport = " + port + "\n";
  o.types = R"(["BTC","BCC","LTC"])";
  o.files["src/bitcoin/bitcoin.toml"] = "[limit]\nFee = \"0.0001\"\n" + rpc + "[db]\nDbPath = \"" + dbPath +
                                        "\"\n[pubkey]\nPubkeystr = \"" + kRegtestTpub + "\"\n";
  o.files["src/bucash/bucash.toml"] = "[limit]\nFee = \"0.0001\"\n" + rpc;
  o.files["src/lite/lite.toml"] = "[limit]\nFee = \"0.0001\"\n[literpc]\nLiterpcuser = \"" + ltc.user() +
                                  "\"\nLiterpcpassword = \"" + ltc.password() +
                                  "\"\nLitehost = \"127.0.0.1\"\nLiteport = " + port + "\n";
}

}  // namespace testsupport
