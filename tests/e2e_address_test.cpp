// Receive-address creation through the real binary, each coin pointed at a fake daemon on loopback.
// Bitcoin: the index store under a DbPath that outlives each gateway process, so restarts and
// crashes are seen as an operator would see them. The other coins: the daemon's address and key.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bitcoin/hd/descriptor_checksum.h"
#include "bitcoin/hd/extended_key.h"
#include "bitcoin/leveldb/leveldbstore.h"
#include "common/json.h"
#include "support/fake_daemon.h"
#include "support/gateway.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeDaemon;
using testsupport::Gateway;

// BIP32 test vector 1's master, re-encoded for the test network.
const std::string kTpub =
    "tpubD6NzVbkrYhZ4XgiXtGrdW5XDAPFCL9h7we1vwNCpn8tGbBcgfVYjXyhWo4E1xkh56hjod1RhGjxbaTLV3X4FyWuejifB9jusQ46QzG87VKp";
const std::string kInternal = R"({"errcode":23,"mesage":" 内部错误"})";
const std::string kIndexKey = "backuppubkeyindex";

std::string childAt(uint32_t index) {
  static const hd::ExtendedKey parent = hd::decodeExtendedKey(kTpub).value();
  return hd::childAddress(parent, index).value();
}

std::string replyAt(uint32_t index) { return R"({"address":")" + childAt(index) + R"(","errcode":0,"privkey":""})"; }

// The address of a successful reply, or empty.
std::string addressOf(const std::string& body) {
  auto doc = common::json::parseWhole(body);
  if (!doc || !doc->isObject()) return "";
  const auto* code = doc->find("errcode");
  const auto* address = doc->find("address");
  if (!code || code->text() != "0" || !address || !address->isString()) return "";
  return address->text();
}

// A fake daemon that accepts every import, and a store directory that belongs to the test, not to
// any one gateway process.
class BitcoinAddresses : public testing::Test {
 protected:
  void SetUp() override {
    daemon.on("settxfee", Answer::result("true"));
    daemon.on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
    daemon.on("importaddress", Answer::result("null"));
  }
  void TearDown() override { gw.reset(); }

  Gateway::Options options(const std::string& pubkey = kTpub) const {
    Gateway::Options o;
    o.types = R"(["BTC"])";
    testsupport::addCoinFile(o, "BTC", daemon.port(),
                             "[db]\nDbPath = \"" + dbPath + "\"\n[pubkey]\nPubkeystr = \"" + pubkey + "\"\n");
    return o;
  }
  // Starts a gateway on the test's store; an earlier one is stopped first (SIGKILL, as a crash).
  void start(const std::string& pubkey = kTpub) {
    gw.reset();
    gw = std::make_unique<Gateway>(options(pubkey));
    ASSERT_TRUE(gw->running()) << gw->stdoutText() << gw->stderrText();
  }
  void stop() {
    if (!gw) return;
    gw->kill(SIGKILL);
    gw->waitExit(10s);
  }
  std::string create() const {
    auto r = gw->signedPost("/parvalink/createaddr", R"("cointype":"BTC")");
    EXPECT_EQ(r.status, 200) << r.error;
    return r.body;
  }

  // The store's entry, read or written with no gateway holding the store.
  std::string stored() {
    stop();
    bitcoin::leveldbstore db;
    EXPECT_TRUE(db.InitLeveldbstore(dbPath));
    auto read = db.Get(kIndexKey);
    return read ? read->value_or("") : "<store error>";
  }
  void store(const std::string& value) {
    stop();
    bitcoin::leveldbstore db;
    ASSERT_TRUE(db.InitLeveldbstore(dbPath));
    ASSERT_TRUE(db.Put(kIndexKey, value));
  }

  FakeDaemon daemon;
  testsupport::TempDir dbDir{"parvalink-addrdb"};
  std::string dbPath = dbDir.string();
  std::unique_ptr<Gateway> gw;
};

TEST_F(BitcoinAddresses, CountsFromOneAndKeepsCountingAcrossRestarts) {
  start();
  EXPECT_EQ(create(), replyAt(1));
  EXPECT_EQ(stored(), "1");
  start();
  EXPECT_EQ(create(), replyAt(2));
  EXPECT_EQ(create(), replyAt(3));
  EXPECT_EQ(stored(), "3");
  // Imported watch-only, without a rescan.
  auto imports = daemon.requestsFor("importaddress");
  ASSERT_EQ(imports.size(), 3u);
  EXPECT_EQ(imports[2].params, "[\"" + childAt(3) + "\",\"\",false]");
}

