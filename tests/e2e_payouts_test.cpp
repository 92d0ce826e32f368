// Payouts through the real binary and a fake daemon that records every call: a batch is one
// sendmany with exactly the calls and parameters described, a fee rate per request reaches the
// daemon as its fee_rate, a batch's request id pays once (repeats, other outputs, concurrent
// requests, a restart), a malformed batch or fee rate and a fee rate on a coin whose daemon
// takes none are refused before any daemon call, and a daemon's refusal is never sent again.
#include <signal.h>

#include <chrono>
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

const std::string kSendMany = "/parvalink/sendmany";
const std::string kSendCoins = "/parvalink/sendcoins";
const std::string kBatchPaid = R"({"errcode":0,"transactionid":"tx-m"})";
const std::string kThreeOutputs =
    R"("outputs":[{"address":"a1","amount":"0.1"},{"address":"a2","amount":"2.5"},{"address":"a3","amount":"0.00000001"}])";
const std::string kThreeAmounts = R"({"a1":0.1,"a2":2.5,"a3":0.00000001})";

class Payouts : public testing::Test {
 protected:
  void SetUp() override {
    daemon.on("settxfee", Answer::result("true"));
    daemon.on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
    daemon.on("sendmany", Answer::result(R"("tx-m")"));
    daemon.on("sendtoaddress", Answer::result(R"("tx-1")"));
  }
  void TearDown() override { gw.reset(); }
  // A gateway on the test's ledger with BTC, BCC and LTC; an earlier one is killed first, as a crash.
  void start(const std::string& sendsExtra = "", bool replaceable = false) {
    if (gw) {
      gw->kill(SIGKILL);
      gw->waitExit(10s);
    }
    gw.reset();
    Gateway::Options o;
    o.types = R"(["BTC","BCC","LTC"])";
    for (const char* coin : {"BTC", "BCC", "LTC"}) testsupport::addCoinFile(o, coin, daemon.port());
    if (replaceable)  // on the coins with replace-by-fee
      for (auto& [path, text] : o.files)
        if (path.find("bucash") == std::string::npos) text.insert(text.find('\n') + 1, "Replaceable = true\n");
    o.extraToml = "[sends]\nDbPath = \"" + dbDir.string() + "/sends\"\n" + sendsExtra;
    gw = std::make_unique<Gateway>(o);
    ASSERT_TRUE(gw->running()) << gw->stdoutText() << gw->stderrText();
  }
  std::string post(const std::string& path, const std::string& members) const {
    auto r = gw->signedPost(path, members);
    EXPECT_EQ(r.status, 200) << r.error;
    return r.body;
  }
  // The sends the daemon was asked to make, of any kind.
  size_t sends() const {
    return daemon.requestsFor("sendmany").size() + daemon.requestsFor("sendtoaddress").size() +
           daemon.requestsFor("sendfrom").size();
  }

  FakeDaemon daemon;
  testsupport::TempDir dbDir{"parvalink-payouts"};
  std::unique_ptr<Gateway> gw;
};

TEST_F(Payouts, ABatchIsOneSendmanyWithTheDescribedParameters) {
  start();
  struct Case {
    std::string coin, extra, params;
  } cases[] = {
      // Without an id or fee rate: the account and the amounts only, each as the client wrote it.
      {"BTC", "", R"(["",)" + kThreeAmounts + "]"},
      {"LTC", "", R"(["",)" + kThreeAmounts + "]"},
      // An id labels the transaction as its comment.
      {"LTC", R"(,"requestid":"batch-1")", R"(["",)" + kThreeAmounts + R"(,1,"batch-1"])"},
      // A fee rate is the daemon's fee_rate, the arguments before it the daemon's defaults.
      {"BTC", R"(,"feerate":"12.5")", R"(["",)" + kThreeAmounts + R"(,1,"",null,null,null,null,12.5])"},
      {"LTC", R"(,"requestid":"batch-2","feerate":"1000")",
       R"(["",)" + kThreeAmounts + R"(,1,"batch-2",null,null,null,null,1000])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coin + c.extra);
    daemon.clear();
    EXPECT_EQ(post(kSendMany, R"("cointype":")" + c.coin + R"(",)" + kThreeOutputs + c.extra), kBatchPaid);
    auto calls = daemon.requestsFor("sendmany");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params, c.params);
    EXPECT_EQ(sends(), 1u);
  }
}

