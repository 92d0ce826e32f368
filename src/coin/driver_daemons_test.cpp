// The BTC, BCC and LTC drivers against the fake daemon scripted as recent daemons (Bitcoin Core
// 30 and 31, and Litecoin Core / Bitcoin Cash Node without sendfrom): every operation answers as
// against a daemon of the described wallet API, with the calls the daemon receives spelt out.
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "coin/driver_test_fixture.h"

namespace drivertest {
namespace {

using testsupport::Answer;
using tmpl::Operation;

const std::string kDeprecated =
    "settxfee is deprecated and will be fully removed in v31.0.\nTo use settxfee restart bitcoind with "
    "-deprecatedrpc=settxfee.";

Answer gone() {
  return Answer::raw(404, R"({"result":null,"error":{"code":-32601,"message":"Method not found"},"id":null})");
}

// How a daemon answers the calls that changed; every other call is answered alike.
struct Daemon {
  std::string name;
  Answer settxfee, sendfrom, getunconfirmedbalance;
};
const Daemon kDescribed{"described", Answer::result("true"), Answer::result(R"("tx-1")"), Answer::result("0.3")};
const Daemon kLitecoin021{"Litecoin Core 0.21", Answer::result("true"), gone(), Answer::result("0.3")};
const Daemon kCore30{"Bitcoin Core 30", Answer::error(-32, kDeprecated), gone(), gone()};
const Daemon kCore31{"Bitcoin Core 31", gone(), gone(), gone()};

std::vector<std::string> calls(const std::vector<testsupport::Request>& requests) {
  std::vector<std::string> c;
  for (const auto& r : requests) c.push_back(r.method + " " + r.params);
  return c;
}

// `text` with the date and time of its trace lines ("2026-12-20 15:07:53|…") blanked, so that two
// set-ups compare alike across a second's boundary.
std::string withoutTimes(std::string text) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\|)", std::regex::multiline);
  return std::regex_replace(text, stamp, "<time>|");
}

std::string withoutLines(std::string text, std::initializer_list<std::string> lines) {
  for (const std::string& l : lines)
    if (auto at = text.find(l + "\n"); at != std::string::npos) text.erase(at, l.size() + 1);
  return text;
}

class TodaysDaemons : public testing::TestWithParam<CoinCase> {
 protected:
  void SetUp() override { ASSERT_NE(daemon.port(), 0) << daemon.bindError(); }
  const CoinCase& coin() const { return GetParam(); }

  // A fresh driver set up against `d` with the fee `fee`; the set-up's output, its requests
  // forgotten afterwards.
  std::string setUpAgainst(const Daemon& d, const std::string& fee = "\"0.0001\"") {
    daemon.clearAnswers();
    daemon.clear();
    daemon.on("settxfee", d.settxfee);
    daemon.on("sendfrom", d.sendfrom);
    daemon.on("getunconfirmedbalance", d.getunconfirmedbalance);
    daemon.on("getbalance", Answer::result("12.5"));
    daemon.on("getbalances", Answer::result(R"({"mine":{"trusted":12.5,"untrusted_pending":0.3,"immature":50},)"
                                            R"("lastprocessedblock":{"hash":"h","height":7}})"));
    daemon.on("sendtoaddress", Answer::result(R"("tx-1")"));
    writeCoinFile(coin(), coinToml(coin(), daemon.port(), "drvuser", "s3cret-pw", fee));
    driver = coin().make();
    testsupport::CapturedOutput captured;
    bool ok = run(driver->initconfig());
    std::string setupOut = captured.take();
    EXPECT_TRUE(ok) << setupOut;
    setupRequests = calls(daemon.requests());
    daemon.clear();
    return setupOut;
  }
  ClientReply call(tmpl::Operation op, const std::string& json = "{}") {
    common::json::Value parm = body(json);
    testsupport::CapturedOutput captured;
    ClientReply r = run(driver->serve(op, parm));
    out = captured.take();
    return r;
  }
  std::string feeLine(const std::string& tail) const {
    return coin().type + ": the daemon no longer takes a wallet fee (settxfee); " + tail;
  }

  testsupport::FakeDaemon daemon;
  std::unique_ptr<coin::CoinDriver> driver;
  std::vector<std::string> setupRequests;
  std::string out;
};
INSTANTIATE_TEST_SUITE_P(Coins, TodaysDaemons, testing::ValuesIn(coinsOf({"BTC", "BCC", "LTC"})), coinName);