TEST_F(BitcoinAddresses, AnOrderlyStopKeepsTheIndexAndClosesTheStore) {
  // The stop begins while the address's import is under way: its index is already on disk.
  daemon.on("importaddress", Answer::result("null").after(1s));
  start();
  auto inFlight = std::async(std::launch::async, [this] { return create(); });
  for (auto until = std::chrono::steady_clock::now() + 30s;
       daemon.requestsFor("importaddress").empty() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  gw->kill(SIGTERM);
  EXPECT_EQ(inFlight.get(), replyAt(1));
  EXPECT_EQ(gw->waitExit(30s), 0) << gw->stdoutText();
  EXPECT_NE(gw->stdoutText().find("stop done: every request answered, stores closed"), std::string::npos)
      << gw->stdoutText();
  // Closed and released: the next gateway opens it and goes on from the index handed out.
  daemon.on("importaddress", Answer::result("null"));
  start();
  EXPECT_EQ(create(), replyAt(2));
  EXPECT_EQ(stored(), "2");
}

TEST_F(BitcoinAddresses, StoredIndexDecidesTheNextOne) {
  struct Case {
    std::string stored;
    std::string reply;  // of each of two requests
    std::string storedAfter;
    std::string output;  // a line the gateway prints
  } cases[] = {
      {"", replyAt(1), "1", ""},
      {"41", replyAt(42), "42", "41"},
      {"-1", kInternal, "-1", "Unmarshal err :"},
      {"abc", kInternal, "abc", "Unmarshal err :"},
      {"4294967296", kInternal, "4294967296", "Unmarshal err :"},
      {"2147483647", kInternal, "2147483647", "range used up, last index:2147483647\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stored " + c.stored);
    store(c.stored);
    start();
    EXPECT_EQ(create(), c.reply);
    if (c.reply == kInternal) {
      EXPECT_EQ(create(), kInternal);
      EXPECT_TRUE(daemon.requestsFor("importaddress").empty());
    }
    EXPECT_NE(gw->stdoutText().find(c.output), std::string::npos) << gw->stdoutText();
    EXPECT_EQ(stored(), c.storedAfter);
    daemon.clear();
  }
  // Repaired by the operator: counting resumes from the repaired value.
  store("7");
  start();
  EXPECT_EQ(create(), replyAt(8));
}

TEST_F(BitcoinAddresses, RefusedImportConsumesTheIndex) {
  daemon.on("importaddress", Answer::error(-4, "Wallet is busy"));
  start();
  EXPECT_EQ(create(), kInternal);
  EXPECT_NE(gw->stdoutText().find("WalletImportAddress:" + childAt(1) + ", error:"), std::string::npos)
      << gw->stdoutText();
  daemon.on("importaddress", Answer::result("null"));
  EXPECT_EQ(create(), replyAt(2));
  EXPECT_EQ(stored(), "2");
}

// The import calls the daemon received, as "method params", in order.
std::vector<std::string> importCalls(const FakeDaemon& daemon) {
  std::vector<std::string> calls;
  for (const auto& r : daemon.requests())
    if (r.method.starts_with("import")) calls.push_back(r.method + " " + r.params);
  return calls;
}

std::string importAddressCall(uint32_t index) { return "importaddress [\"" + childAt(index) + "\",\"\",false]"; }
std::string importDescriptorCall(uint32_t index) {
  return R"(importdescriptors [[{"desc":")" + hd::withDescriptorChecksum("addr(" + childAt(index) + ")").value() +
         R"(","timestamp":"now","label":""}]])";
}

// Bitcoin Core 30: no importaddress (404, -32601, the fake's answer for a method it was not
// given), descriptor imports answered per item inside a 200.
const std::string kImported = R"([{"success":true,"warnings":[]}])";
const std::string kNotImported =
    R"([{"success":false,"error":{"code":-4,"message":"Cannot import descriptor without private keys to a wallet with private keys enabled"}}])";