TEST_F(Payouts, ASingleSendAtItsOwnFeeRateGoesToSendtoaddressWithIt) {
  start();
  EXPECT_EQ(post(kSendCoins, R"("cointype":"LTC","address":"a1","amount":"0.5","feerate":"25")"),
            R"({"errcode":0,"msg":"ok","transactionid":["tx-1"]})");
  ASSERT_EQ(daemon.requestsFor("sendtoaddress").size(), 1u);
  EXPECT_EQ(daemon.requestsFor("sendtoaddress")[0].params, R"(["a1",0.5,"","",false,null,null,null,null,25])");
  // sendfrom names no fee rate, so it is not asked at all.
  EXPECT_EQ(daemon.requestsFor("sendfrom").size(), 0u);
}

TEST_F(Payouts, MalformedBatchesAndFeeRatesAreRefusedBeforeAnyCall) {
  start("MaxOutputs = 2\nMaxFeeRate = 100\n");
  const std::string two = R"("outputs":[{"address":"a1","amount":"0.1"},{"address":"a2","amount":"0.2"}])";
  auto one = [](const std::string& amount) { return R"("outputs":[{"address":"a1","amount":)" + amount + "}]"; };
  struct Case {
    std::string path, members, reply, why;
  } cases[] = {
      {kSendMany, "", R"({"errcode":14,"msg":"没有输出"})", "no outputs"},
      {kSendMany, R"("outputs":[])", R"({"errcode":14,"msg":"没有输出"})", "no outputs"},
      {kSendMany, R"("outputs":{"a1":"0.1"})", R"({"errcode":14,"msg":"没有输出"})", "no outputs"},
      {kSendMany, R"("outputs":[{"amount":"0.1"}])", R"({"errcode":14,"msg":"没有输出"})", "has no address"},
      {kSendMany,
       R"("outputs":[{"address":"a1","amount":"0.1"},{"address":"a2","amount":"0.1"},{"address":"a3","amount":"0.1"}])",
       R"({"errcode":15,"msg":"输出过多"})", "3 outputs, more than [sends] MaxOutputs 2"},
      {kSendMany, R"("outputs":[{"address":"a1","amount":"0.1"},{"address":"a1","amount":"0.2"}])",
       R"({"errcode":16,"msg":"地址重复"})", "output 2 repeats the address a1"},
      {kSendMany, one(R"("0")"), R"({"errcode":17,"msg":"输出金额不合法"})", "output 1: the amount"},
      {kSendMany, one(R"("0.000")"), R"({"errcode":17,"msg":"输出金额不合法"})", "output 1: the amount"},
      {kSendMany, one(R"("-1")"), R"({"errcode":17,"msg":"输出金额不合法"})", "output 1: the amount"},
      {kSendMany, one(R"("1e3")"), R"({"errcode":17,"msg":"输出金额不合法"})", "output 1: the amount"},
      {kSendMany, one(R"("0.123456789")"), R"({"errcode":17,"msg":"输出金额不合法"})", "output 1: the amount"},
      {kSendMany, one(R"(" 1")"), R"({"errcode":17,"msg":"输出金额不合法"})", "output 1: the amount"},
      {kSendMany, one(R"("1.")"), R"({"errcode":17,"msg":"输出金额不合法"})", "output 1: the amount"},
      {kSendMany, one("1"), R"({"errcode":17,"msg":"输出金额不合法"})", "output 1: the amount"},
      {kSendMany, two + R"(,"feerate":"0")", R"({"errcode":18,"msg":"费率不合法"})", "feerate must be"},
      {kSendMany, two + R"(,"feerate":"1.2345")", R"({"errcode":18,"msg":"费率不合法"})", "feerate must be"},
      {kSendMany, two + R"(,"feerate":12)", R"({"errcode":18,"msg":"费率不合法"})", "feerate must be"},
      {kSendMany, two + R"(,"feerate":"100.001")", R"({"errcode":18,"msg":"费率不合法"})",
       "feerate 100.001 sat/vB is above [sends] MaxFeeRate 100"},
      {kSendCoins, R"("address":"a1","amount":"0.5","feerate":"-3")", R"({"errcode":18,"msg":"费率不合法"})",
       "feerate must be"},
      // Refused before the id is claimed: the same id with a good batch pays below.
      {kSendMany, R"("requestid":"after-refusal","outputs":[])", R"({"errcode":14,"msg":"没有输出"})", "no outputs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    EXPECT_EQ(post(c.path, R"("cointype":"LTC")" + (c.members.empty() ? "" : "," + c.members)), c.reply);
    EXPECT_NE(gw->stdoutText().find(c.why), std::string::npos) << c.why;
  }
  EXPECT_EQ(sends(), 0u);
  // At the bounds: two outputs, 100 sat/vB.
  EXPECT_EQ(post(kSendMany, R"("cointype":"LTC","requestid":"after-refusal",)" + two + R"(,"feerate":"100.000")"),
            kBatchPaid);
  EXPECT_EQ(sends(), 1u);
}

TEST_F(Payouts, AFeeRateOnACoinWhoseDaemonTakesNoneIsRefusedBeforeAnyCall) {
  start();
  const std::string refused = R"({"errcode":36,"mesage":" 不支持按请求设定费率"})";
  EXPECT_EQ(post(kSendMany, R"("cointype":"BCC",)" + kThreeOutputs + R"(,"feerate":"5")"), refused);
  EXPECT_EQ(post(kSendCoins, R"("cointype":"BCC","address":"a1","amount":"0.5","feerate":"5")"), refused);
  // Under a request id it certainly paid nothing: recorded failed, so the id may go again without one.
  EXPECT_EQ(post(kSendMany, R"("cointype":"BCC","requestid":"bcc-1",)" + kThreeOutputs + R"(,"feerate":"5")"), refused);
  EXPECT_EQ(sends(), 0u);
  EXPECT_NE(gw->stdoutText().find("feerate refused: the daemon takes no fee rate per send"), std::string::npos);
  EXPECT_EQ(post(kSendMany, R"("cointype":"BCC","requestid":"bcc-1",)" + kThreeOutputs), kBatchPaid);
  EXPECT_EQ(daemon.requestsFor("sendmany")[0].params, R"(["",)" + kThreeAmounts + R"(,1,"bcc-1"])");
}

TEST_F(Payouts, ADaemonsRefusalIsOneFailureNeverSentAgain) {
  daemon.on("sendmany", Answer::error(-6, "Insufficient funds"));
  start();
  EXPECT_EQ(post(kSendMany, R"("cointype":"LTC",)" + kThreeOutputs),
            R"({"errcode":26,"mesage":"lite 发送数字币出错"})");
  EXPECT_EQ(post(kSendMany, R"("cointype":"BTC",)" + kThreeOutputs), R"({"errcode":26,"mesage":" 发送数字币出错"})");
  EXPECT_EQ(daemon.requestsFor("sendmany").size(), 2u);
  EXPECT_NE(gw->stdoutText().find("lite SendMany error:Insufficient funds"), std::string::npos) << gw->stdoutText();
}

TEST_F(Payouts, ABatchsRequestIdPaysOnce) {
  // Slow enough that the concurrent requests meet the send while it runs.
  daemon.on("sendmany", Answer::result(R"("tx-m")").after(300ms));
  start();
  const std::string batch = R"("cointype":"LTC","requestid":"payout-7",)" + kThreeOutputs;
  EXPECT_EQ(post(kSendMany, batch), kBatchPaid);
  EXPECT_EQ(post(kSendMany, batch), kBatchPaid);
  // The same outputs in another order, one amount written otherwise, a single send: another intent.
  const std::string reused = R"({"errcode":11,"msg":"请求号已用于其他转账"})";
  for (const std::string& other :
       {std::string(R"("cointype":"LTC","requestid":"payout-7","outputs":[{"address":"a2","amount":"2.5"},)"
                    R"({"address":"a1","amount":"0.1"},{"address":"a3","amount":"0.00000001"}])"),
        std::string(R"("cointype":"LTC","requestid":"payout-7","outputs":[{"address":"a1","amount":"0.10"},)"
                    R"({"address":"a2","amount":"2.5"},{"address":"a3","amount":"0.00000001"}])")})
    EXPECT_EQ(post(kSendMany, other), reused) << other;
  EXPECT_EQ(post(kSendCoins, R"("cointype":"LTC","requestid":"payout-7","address":"a1","amount":"0.1")"), reused);
  EXPECT_EQ(sends(), 1u);

  std::vector<std::string> answers(10);
  std::vector<std::thread> clients;
  const std::string concurrent = R"("cointype":"LTC","requestid":"payout-8",)" + kThreeOutputs;
  for (size_t i = 0; i < answers.size(); ++i)
    clients.emplace_back([&, i] { answers[i] = post(kSendMany, concurrent); });
  for (auto& c : clients) c.join();
  EXPECT_EQ(sends(), 2u);
  for (const std::string& a : answers)  // met the send while it ran, or its reply once recorded
    EXPECT_TRUE(a == kBatchPaid || a == R"({"errcode":10,"msg":"结果未知,请先核对钱包再重试"})") << a;

  start();
  EXPECT_EQ(post(kSendMany, batch), kBatchPaid);
  EXPECT_EQ(post(kSendMany, concurrent), kBatchPaid);
  EXPECT_EQ(sends(), 2u);
}

// A client that lost its answer asks by its id: the ledger's state, and for a paid send the
// daemon's view of its transaction. Only a paid one asks the daemon; an id in doubt is never
// guessed from the wallet.
TEST_F(Payouts, TheStatusOfASendIsTheLedgersStateAndForAPaidOneTheDaemonsView) {
  daemon.on("sendmany", R"(["",{"a1":0.1},1,"lost"])", Answer::hangUp());
  daemon.on("sendmany", R"(["",{"a1":0.2},1,"refused"])", Answer::error(-6, "Insufficient funds"));
  daemon.on(
      "gettransaction", R"(["tx-m"])",
      Answer::result(R"({"confirmations":3,"walletconflicts":["tx-c"],"replaced_by_txid":"tx-r","txid":"tx-m"})"));
  daemon.on("gettransaction", R"(["tx-1"])", Answer::result(R"({"confirmations":0,"walletconflicts":[]})"));
  // The wallet's latest: the lost batch did go, under its id as comment; another send's comment differs.
  daemon.on("listtransactions", R"(["*",1000])",
            Answer::result(R"([{"txid":"tx-l","category":"send","amount":-0.1,"vout":0,"comment":"lost"},)"
                           R"({"txid":"tx-l","category":"send","amount":-0.1,"vout":1,"comment":"lost"},)"
                           R"({"txid":"tx-o","category":"send","amount":-0.2,"vout":0,"comment":"other"}])"));
  start();
  auto batch = [](const std::string& id, const std::string& amount) {
    return R"("cointype":"LTC","requestid":")" + id + R"(","outputs":[{"address":"a1","amount":")" + amount + R"("}])";
  };
  EXPECT_EQ(post(kSendMany, batch("paid", "0.3")), kBatchPaid);
  EXPECT_EQ(post(kSendMany, batch("lost", "0.1")), R"({"errcode":10,"msg":"结果未知,请先核对钱包再重试"})");
  EXPECT_EQ(post(kSendMany, batch("refused", "0.2")), R"({"errcode":26,"mesage":"lite 发送数字币出错"})");
  EXPECT_EQ(post(kSendCoins, R"("cointype":"BTC","requestid":"single","address":"a1","amount":"0.5")"),
            R"({"errcode":0,"msg":"ok","transcationids":["tx-1"]})");
  daemon.clear();
  const std::string kStatus = "/parvalink/sendstatus";
  struct Case {
    std::string members, reply;
  } cases[] = {
      {R"("cointype":"LTC","requestid":"paid")",
       R"({"confirmations":3,"errcode":0,"replacedby":"tx-r","requestid":"paid","state":"sent","transactionid":"tx-m",)"
       R"("walletconflicts":["tx-c"]})"},
      {R"("cointype":"BTC","requestid":"single")",
       R"({"confirmations":0,"errcode":0,"requestid":"single","state":"sent","transactionid":"tx-1"})"},
      {R"("cointype":"LTC","requestid":"lost")",
       R"({"errcode":0,"requestid":"lost","state":"in doubt","wallettransactions":["tx-l"]})"},
      {R"("cointype":"LTC","requestid":"refused")", R"({"errcode":0,"requestid":"refused","state":"failed"})"},
      {R"("cointype":"LTC","requestid":"never")", R"({"errcode":0,"requestid":"never","state":"unknown"})"},
      // Another coin's id, and members a client writes in place of the ledger's, change nothing.
      {R"("cointype":"LTC","requestid":"single")", R"({"errcode":0,"requestid":"single","state":"unknown"})"},
      {R"("cointype":"LTC","requestid":"never","state":"sent","transactionid":"tx-m")",
       R"({"errcode":0,"requestid":"never","state":"unknown"})"},
      {R"("cointype":"LTC","requestid":"no good")", R"({"errcode":12,"msg":"请求号格式错误"})"},
      {R"("cointype":"LTC")", R"({"errcode":12,"msg":"请求号格式错误"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(kStatus, c.members), c.reply) << c.members;
  auto asked = daemon.requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].method + asked[0].params, R"(gettransaction["tx-m"])");
  EXPECT_EQ(asked[1].method + asked[1].params, R"(gettransaction["tx-1"])");
  EXPECT_EQ(asked[2].method + asked[2].params, R"(listtransactions["*",1000])");

  daemon.on("gettransaction", Answer::error(-5, "Invalid or non-wallet transaction id"));
  daemon.on("gettransaction", R"(["tx-m"])", Answer::error(-5, "Invalid or non-wallet transaction id"));
  EXPECT_EQ(post(kStatus, R"("cointype":"LTC","requestid":"paid")"),
            R"({"errcode":37,"mesage":"lite 查询发送状态出错"})");
  EXPECT_NE(gw->stdoutText().find("lite GetTransaction err:Invalid or non-wallet transaction id"), std::string::npos);
}

// Sends go in doubt when the daemon is unwell, so its wallet may not answer when the client asks:
// the ledger's state is answered all the same, without the wallet's list, and the trace line names
// the call that failed.
TEST_F(Payouts, AnIdInDoubtIsAnsweredInDoubtAlsoWhenTheWalletCannotBeListed) {
  daemon.on("sendmany", Answer::hangUp());
  daemon.on("sendtoaddress", Answer::hangUp());
  daemon.onCall("listtransactions", 1, Answer::error(-4, "Wallet is being rescanned"));
  daemon.on("listtransactions", Answer::hangUp());
  start();
  const std::string kInDoubt = R"({"errcode":10,"msg":"结果未知,请先核对钱包再重试"})";
  EXPECT_EQ(post(kSendMany, R"("cointype":"LTC","requestid":"lost-batch","outputs":[{"address":"a1","amount":"0.1"}])"),
            kInDoubt);
  EXPECT_EQ(post(kSendCoins, R"("cointype":"BTC","requestid":"lost-send","address":"a1","amount":"0.5")"), kInDoubt);
  struct Case {
    std::string members, reply, trace;
  } cases[] = {
      {R"("cointype":"LTC","requestid":"lost-batch")",  // the daemon's error reply
       R"({"errcode":0,"requestid":"lost-batch","state":"in doubt"})",
       "|lite ListTransactions err:Wallet is being rescanned"},
      {R"("cointype":"BTC","requestid":"lost-send")",  // no answer at all
       R"({"errcode":0,"requestid":"lost-send","state":"in doubt"})", "| ListTransactions err:Post "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(post("/parvalink/sendstatus", c.members), c.reply) << c.members;
    EXPECT_NE(gw->stdoutText().find(c.trace), std::string::npos) << c.trace << "\n" << gw->stdoutText();
  }
  EXPECT_EQ(gw->stdoutText().find("GetTransaction err:"), std::string::npos) << "only listtransactions was asked";
}

TEST_F(Payouts, AFeeEstimateIsTheDaemonsRateInBothUnitsAndNeverMadeUp) {
  daemon.on("estimatesmartfee", R"([6])", Answer::result(R"({"feerate":0.00012345,"blocks":4})"));
  daemon.on("estimatesmartfee", R"([2])",
            Answer::result(R"({"errors":["Insufficient data or no feerate found"],"blocks":1})"));
  daemon.on("estimatesmartfee", R"([1008])", Answer::error(-8, "Invalid conf_target"));
  daemon.on("estimatefee", Answer::result("0.00001"));
  start();
  const std::string kEstimate = "/parvalink/estimatefee";
  struct Case {
    std::string members, reply, call;
  } cases[] = {
      // The default target; the blocks as the daemon answered.
      {R"("cointype":"BTC")", R"({"blocks":4,"errcode":0,"feerate":"12.345","perkb":"0.00012345"})",
       R"(estimatesmartfee[6])"},
      {R"("cointype":"LTC","blocks":6)", R"({"blocks":4,"errcode":0,"feerate":"12.345","perkb":"0.00012345"})",
       R"(estimatesmartfee[6])"},
      // Bitcoin Cash Node's per-kB call takes no target.
      {R"("cointype":"BCC","blocks":3)", R"({"blocks":3,"errcode":0,"feerate":"1.000","perkb":"0.00001000"})",
       R"(estimatefee null)"},
      {R"("cointype":"LTC","blocks":2)", R"({"errcode":39,"mesage":"lite 暂无费率估算"})", R"(estimatesmartfee[2])"},
      {R"("cointype":"LTC","blocks":1008)", R"({"errcode":40,"mesage":"lite 估算费率出错"})",
       R"(estimatesmartfee[1008])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    daemon.clear();
    EXPECT_EQ(post(kEstimate, c.members), c.reply);
    auto asked = daemon.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method + (asked[0].params == "null" ? " null" : asked[0].params), c.call);
  }
  EXPECT_NE(gw->stdoutText().find("lite no fee estimate:Insufficient data or no feerate found"), std::string::npos);
  daemon.clear();
  for (const std::string blocks : {"0", "1009", R"("6")", "6.5", "-1", "1e2", "null"})
    EXPECT_EQ(post(kEstimate, R"("cointype":"LTC","blocks":)" + blocks),
              R"({"errcode":38,"mesage":"lite 确认区块数不合法"})")
        << blocks;
  EXPECT_TRUE(daemon.requests().empty());
}

TEST_F(Payouts, ABumpIsDoneOnceTheMempoolHoldsTheReplacementAndIsRecordedUnderItsId) {
  const std::string kBump = "/parvalink/bumpfee";
  daemon.on("bumpfee", R"(["tx-o"])", Answer::result(R"({"txid":"tx-b","origfee":0.0001,"fee":0.00025,"errors":[]})"));
  daemon.on("bumpfee", R"(["tx-m",{"fee_rate":20}])", Answer::result(R"({"txid":"tx-b1","fee":0.0004,"errors":[]})"));
  daemon.on("bumpfee", R"(["tx-b1",{"fee_rate":40}])", Answer::result(R"({"txid":"tx-b2","fee":0.0008,"errors":[]})"));
  daemon.on("bumpfee", R"(["tx-c"])", Answer::result(R"({"txid":"tx-x","fee":0.0008,"errors":[]})"));
  daemon.on("bumpfee", R"(["tx-z"])", Answer::error(-8, "Transaction has descendants in the wallet"));
  daemon.on("getmempoolentry", Answer::result(R"({"vsize":141,"bip125-replaceable":true})"));
  daemon.on("getmempoolentry", R"(["tx-x"])", Answer::error(-5, "Transaction not in mempool"));
  daemon.on("gettransaction", Answer::result(R"({"confirmations":0,"walletconflicts":["tx-b1"]})"));
  start();
  // By transaction id.
  EXPECT_EQ(post(kBump, R"("cointype":"BTC","transactionid":"tx-o")"),
            R"({"errcode":0,"fee":"0.00025000","replaces":"tx-o","transactionid":"tx-b"})");
  ASSERT_EQ(daemon.requestsFor("getmempoolentry").size(), 1u);
  EXPECT_EQ(daemon.requestsFor("getmempoolentry")[0].params, R"(["tx-b"])");
  // Answered a new transaction the mempool does not hold: not done, the daemon's view traced.
  EXPECT_EQ(post(kBump, R"("cointype":"LTC","transactionid":"tx-c")"),
            R"({"errcode":44,"mesage":"lite 替换交易未进入内存池"})");
  EXPECT_NE(
      gw->stdoutText().find("lite replacement not in the mempool:getmempoolentry tx-x: Transaction not in mempool"),
      std::string::npos);
  EXPECT_EQ(post(kBump, R"("cointype":"LTC","transactionid":"tx-z")"),
            R"({"errcode":43,"mesage":"lite 提高费用出错"})");

  // By request id: the paid transaction, then the recorded replacement, each bumped once.
  EXPECT_EQ(post(kSendMany, R"("cointype":"LTC","requestid":"b-1",)" + kThreeOutputs), kBatchPaid);
  const std::string first = R"({"errcode":0,"fee":"0.00040000","replaces":"tx-m","transactionid":"tx-b1"})";
  EXPECT_EQ(post(kBump, R"("cointype":"LTC","requestid":"b-1","feerate":"20")"), first);
  EXPECT_EQ(post(kBump, R"("cointype":"LTC","requestid":"b-1","feerate":"20")"), first);
  EXPECT_EQ(
      post("/parvalink/sendstatus", R"("cointype":"LTC","requestid":"b-1")"),
      R"({"confirmations":0,"errcode":0,"replacedby":"tx-b1","requestid":"b-1","state":"sent","transactionid":"tx-m",)"
      R"("walletconflicts":["tx-b1"]})");
  start();
  EXPECT_EQ(post(kBump, R"("cointype":"LTC","requestid":"b-1","feerate":"20")"), first);
  EXPECT_EQ(post(kBump, R"("cointype":"LTC","requestid":"b-1","feerate":"40")"),
            R"({"errcode":0,"fee":"0.00080000","replaces":"tx-b1","transactionid":"tx-b2"})");
  EXPECT_EQ(daemon.requestsFor("bumpfee").size(), 5u);

  // Refused before any call: no replace-by-fee, nothing paid under the id, a bad fee rate.
  daemon.clear();
  struct Case {
    std::string members, reply;
  } refusals[] = {
      {R"("cointype":"BCC","transactionid":"tx-o")", R"({"errcode":41,"mesage":" 不支持费用替换"})"},
      {R"("cointype":"BCC","requestid":"b-1")", R"({"errcode":41,"mesage":" 不支持费用替换"})"},
      {R"("cointype":"LTC","requestid":"never")", R"({"errcode":42,"mesage":"lite 没有可提高费用的交易"})"},
      {R"("cointype":"BTC","requestid":"b-1")", R"({"errcode":42,"mesage":" 没有可提高费用的交易"})"},
      {R"("cointype":"LTC")", R"({"errcode":42,"mesage":"lite 没有可提高费用的交易"})"},
      {R"("cointype":"LTC","transactionid":"tx-o","feerate":"2000")", R"({"errcode":18,"msg":"费率不合法"})"},
  };
  for (const Case& c : refusals) EXPECT_EQ(post(kBump, c.members), c.reply) << c.members;
  EXPECT_TRUE(daemon.requests().empty());
}

TEST_F(Payouts, ReplaceableSendsSayItAndWithoutTheSettingEveryCallIsAsEver) {
  start("", true);
  EXPECT_NE(gw->stdoutText().find("Limit:{Fee:0.0001 Replaceable:true} "), std::string::npos) << gw->stdoutText();
  EXPECT_EQ(post(kSendMany, R"("cointype":"LTC",)" + kThreeOutputs), kBatchPaid);
  EXPECT_EQ(post(kSendMany, R"("cointype":"LTC","feerate":"7",)" + kThreeOutputs), kBatchPaid);
  EXPECT_EQ(post(kSendCoins, R"("cointype":"LTC","address":"a1","amount":"0.5")"),
            R"({"errcode":0,"msg":"ok","transactionid":["tx-1"]})");
  EXPECT_EQ(post(kSendCoins, R"("cointype":"LTC","address":"a1","amount":"0.5","feerate":"7")"),
            R"({"errcode":0,"msg":"ok","transactionid":["tx-1"]})");
  auto many = daemon.requestsFor("sendmany");
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[0].params, R"(["",)" + kThreeAmounts + R"(,1,"",null,true])");
  EXPECT_EQ(many[1].params, R"(["",)" + kThreeAmounts + R"(,1,"",null,true,null,null,7])");
  auto single = daemon.requestsFor("sendtoaddress");
  ASSERT_EQ(single.size(), 2u);
  EXPECT_EQ(single[0].params, R"(["a1",0.5,"","",false,true])");
  EXPECT_EQ(single[1].params, R"(["a1",0.5,"","",false,true,null,null,null,7])");
  EXPECT_TRUE(daemon.requestsFor("sendfrom").empty());

  // A coin without replace-by-fee refuses the setting at start-up.
  Gateway::Options o;
  o.types = R"(["BCC"])";
  testsupport::addCoinFile(o, "BCC", daemon.port());
  for (auto& [path, text] : o.files) text.insert(text.find('\n') + 1, "Replaceable = true\n");
  o.waitReady = false;
  Gateway bcc(o);
  EXPECT_TRUE(bcc.waitExit(10s).has_value());
  EXPECT_NE(bcc.stdoutText().find("Replaceable in [limit] must not be true: BCC has no replace-by-fee"),
            std::string::npos)
      << bcc.stdoutText();
}

}  // namespace
