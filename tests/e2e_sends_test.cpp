// Sends under a client's request id through the real binary and a fake daemon that counts its
// calls: one id pays once, across repeats, concurrent requests, restarts and crashes; only a send
// that certainly paid nothing may be made again. The ledger's directory belongs to the test, not
// to one gateway process, so restarts are seen as an operator would see them.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_daemon.h"
#include "support/gateway.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeDaemon;
using testsupport::Gateway;

const std::string kPaid = R"({"errcode":0,"msg":"ok","transactionid":["tx-1"]})";
const std::string kInDoubt = R"({"errcode":10,"msg":"结果未知,请先核对钱包再重试"})";
const std::string kReused = R"({"errcode":11,"msg":"请求号已用于其他转账"})";
const std::string kBadId = R"({"errcode":12,"msg":"请求号格式错误"})";
const std::string kIdsOff = R"({"errcode":13,"msg":"未配置请求号"})";
const std::string kRefused = R"({"errcode":26,"mesage":"lite 发送数字币出错"})";

std::string send(const std::string& id, const std::string& amount = "0.5", const std::string& address = "addr-1",
                 const std::string& coin = "LTC") {
  return R"("cointype":")" + coin + R"(","amount":")" + amount + R"(","address":")" + address + R"(","requestid":")" +
         id + "\"";
}

class Sends : public testing::Test {
 protected:
  void SetUp() override {
    daemon.on("settxfee", Answer::result("true"));
    daemon.on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
  }
  void TearDown() override { gw.reset(); }
  // Starts a gateway on the test's ledger (none with `withLedger` false); an earlier one is
  // killed first, as a crash.
  void start(bool withLedger = true, std::map<std::string, std::string> env = {}, const std::string& coinExtra = "",
             int daemonPort = 0) {
    if (gw) {
      gw->kill(SIGKILL);
      gw->waitExit(10s);
    }
    gw.reset();
    Gateway::Options o;
    o.types = R"(["LTC","BTC"])";
    o.env = std::move(env);
    for (const char* coin : {"LTC", "BTC"})
      testsupport::addCoinFile(o, coin, daemonPort != 0 ? daemonPort : daemon.port(), coinExtra);
    if (withLedger) o.extraToml = "[sends]\nDbPath = \"" + dbPath + "/sends\"\n";
    gw = std::make_unique<Gateway>(o);
    ASSERT_TRUE(gw->running()) << gw->stdoutText() << gw->stderrText();
  }
  std::string post(const std::string& members) const {
    auto r = gw->signedPost("/parvalink/sendcoins", members);
    EXPECT_EQ(r.status, 200) << r.error;
    return r.body;
  }
  size_t sends() const { return daemon.requestsFor("sendfrom").size(); }

  FakeDaemon daemon;
  testsupport::TempDir dbDir{"parvalink-sends"};
  std::string dbPath = dbDir.string();
  std::unique_ptr<Gateway> gw;
};

TEST_F(Sends, OneIdPaysOnceRepeatedConcurrentlyAndAfterARestart) {
  // Slow enough that the concurrent requests meet the send while it runs; the assertions hold
  // whichever way they meet it.
  daemon.on("sendfrom", Answer::result(R"("tx-1")").after(300ms));
  start();
  ASSERT_TRUE(gw->stdoutText().find("request id store: " + dbPath + "/sends, records kept 7 days\n") !=
              std::string::npos)
      << gw->stdoutText();
  EXPECT_EQ(post(send("order-1")), kPaid);
  EXPECT_EQ(post(send("order-1")), kPaid);
  ASSERT_EQ(sends(), 1u);
  // The request id labels the transaction as its comment; the rest is the described call's.
  const std::string params = daemon.requestsFor("sendfrom")[0].params;
  EXPECT_TRUE(params.starts_with(R"(["",)") && params.ends_with(R"(,1,"order-1",""])")) << params;

  std::vector<std::string> answers(10);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < answers.size(); ++i) clients.emplace_back([&, i] { answers[i] = post(send("order-2")); });
  for (auto& c : clients) c.join();
  EXPECT_EQ(sends(), 2u);
  size_t paid = 0;
  for (const std::string& a : answers) {
    if (a == kPaid)
      ++paid;
    else
      EXPECT_EQ(a, kInDoubt);  // met the send while it ran
  }
  EXPECT_GE(paid, 1u);
  EXPECT_EQ(post(send("order-2")), kPaid);

  start();
  EXPECT_EQ(post(send("order-1")), kPaid);
  EXPECT_EQ(post(send("order-2")), kPaid);
  EXPECT_EQ(sends(), 2u);
}