TEST_F(BitcoinAddresses, WithoutImportaddressTheAddressIsImportedAsADescriptor) {
  daemon.clearAnswers();
  daemon.on("getwalletinfo", Answer::result(R"({"walletversion":169900})"));
  daemon.on("importdescriptors", Answer::result(kImported));
  start();
  EXPECT_EQ(create(), replyAt(1));
  EXPECT_EQ(create(), replyAt(2));
  EXPECT_EQ(create(), replyAt(3));
  // Asked once; once gone, gone for every later address.
  EXPECT_EQ(importCalls(daemon), (std::vector<std::string>{importAddressCall(1), importDescriptorCall(1),
                                                           importDescriptorCall(2), importDescriptorCall(3)}));
  EXPECT_NE(gw->stdoutText().find("|INFO|bitcoin package|watch_import.cpp|"), std::string::npos) << gw->stdoutText();
  EXPECT_EQ(stored(), "3");
}

TEST_F(BitcoinAddresses, AnImportRefusedInsideASuccessfulAnswerConsumesTheIndex) {
  daemon.on("importaddress",
            Answer::raw(404, R"({"result":null,"error":{"code":-32601,"message":"Method not found"},"id":null})"));
  daemon.on("importdescriptors", Answer::result(kNotImported));
  start();
  EXPECT_EQ(create(), kInternal);
  EXPECT_NE(gw->stdoutText().find("WalletImportAddress:" + childAt(1) +
                                  ", error:Cannot import descriptor without private keys to a wallet with private "
                                  "keys enabled\n"),
            std::string::npos)
      << gw->stdoutText();
  daemon.on("importdescriptors", Answer::result(kImported));
  EXPECT_EQ(create(), replyAt(2));
  EXPECT_EQ(importCalls(daemon),
            (std::vector<std::string>{importAddressCall(1), importDescriptorCall(1), importDescriptorCall(2)}));
  EXPECT_EQ(stored(), "2");
}

TEST_F(BitcoinAddresses, OnlyTheRefusalsThatMeanNotHereFallBack) {
  struct Case {
    Answer importaddress;
    bool fallsBack;
  } cases[] = {
      {Answer::error(-4, "Only legacy wallets are supported by this command"), true},  // Core 28, 29
      {Answer::error(-4, "This type of wallet does not support this command"), true},  // descriptor wallet, 0.21
      {Answer::error(-4, "Wallet is busy"), false},
      {Answer::error(-5, "Invalid Bitcoin address"), false},
      {Answer::error(-18, "Requested wallet does not exist or is not loaded"), false},
  };
  daemon.on("importdescriptors", Answer::result(kImported));
  uint32_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.importaddress.body);
    daemon.on("importaddress", c.importaddress);
    start();  // a fresh process: nothing remembered
    ++index;
    EXPECT_EQ(create(), c.fallsBack ? replyAt(index) : kInternal);
    std::vector<std::string> expected{importAddressCall(index)};
    if (c.fallsBack) expected.push_back(importDescriptorCall(index));
    EXPECT_EQ(importCalls(daemon), expected);
    daemon.clear();
  }
  EXPECT_EQ(stored(), std::to_string(index));
}

TEST_F(BitcoinAddresses, WithoutAKeyEveryRequestIsRefused) {
  start("");
  EXPECT_EQ(create(), kInternal);
  EXPECT_NE(gw->stdoutText().find("|ERROR|bitcoin package|hd_wallet.cpp|"), std::string::npos);
  EXPECT_NE(gw->stdoutText().find("| CreateAddressFromHdWallet PubKey is null!\n"), std::string::npos);
  EXPECT_EQ(stored(), "");
}

// The secret of BIP32 test vector 1's master, in the test network's (tprv) or the main network's
// (xprv) private serialisation.
std::string extendedPrivateKey(uint32_t version) {
  hd::ExtendedKey master = hd::decodeExtendedKey(kTpub).value();
  const uint8_t secret[32] = {0xe8, 0xf3, 0x2e, 0x72, 0x3d, 0xec, 0xf4, 0x05, 0x1a, 0xef, 0xac,
                              0x8e, 0x2c, 0x93, 0xc9, 0xc5, 0xb2, 0x14, 0x31, 0x38, 0x17, 0xcd,
                              0xb0, 0x1a, 0x14, 0x94, 0xb9, 0x17, 0xc8, 0x43, 0x6b, 0x35};
  master.version = version;
  master.key[0] = 0x00;
  std::copy(std::begin(secret), std::end(secret), master.key.begin() + 1);
  return hd::encodeExtendedKey(master);
}

