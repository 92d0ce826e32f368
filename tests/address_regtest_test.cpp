// Receive-address creation through the binary against a real regtest litecoind, which stands in
// for the BTC, BCC and LTC daemons: what the gateway hands out is checked against what the daemon
// itself derives and holds.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bitcoin/hd/descriptor_checksum.h"
#include "bitcoin/hd/extended_key.h"
#include "common/json.h"
#include "support/gateway.h"
#include "support/litecoind.h"
#include "support/regtest_coin_files.h"
#include "support/regtest_suite.h"

namespace {

using testsupport::Gateway;
using testsupport::Litecoind;

std::string member(const common::json::Value& doc, const std::string& key) {
  const auto* v = doc.find(key);
  return v && v->isString() ? v->text() : "";
}

bool flag(const common::json::Value& doc, const std::string& key) {
  const auto* v = doc.find(key);
  return v && v->isBool() && v->boolean();
}

// One gateway serving BTC, BCC and LTC, all pointed at the shared daemon.
class AddressRegtest : public testsupport::RegtestSuite<> {
 protected:
  static std::string create(const std::string& coin) {
    auto r = gw_->signedPost("/parvalink/createaddr", R"("cointype":")" + coin + "\"");
    EXPECT_EQ(r.status, 200) << r.error;
    return r.body;
  }
};

TEST_F(AddressRegtest, BitcoinAddressesAreTheDaemonsOwnDerivationsImportedWatchOnly) {
  for (int index = 1; index <= 3; ++index) {
    SCOPED_TRACE("index " + std::to_string(index));
    auto reply = parsed(create("BTC"));
    const std::string address = member(reply, "address");
    EXPECT_EQ(member(reply, "privkey"), "");

    // The daemon wants the descriptor with its checksum.
    auto info = parsed(
        daemon("getdescriptorinfo", "[\"pkh(" + testsupport::kRegtestTpub + "/" + std::to_string(index) + ")\"]"));
    auto derived = parsed(daemon("deriveaddresses", "[\"" + member(info, "descriptor") + "\"]"));
    ASSERT_EQ(derived.items().size(), 1u);
    EXPECT_EQ(address, derived.items()[0].text());

    auto held = parsed(daemon("getaddressinfo", "[\"" + address + "\"]"));
    EXPECT_TRUE(flag(held, "iswatchonly"));
    EXPECT_FALSE(flag(held, "ismine"));
  }
}

// The checksums the gateway puts on imported descriptors are the daemon's own: addr() of derived
// receive addresses and of the daemon's own kinds of address, and the other shapes it parses.
TEST_F(AddressRegtest, DescriptorChecksumsAreTheDaemonsOwn) {
  const hd::ExtendedKey parent = hd::decodeExtendedKey(testsupport::kRegtestTpub).value();
  std::vector<std::string> descriptors;
  for (uint32_t index : {1u, 2u, 3u, 17u, 1000u, 2147483647u})
    descriptors.push_back("addr(" + hd::childAddress(parent, index).value() + ")");
  for (const char* type : {"legacy", "p2sh-segwit", "bech32"})
    descriptors.push_back("addr(" + parsed(daemon("getnewaddress", std::string(R"(["",")") + type + "\"]")).text() +
                          ")");
  descriptors.push_back("raw(deadbeef)");
  descriptors.push_back("pkh(" + testsupport::kRegtestTpub + "/7)");
  descriptors.push_back("wpkh(" + testsupport::kRegtestTpub + "/0/*)");
  for (const std::string& d : descriptors) {
    SCOPED_TRACE(d);
    auto info = parsed(daemon("getdescriptorinfo", "[\"" + d + "\"]"));
    EXPECT_EQ(hd::descriptorChecksum(d).value(), member(info, "checksum"));
  }
}

TEST_F(AddressRegtest, WalletAddressesComeWithTheDaemonsKey) {
  for (const std::string coin : {"BCC", "LTC"}) {
    SCOPED_TRACE(coin);
    auto reply = parsed(create(coin));
    const std::string address = member(reply, "address");
    ASSERT_FALSE(address.empty());
    EXPECT_TRUE(flag(parsed(daemon("getaddressinfo", "[\"" + address + "\"]")), "ismine"));
    EXPECT_EQ(parsed(daemon("dumpprivkey", "[\"" + address + "\"]")).text(), member(reply, "privkey"));
  }
}

// The daemon's wallet swapped for an encrypted, locked one while the case runs: with one wallet
// loaded the gateway's calls to "/" reach it, and new addresses still come from its key pool.
class LockedWallet {
 public:
  LockedWallet() {
    ok_ = call("unloadwallet", R"(["parvalink"])") &&
          call("createwallet", R"(["locked",false,false,"pass-9f2",false,false])");
  }
  ~LockedWallet() {
    (void)call("unloadwallet", R"(["locked"])");
    (void)call("loadwallet", R"(["parvalink"])");
  }
  bool ok() const { return ok_; }

 private:
  static bool call(const std::string& method, const std::string& params) {
    auto r = Litecoind::shared().call(method, params);
    EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error());
    return static_cast<bool>(r);
  }
  bool ok_ = false;
};

TEST_F(AddressRegtest, ALockedWalletRefusesTheKey) {
  {
    LockedWallet locked;
    ASSERT_TRUE(locked.ok());
    EXPECT_EQ(create("BCC"), R"({"errcode":30,"mesage":" 获取私钥出错"})");
    EXPECT_EQ(create("LTC"), R"({"errcode":30,"mesage":"lite 获取私钥出错"})");
    EXPECT_NE(gw_->stdoutText().find("dump private key error:"), std::string::npos);
    // The addresses the daemon created for the two refused requests stay in its wallet.
    EXPECT_EQ(parsed(daemon("getaddressesbylabel", R"([""])")).keys().size(), 2u);
  }
  // The daemon's own wallet is back.
  EXPECT_EQ(member(parsed(daemon("getwalletinfo")), "walletname"), "parvalink");
}

}  // namespace