TEST_F(Sends, ACrashDuringTheSendLeavesTheIdInDoubt) {
  daemon.on("sendfrom", Answer::holdForever());
  start();
  const size_t before = daemon.requests().size();  // the set-up's calls
  std::thread client([&] { gw->signedPost("/parvalink/sendcoins", send("order-3")); });
  EXPECT_TRUE(daemon.waitForRequests(before + 1, 10s));
  gw->kill(SIGKILL);
  client.join();
  ASSERT_EQ(sends(), 1u);
  start();
  daemon.on("sendfrom", Answer::result(R"("tx-1")"));
  EXPECT_EQ(post(send("order-3")), kInDoubt);
  EXPECT_EQ(sends(), 1u);
}

TEST_F(Sends, ASendGivenUpAtTheTimeLimitStaysInDoubt) {
  daemon.on("sendfrom", Answer::holdForever());
  start(true, {{"PARVALINK_TEST_DEAL_TIMEOUT_MS", "300"}});
  EXPECT_EQ(post(send("order-4")), R"({"errcode":1,"msg":"网络超时"})");
  ASSERT_TRUE(daemon.waitForHeldClosed(1, 10s));
  daemon.on("sendfrom", Answer::result(R"("tx-1")"));
  EXPECT_EQ(post(send("order-4")), kInDoubt);
  EXPECT_EQ(sends(), 1u);
}

TEST_F(Sends, AnotherCoinAddressOrAmountUnderAUsedIdIsRefused) {
  daemon.on("sendfrom", Answer::result(R"("tx-1")"));
  start();
  EXPECT_EQ(post(send("order-5")), kPaid);
  for (const std::string& other : {send("order-5", "0.6"), send("order-5", "0.50"), send("order-5", "0.5", "addr-2"),
                                   send("order-5", "0.5", "addr-1", "BTC")})
    EXPECT_EQ(post(other), kReused) << other;
  EXPECT_EQ(sends(), 1u);
}

TEST_F(Sends, ARefusedSendGoesAgainUnderItsIdOnce) {
  daemon.onCall("sendfrom", 1, Answer::error(-6, "Insufficient funds"));
  daemon.on("sendfrom", Answer::result(R"("tx-1")"));
  start();
  EXPECT_EQ(post(send("order-6")), kRefused);
  EXPECT_EQ(post(send("order-6")), kPaid);
  EXPECT_EQ(post(send("order-6")), kPaid);
  EXPECT_EQ(sends(), 2u);
}