TEST_F(BitcoinAddresses, AnExtendedPrivateKeyStopsStartUpWithoutShowingIt) {
  for (uint32_t version : {hd::kTestPrivate, hd::kMainPrivate}) {
    const std::string configured = extendedPrivateKey(version);
    const std::string secretPart = configured.substr(8);  // all but the well-known prefix
    SCOPED_TRACE(configured.substr(0, 4));
    Gateway::Options o = options(configured);
    o.waitReady = false;
    Gateway failing(o);
    EXPECT_EQ(failing.waitExit(10s), 1);
    EXPECT_NE(failing.stdoutText().find("InitDriver error.driver name:BTC"), std::string::npos) << failing.stdoutText();
    EXPECT_NE(failing.stdoutText().find("|PubKey:******\n"), std::string::npos);
    EXPECT_EQ(failing.stdoutText().find(secretPart), std::string::npos);
    EXPECT_EQ(failing.stderrText().find(secretPart), std::string::npos);
  }
}

// A blank pasted before the key must neither get it accepted nor unmask it in the trace lines.
TEST_F(BitcoinAddresses, ABlankBeforeAnExtendedPrivateKeyHidesNothing) {
  const std::string configured = " " + extendedPrivateKey(hd::kTestPrivate);
  Gateway::Options o = options(configured);
  o.waitReady = false;
  Gateway failing(o);
  EXPECT_EQ(failing.waitExit(10s), 1);
  EXPECT_NE(failing.stdoutText().find("|PubKey:******\n"), std::string::npos);
  // Neither the printed configuration nor any trace line carries the key.
  EXPECT_EQ(failing.stdoutText().find(configured.substr(9)), std::string::npos) << failing.stdoutText();
  EXPECT_NE(failing.stdoutText().find("Pubkey:{Pubkeystr:******}"), std::string::npos);
  EXPECT_EQ(failing.stderrText().find(configured.substr(9)), std::string::npos);
}

TEST_F(BitcoinAddresses, SimultaneousRequestsGetConsecutiveIndexes) {
  daemon.on("importaddress", Answer::result("null").after(5ms));  // keeps the requests overlapping
  start();
  constexpr uint32_t kRequests = 200;
  std::vector<std::string> bodies(kRequests);
  std::vector<std::thread> clients;
  for (uint32_t i = 0; i < kRequests; ++i) clients.emplace_back([&, i] { bodies[i] = create(); });
  for (auto& t : clients) t.join();

  std::set<std::string> got, expected;
  for (const std::string& b : bodies) got.insert(addressOf(b));
  for (uint32_t i = 1; i <= kRequests; ++i) expected.insert(childAt(i));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(stored(), std::to_string(kRequests));
}

// With the import answered at once the index's synced write is what the requests queue for, so
// they are served in groups: every index still goes to one request, in the order asked, and the
// store holds the last one handed out.
TEST_F(BitcoinAddresses, BurstsFromManyConnectionsTakeEveryIndexOnceInOrderAndStoreTheLast) {
  start();
  std::map<std::string, uint32_t> indexOf;
  constexpr uint32_t kClients = 32, kEach = 10;
  for (uint32_t i = 1; i <= kClients * kEach; ++i) indexOf[childAt(i)] = i;
  std::vector<std::vector<uint32_t>> got(kClients);  // each client's indexes, in the order received
  std::vector<std::thread> clients;
  for (uint32_t c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      for (uint32_t r = 0; r < kEach; ++r) {
        const std::string address = addressOf(create());
        got[c].push_back(indexOf.contains(address) ? indexOf.at(address) : 0);
      }
    });
  for (auto& t : clients) t.join();

  std::vector<uint32_t> all;
  for (const auto& mine : got) {
    // A later request of one client never gets an earlier index.
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end())) << testing::PrintToString(mine);
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<uint32_t> expected(kClients * kEach);
  for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
  EXPECT_EQ(all, expected);
  EXPECT_EQ(stored(), std::to_string(kClients * kEach));
  EXPECT_EQ(daemon.requestsFor("importaddress").size(), size_t{kClients * kEach});
}