TEST_P(TodaysDaemons, SetUpGoesOnAndSaysOnceThatSendsCarryTheFee) {
  const std::string described = setUpAgainst(kDescribed);
  struct Case {
    const Daemon& daemon;
    std::string fee;
    std::string statusLine, feeLine;  // both empty: the output is the described daemon's
    std::string sendtoaddress;        // parameters of the send that follows
  };
  const std::string carry = "sends carry the configured fee ";
  const Case cases[] = {
      {kLitecoin021, "\"0.0001\"", "", "", R"(["addr-1",0.3,"",""])"},
      {kCore30, "\"0.0001\"", " status code: 500 Internal Server Error",
       carry + "0.0001 per call as fee_rate 10 sat/vB", R"(["addr-1",0.3,"","",false,null,null,null,null,10])"},
      {kCore31, "\"0.0001\"", " status code: 404 Not Found", carry + "0.0001 per call as fee_rate 10 sat/vB",
       R"(["addr-1",0.3,"","",false,null,null,null,null,10])"},
      {kCore31, "\"0.00012345\"", " status code: 404 Not Found",
       carry + "0.00012345 per call as fee_rate 12.345 sat/vB",
       R"(["addr-1",0.3,"","",false,null,null,null,null,12.345])"},
      {kCore31, "\"0.000123456\"", " status code: 404 Not Found",
       carry + "0.000123456 per call as fee_rate 12.346 sat/vB",
       R"(["addr-1",0.3,"","",false,null,null,null,null,12.346])"},
      {kCore31, "\"0\"", " status code: 404 Not Found", "sends carry no fee rate, the daemon estimates the fee",
       R"(["addr-1",0.3,"",""])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.daemon.name + " fee " + c.fee);
    std::string printed = setUpAgainst(c.daemon, c.fee);
    EXPECT_EQ(setupRequests, std::vector<std::string>{"settxfee [" + c.fee.substr(1, c.fee.size() - 2) + "]"});
    if (c.feeLine.empty()) {
      EXPECT_EQ(withoutTimes(printed), withoutTimes(described));
    } else {
      // The configuration line and everything else as before; the refusal's status and one line more.
      EXPECT_EQ(printed.find(feeLine(c.feeLine) + "\n"), printed.size() - feeLine(c.feeLine).size() - 1) << printed;
      if (c.fee == "\"0.0001\"") {
        EXPECT_EQ(withoutTimes(withoutLines(printed, {c.statusLine, feeLine(c.feeLine)})), withoutTimes(described));
      }
    }
    EXPECT_TRUE(call(Operation::TransferAccounts, R"({"amount":"0.3","address":"addr-1"})"));
    EXPECT_EQ(calls(daemon.requests()),
              (std::vector<std::string>{R"(sendfrom ["","addr-1",0.3,1,"",""])", "sendtoaddress " + c.sendtoaddress}));
  }
}

TEST_P(TodaysDaemons, EveryOperationAnswersAsAgainstTheDescribedDaemon) {
  auto operations = [&] {
    std::vector<std::string> replies;
    for (int i = 0; i < 2; ++i) {
      replies.push_back(call(Operation::CoinBalance).value_or("failed"));
      replies.push_back(call(Operation::TransferAccounts, R"({"amount":"0.3","address":"addr-1"})").value_or("failed"));
      EXPECT_TRUE(traces(out).empty()) << out;
    }
    return replies;
  };
  setUpAgainst(kDescribed);
  const std::vector<std::string> described = operations();
  const std::string key = coin().type == "LTC" ? "transactionid" : "transcationids";
  EXPECT_EQ(described[0], R"({"confirmedbalance":12.5,"errcode":0,"exact":0,"unconfirmed":0.3})");
  EXPECT_EQ(described[1], R"({"errcode":0,"msg":"ok",")" + key + R"(":["tx-1"]})");

  setUpAgainst(kCore30);
  EXPECT_EQ(operations(), described);
  // The old calls are asked once; from then on the coin goes straight to their successors.
  const std::string sendtoaddress = R"(sendtoaddress ["addr-1",0.3,"","",false,null,null,null,null,10])";
  EXPECT_EQ(calls(daemon.requests()), (std::vector<std::string>{
                                          R"(getbalance ["*"])",
                                          "getunconfirmedbalance null",
                                          "getbalances null",
                                          R"(sendfrom ["","addr-1",0.3,1,"",""])",
                                          sendtoaddress,
                                          R"(getbalance ["*"])",
                                          "getbalances null",
                                          sendtoaddress,
                                      }));
}

TEST_P(TodaysDaemons, ASendRefusedOtherwiseIsNeverRetried) {
  struct Case {
    std::string what;
    Answer answer;
    std::string trace;  // after the coin's prefix
  };
  const Case cases[] = {
      {"insufficient funds", Answer::error(-6, "Insufficient funds"), "Send coin error:Insufficient funds"},
      {"deprecated, not gone", Answer::error(-32, "sendfrom is deprecated"), "Send coin error:sendfrom is deprecated"},
      {"a wallet error", Answer::error(-4, "Error: Private keys are disabled for this wallet"),
       "Send coin error:Error: Private keys are disabled for this wallet"},
      {"status 404 without the daemon's error", Answer::raw(404, "<html>not here</html>"), "*"},
      {"its work queue full", Answer::workQueueFull(503), "*"},
      {"no answer: the send may have been made", Answer::hangUp(), "*"},
      {"an answer that does not parse: the send may have been made", Answer::raw(200, "{\"result\":"), "*"},
  };
  setUpAgainst(kCore30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    daemon.on("sendfrom", c.answer);
    auto r = call(Operation::TransferAccounts, R"({"amount":"0.1","address":"a"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "{\"errcode\":26,\"mesage\":\"" + coin().p + "发送数字币出错\"}");
    // Only a send the daemon may have made says so, after the failure line.
    const bool mayHaveBeenMade = c.what.find("may have been made") != std::string::npos;
    auto m = traceMessages(out);
    ASSERT_EQ(m.size(), mayHaveBeenMade ? 2u : 1u);
    if (mayHaveBeenMade) {
      EXPECT_EQ(m[1], "ERROR|the send may have gone through: check the wallet before sending again");
    }
    if (c.trace == "*")
      EXPECT_EQ(m[0].rfind("ERROR|" + coin().p + "Send coin error:", 0), 0u) << m[0];
    else
      EXPECT_EQ(m[0], "ERROR|" + coin().p + c.trace);
    EXPECT_EQ(calls(daemon.requests()), std::vector<std::string>{R"(sendfrom ["","a",0.1,1,"",""])"});
    daemon.clear();
  }

  // Once sendfrom is known gone, a refused sendtoaddress is the same code 26 and is not retried.
  daemon.on("sendfrom", gone());
  daemon.on("sendtoaddress", Answer::error(-6, "Insufficient funds"));
  for (int i = 0; i < 2; ++i) {
    auto r = call(Operation::TransferAccounts, R"({"amount":"1000","address":"a"})");
    EXPECT_EQ(r.error(), "{\"errcode\":26,\"mesage\":\"" + coin().p + "发送数字币出错\"}");
    EXPECT_EQ(traceMessages(out), std::vector<std::string>{"ERROR|" + coin().p + "Send coin error:Insufficient funds"});
  }
  const std::string sendtoaddress = R"(sendtoaddress ["a",1000,"","",false,null,null,null,null,10])";
  EXPECT_EQ(calls(daemon.requests()),
            (std::vector<std::string>{R"(sendfrom ["","a",1000,1,"",""])", sendtoaddress, sendtoaddress}));
}

TEST_P(TodaysDaemons, UnconfirmedBalanceFailuresOfTheSuccessorAreCode28) {
  struct Case {
    Answer getbalances;
    std::string reply;  // or the trace after the coin's prefix, for code 28
  };
  const Case cases[] = {
      {Answer::error(-1, "Wallet is busy"), "GetUnconfirmedBalance err:Wallet is busy"},
      {Answer::result(R"({"mine":{"trusted":1}})"),
       R"({"confirmedbalance":12.5,"errcode":0,"exact":0,"unconfirmed":0})"},
      {Answer::result(R"({"mine":{"untrusted_pending":"0.3"}})"),
       "GetUnconfirmedBalance err:json: cannot unmarshal string into field BalanceGroup.untrusted_pending of type "
       "float64"},
  };
  setUpAgainst(kCore30);
  for (const Case& c : cases) {
    daemon.on("getbalances", c.getbalances);
    auto r = call(Operation::CoinBalance);
    if (c.reply.starts_with("{")) {
      EXPECT_EQ(r, c.reply);
    } else {
      EXPECT_EQ(r.error(), "{\"errcode\":28,\"mesage\":\"" + coin().p + "获取未确认的余额出错\"}");
      EXPECT_EQ(traceMessages(out), std::vector<std::string>{"ERROR|" + coin().p + c.reply});
    }
  }
}

// Zcash's daemons have no such successors: a gone call stays a refusal, as ever.
TEST(TodaysDaemonsZcash, GoneCallsStayRefusals) {
  testsupport::FakeDaemon daemon;
  const CoinCase& zec = coinCase("ZEC");
  writeCoinFile(zec, coinToml(zec, daemon.port()));
  daemon.on("settxfee", Answer::result("true"));  // held, so that the send reaches sendfrom
  daemon.on("getbalance", Answer::result("1"));
  auto driver = zec.make();
  testsupport::CapturedOutput captured;
  EXPECT_TRUE(run(driver->initconfig()));
  EXPECT_EQ(captured.take().find("no longer takes a wallet fee"), std::string::npos);
  auto sent = run(driver->TransferAccounts(body(R"({"amount":"0.1","address":"z"})")));
  auto balance = run(driver->CoinBalance(body("{}")));
  EXPECT_EQ(sent.error(), R"({"errcode":26,"mesage":"zcash 发送数字币出错"})");
  EXPECT_EQ(balance.error(), R"({"errcode":28,"mesage":"zcash 获取未确认的余额出错"})");
  EXPECT_EQ(calls(daemon.requests()), (std::vector<std::string>{"settxfee [0.0001]", R"(sendfrom ["","z",0.1,1,"",""])",
                                                                R"(getbalance ["*"])", "getunconfirmedbalance null"}));
}

}  // namespace
}  // namespace drivertest