// The daemon read the send and no answer told what it did: the gateway cannot know whether the
// coins went. Under a request id that is the in-doubt answer, now and on every repeat, never a
// failure a client would retry under a new id; without one the described failure stays and the
// trace says the wallet must be checked.
TEST_F(Sends, ASendTheDaemonReadButDidNotAnswerIsInDoubt) {
  const std::string kMayHaveGone = "the send may have gone through: check the wallet before sending again";
  const std::string kAnswer = R"({"result":"tx-1","error":null,"id":null})";
  struct Case {
    const char* what;
    Answer answer;
    std::string coinExtra;
  } cases[] = {
      {"closed after reading", Answer::hangUp(), ""},
      {"closed after reading, pooled", Answer::hangUp(), "Connections = 2\n"},
      {"a reply cut short", Answer::cutAfter(200, kAnswer, 12), ""},
      {"a reply cut short, pooled", Answer::cutAfter(200, kAnswer, 12), "Connections = 2\n"},
      {"a reply that does not parse", Answer::raw(200, R"({"result":"tx-1",)"), ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "doubt-" + std::to_string(++n);
    daemon.on("sendfrom", c.answer);
    start(true, {}, c.coinExtra);
    const size_t before = sends();
    EXPECT_EQ(post(send(id)), kInDoubt);
    EXPECT_EQ(post(send(id)), kInDoubt);
    EXPECT_EQ(sends(), before + 1);

    EXPECT_EQ(post(R"("cointype":"LTC","amount":"0.5","address":"addr-1")"), kRefused);
    EXPECT_EQ(sends(), before + 2);
    EXPECT_TRUE(gw->waitForOutput(kMayHaveGone, 5s)) << gw->stdoutText();
  }
}

// A daemon that takes no connection was never asked: the send fails as described, the id is free
// to be sent again, and no trace line claims the coins may have gone.
TEST_F(Sends, ASendToADaemonThatRefusesTheConnectionFailsAndItsIdMayGoAgain) {
  for (const std::string coinExtra : {"", "Connections = 2\n"}) {
    SCOPED_TRACE(coinExtra);
    const int port = testsupport::freeLoopbackPort();
    start(true, {}, coinExtra, port);
    const std::string id = "refused-" + std::to_string(coinExtra.size());
    EXPECT_EQ(post(send(id)), kRefused);
    FakeDaemon later(static_cast<uint16_t>(port));
    ASSERT_NE(later.port(), 0) << later.bindError();
    later.on("sendfrom", Answer::result(R"("tx-1")"));
    EXPECT_EQ(post(send(id)), kPaid);
    EXPECT_EQ(post(send(id)), kPaid);
    EXPECT_EQ(later.requestsFor("sendfrom").size(), 1u);
    EXPECT_EQ(gw->stdoutText().find("may have gone through"), std::string::npos) << gw->stdoutText();
  }
}

// A client that goes away once its send has begun does not stop it: at the daemon or still waiting
// for the pool's one turn, the send runs to its end and its id is recorded paid.
TEST_F(Sends, ASendWhoseClientWentAwayRunsToItsEnd) {
  if (testsupport::tlsByDefault()) GTEST_SKIP() << "the departing client speaks plain HTTP";
  daemon.on("sendfrom", Answer::result(R"("tx-1")").after(300ms));
  daemon.on("getblockcount", Answer::result("42").after(300ms));
  start(true, {}, "Connections = 1\n");
  auto lines = [&](const std::string& text, size_t n) {
    for (int i = 0; i < 500; ++i) {
      const std::string out = gw->stdoutText();
      size_t seen = 0;
      for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++seen;
      if (seen >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  const std::string begun = "urlpath:/parvalink/sendcoins", answered = "resp write:" + kPaid;

  int atTheDaemon = gw->signedPostLeftOpen("/parvalink/sendcoins", send("gone-1"));
  ASSERT_GE(atTheDaemon, 0);
  for (int i = 0; i < 500 && sends() < 1; ++i) std::this_thread::sleep_for(20ms);
  ::close(atTheDaemon);
  EXPECT_TRUE(lines(answered, 1)) << gw->stdoutText();

  // The one turn held by a height query; the send waits for it while its client goes.
  std::thread holder([&] { gw->signedPost("/parvalink/blockchain/height", R"("cointype":"LTC")"); });
  for (int i = 0; i < 500 && daemon.requestsFor("getblockcount").empty(); ++i) std::this_thread::sleep_for(20ms);
  int waiting = gw->signedPostLeftOpen("/parvalink/sendcoins", send("gone-2"));
  ASSERT_GE(waiting, 0);
  EXPECT_TRUE(lines(begun, 2)) << gw->stdoutText();
  ::close(waiting);
  holder.join();
  EXPECT_TRUE(lines(answered, 2)) << gw->stdoutText();

  EXPECT_EQ(post(send("gone-1")), kPaid);
  EXPECT_EQ(post(send("gone-2")), kPaid);
  EXPECT_EQ(sends(), 2u);
}

TEST_F(Sends, MalformedIdsAreRefusedUnsent) {
  daemon.on("sendfrom", Answer::result(R"("tx-1")"));
  start();
  const std::string base = R"("cointype":"LTC","amount":"0.5","address":"addr-1","requestid":)";
  for (const std::string& id : {std::string(R"("")"), "\"" + std::string(65, 'a') + "\"", std::string(R"("a b")"),
                                std::string(R"("a/b")"), std::string(R"("é")"), std::string("7"), std::string("null")})
    EXPECT_EQ(post(base + id), kBadId) << id;
  EXPECT_EQ(post(send(std::string(64, 'a'))), kPaid);
  EXPECT_EQ(sends(), 1u);
}

TEST_F(Sends, WithoutALedgerAnIdIsRefusedAndPlainSendsAreAsEver) {
  daemon.on("sendfrom", Answer::result(R"("tx-1")"));
  start(false);
  EXPECT_EQ(gw->stdoutText().find("request id store"), std::string::npos);
  EXPECT_EQ(post(send("order-7")), kIdsOff);
  EXPECT_EQ(post(send("not valid")), kIdsOff);
  EXPECT_EQ(sends(), 0u);
  EXPECT_EQ(post(R"("cointype":"LTC","amount":"0.5","address":"addr-1")"), kPaid);
  EXPECT_EQ(post(R"("cointype":"LTC","amount":"0.5","address":"addr-1")"), kPaid);
  EXPECT_EQ(sends(), 2u);
  // Only the send takes a request id: a broadcast that carries one is made as ever.
  daemon.on("sendrawtransaction", Answer::result(R"("tx-raw")"));
  EXPECT_EQ(
      gw->signedPost("/parvalink/sendrawtransaction", R"("cointype":"LTC","data":"0100","requestid":"order-7")").body,
      R"({"cointype":"LTC","errcode":0,"msg":"OK","transactionids":"tx-raw"})");
}

TEST_F(Sends, AnOrderlyStopClosesTheStoreAndTheNextStartReadsIt) {
  daemon.on("sendfrom", Answer::result(R"("tx-1")"));
  start();
  EXPECT_EQ(post(send("order-stop")), kPaid);
  gw->kill(SIGTERM);
  EXPECT_EQ(gw->waitExit(30s), 0) << gw->stdoutText();
  // The store was closed, its lock released: a new gateway opens it and knows the id.
  gw.reset();
  start();
  EXPECT_EQ(post(send("order-stop")), kPaid);
  EXPECT_EQ(sends(), 1u);
}

}  // namespace
