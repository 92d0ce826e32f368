// The stores through the real binary, damaged on disk or taken away under it, with a fake daemon
// that counts the sends: a damaged send ledger or Bitcoin address index stops the start, naming
// the store, and a ledger whose directory goes while the gateway runs refuses every send with a
// request id from then on. Never a silent loss: a forgotten id would pay twice, a forgotten index
// hand its addresses out again. The store directories belong to the test, not to one process.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_daemon.h"
#include "support/gateway.h"
#include "support/store_damage.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeDaemon;
using testsupport::Gateway;

const std::string kPaid = R"({"errcode":0,"msg":"ok","transactionid":["tx-1"]})";
const std::string kStoreFailed = R"({"errcode":7,"msg":"内部错误"})";
const std::string kDamaged = R"(is damaged, refusing to start (see "A damaged store" in operations.md): Corruption: )";
// BIP32 test vector 1's master, re-encoded for the test network.
const std::string kTpub =
    "tpubD6NzVbkrYhZ4XgiXtGrdW5XDAPFCL9h7we1vwNCpn8tGbBcgfVYjXyhWo4E1xkh56hjod1RhGjxbaTLV3X4FyWuejifB9jusQ46QzG87VKp";

std::string send(const std::string& id) {
  return R"("cointype":"LTC","amount":"0.5","address":"addr-1","requestid":")" + id + "\"";
}

class Stores : public testing::Test {
 protected:
  void SetUp() override {
    daemon.on("settxfee", Answer::result("true"));
    daemon.on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
    daemon.on("importaddress", Answer::result("null"));
    daemon.on("sendfrom", Answer::result(R"("tx-1")"));
  }
  void TearDown() override { gw.reset(); }
  std::string ledgerDir() const { return dbPath + "/" + ledgerName; }
  std::string indexDir() const { return dbPath + "/bitcoindb"; }

  // A gateway for LTC with the ledger and BTC with the index, both under dbPath; an earlier one is
  // killed first, as a crash leaves it.
  void start(bool waitReady = true) {
    crash();
    Gateway::Options o;
    o.types = R"(["LTC","BTC"])";
    o.waitReady = waitReady;
    testsupport::addCoinFile(o, "LTC", daemon.port());
    testsupport::addCoinFile(o, "BTC", daemon.port(),
                             "[db]\nDbPath = \"" + dbPath + "\"\n[pubkey]\nPubkeystr = \"" + kTpub + "\"\n");
    o.extraToml = "[sends]\nDbPath = \"" + ledgerDir() + "\"\n";
    gw = std::make_unique<Gateway>(o);
  }
  void crash() {
    if (!gw) return;
    gw->kill(SIGKILL);
    gw->waitExit(10s);
    gw.reset();
  }
  std::string post(const std::string& path, const std::string& members) const {
    auto r = gw->signedPost(path, members);
    EXPECT_EQ(r.status, 200) << r.error;
    return r.body;
  }
  size_t sends() const { return daemon.requestsFor("sendfrom").size(); }

  // XORs the middle byte of the store's journal, where a killed gateway left its last writes.
  static void damageJournal(const std::string& dir) {
    const std::string journal = testsupport::onlyFileEndingIn(dir, ".log");
    ASSERT_NE(journal, "") << dir;
    ASSERT_NE(testsupport::flipByte(journal, testsupport::fileSize(journal) / 2), 0u);
  }
  // The next start ends with status 1 and a line naming the damaged store.
  void expectRefusedStart(const std::string& naming) {
    start(false);
    auto status = gw->waitExit(30s);
    ASSERT_TRUE(status) << "still running on a damaged store";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(gw->stdoutText().find(naming + kDamaged), std::string::npos) << gw->stdoutText();
  }

  FakeDaemon daemon;
  std::string ledgerName = "sends";
  testsupport::TempDir dbDir{"parvalink-stores"};
  std::string dbPath = dbDir.string();
  std::unique_ptr<Gateway> gw;
};

TEST_F(Stores, ADamagedLedgerJournalStopsTheStartNamingTheStore) {
  start();
  ASSERT_TRUE(gw->running()) << gw->stdoutText();
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(post("/parvalink/sendcoins", send("c" + std::to_string(i))), kPaid);
  crash();
  damageJournal(ledgerDir());
  expectRefusedStart("request id store " + ledgerDir() + " ([sends] DbPath) ");
  EXPECT_NE(gw->stdoutText().find("[ERROR]"), std::string::npos) << gw->stdoutText();
  EXPECT_EQ(sends(), 6u);
}

TEST_F(Stores, ADamagedAddressIndexJournalStopsTheStartNamingTheStore) {
  start();
  ASSERT_TRUE(gw->running()) << gw->stdoutText();
  for (int i = 1; i <= 6; ++i)
    ASSERT_NE(post("/parvalink/createaddr", R"("cointype":"BTC")").find(R"("errcode":0)"), std::string::npos);
  crash();
  damageJournal(indexDir());
  expectRefusedStart("bitcoin address index store " + indexDir() + " ([db] DbPath of the Bitcoin file) ");
  EXPECT_NE(gw->stdoutText().find("InitDriver error.driver name:BTC"), std::string::npos) << gw->stdoutText();
}

// A store that does not open names its path as it is: a path is data, never the log line's format.
TEST_F(Stores, AStoreThatDoesNotOpenIsNamedAsItsPathReads) {
  ledgerName = "100%s-%v-%%";
  {
    std::ofstream(ledgerDir()) << "a file where the directory should be";
  }
  start(false);
  auto status = gw->waitExit(30s);
  ASSERT_TRUE(status) << "started on a ledger path that is a file";
  EXPECT_EQ(*status, 1);
  EXPECT_NE(gw->stdoutText().find("[ERROR]"), std::string::npos) << gw->stdoutText();
  EXPECT_NE(gw->stdoutText().find("request id store " + ledgerDir() + ": "), std::string::npos) << gw->stdoutText();
  EXPECT_EQ(gw->stdoutText().find("(MISSING)"), std::string::npos) << gw->stdoutText();
}

TEST_F(Stores, ALedgerDirectoryRemovedUnderTheGatewayRefusesEverySendWithAnId) {
  start();
  ASSERT_TRUE(gw->running()) << gw->stdoutText();
  ASSERT_EQ(post("/parvalink/sendcoins", send("before")), kPaid);
  std::filesystem::remove_all(ledgerDir());
  // A new id, and the repeat of a paid one: the store that would answer them is gone.
  EXPECT_EQ(post("/parvalink/sendcoins", send("after")), kStoreFailed);
  EXPECT_EQ(post("/parvalink/sendcoins", send("before")), kStoreFailed);
  EXPECT_EQ(sends(), 1u);
  EXPECT_TRUE(gw->waitForOutput("requestid after: the request id store failed, not sent:store directory " +
                                    ledgerDir() + " is gone or was replaced",
                                10s))
      << gw->stdoutText();
  const std::string out = gw->stdoutText();
  const size_t line = out.rfind('\n', out.find("requestid after: the request id store failed"));
  EXPECT_NE(out.find("[ERROR]", line), std::string::npos) << out;
  // A send without an id does not touch the store, as ever.
  EXPECT_EQ(post("/parvalink/sendcoins", R"("cointype":"LTC","amount":"0.5","address":"addr-1")"), kPaid);
  EXPECT_EQ(sends(), 2u);
  EXPECT_FALSE(std::filesystem::exists(ledgerDir()));
}

}  // namespace