TEST_F(BitcoinAddresses, AKilledGatewayNeverHandsOutAnAddressTwice) {
  daemon.on("importaddress", Answer::result("null").after(2ms));
  std::mt19937 rng(std::random_device{}());
  std::map<std::string, int> handedOut;  // address -> times received
  std::map<std::string, uint32_t> indexOf;
  uint32_t derived = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    start();
    std::mutex m;
    std::vector<std::string> received;
    std::vector<std::thread> clients;
    for (int c = 0; c < 24; ++c)
      clients.emplace_back([&] {
        // Until the gateway dies under the client.
        for (;;) {
          auto r = gw->signedPost("/parvalink/createaddr", R"("cointype":"BTC")");
          if (r.status != 200) return;
          std::lock_guard g(m);
          received.push_back(addressOf(r.body));
        }
      });
    // Kill at a random moment once addresses are flowing: on a loaded machine the first durable
    // write alone can outlast a fixed delay.
    const auto flowing = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      {
        std::lock_guard g(m);
        if (!received.empty()) break;
      }
      if (std::chrono::steady_clock::now() > flowing) break;
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 150));
    gw->kill(SIGKILL);
    for (auto& t : clients) t.join();

    const uint32_t last = static_cast<uint32_t>(std::stoul(stored()));
    for (; derived < last; ++derived) indexOf[childAt(derived + 1)] = derived + 1;
    EXPECT_FALSE(received.empty());
    for (const std::string& a : received) {
      ASSERT_FALSE(a.empty());
      EXPECT_TRUE(indexOf.contains(a)) << a << " is no child at an index up to " << last;
      EXPECT_EQ(++handedOut[a], 1) << a << " handed out twice";
    }
  }
}

// BCC, LTC and ZEC: the daemon's address and its private key reach the client, and only the client.
class WalletAddresses : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    daemon_ = new FakeDaemon();
    daemon_->on("settxfee", Answer::result("true"));
    daemon_->on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
    int port = daemon_->port();
    Gateway::Options o;
    o.types = R"(["BCC","LTC","ZEC"])";
    for (const char* coin : {"BCC", "LTC", "ZEC"}) testsupport::addCoinFile(o, coin, port);
    gw_ = new Gateway(o);
  }
  static void TearDownTestSuite() {
    delete gw_;
    delete daemon_;
  }
  static std::string create(const std::string& coin) {
    auto r = gw_->signedPost("/parvalink/createaddr", R"("cointype":")" + coin + "\"");
    EXPECT_EQ(r.status, 200) << r.error;
    return r.body;
  }
  static inline FakeDaemon* daemon_;
  static inline Gateway* gw_;
};

TEST_F(WalletAddresses, TheKeyReachesTheClientAndNeverTheOutput) {
  for (const std::string coin : {"BCC", "LTC", "ZEC"}) {
    const std::string key = "cKey" + coin + "Secret9";
    daemon_->on("getnewaddress", Answer::result("\"addr-" + coin + "\""));
    daemon_->on("dumpprivkey", Answer::result("\"" + key + "\""));
    EXPECT_EQ(create(coin), R"({"address":"addr-)" + coin + R"(","errcode":0,"privkey":")" + key + "\"}");
    ASSERT_TRUE(
        gw_->waitForOutput(R"(resp write:{"address":"addr-)" + coin + R"(","errcode":0,"privkey":"******"})", 2s))
        << gw_->stdoutText();
    EXPECT_EQ(gw_->stdoutText().find(key), std::string::npos) << coin;
    EXPECT_EQ(gw_->stderrText().find(key), std::string::npos) << coin;
  }
}

// Each code's text through the service, unchanged (every row of every coin is covered in-process).
TEST_F(WalletAddresses, FailuresReachTheClientAsTheCoinsCodes) {
  struct Case {
    std::string coin;
    Answer newAddr, dump;
    std::string reply;
  } cases[] = {
      {"BCC", Answer::error(-12, "Keypool ran out"), Answer::result(R"("k")"),
       R"({"errcode":29,"mesage":" 获取地址出错"})"},
      {"LTC", Answer::result(R"("a")"), Answer::error(-13, "Wallet locked"),
       R"({"errcode":30,"mesage":"lite 获取私钥出错"})"},
      {"ZEC", Answer::result(R"("")"), Answer::result(R"("k")"), R"({"errcode":23,"mesage":"zcash 内部错误"})"},
      {"ZEC", Answer::result(R"("a")"), Answer::result(R"("")"), R"({"errcode":23,"mesage":"zcash 内部错误"})"},
  };
  for (const Case& c : cases) {
    daemon_->on("getnewaddress", c.newAddr);
    daemon_->on("dumpprivkey", c.dump);
    EXPECT_EQ(create(c.coin), c.reply);
  }
}

}  // namespace
