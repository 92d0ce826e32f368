// The events engine through the binary against the fake daemon: webhook deliveries (signed,
// retried under one id, independent per endpoint, kept across a SIGKILL, over https with a private
// CA, given up for good once KeepDays have passed), the store's seq after a crash in a burst, the
// settings' refusals, and the daemon calls a follower makes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "events/event_store.h"
#include "signing/request_mac.h"
#include "support/fake_daemon.h"
#include "support/gateway.h"
#include "support/test_pki.h"
#include "support/wallet_listing.h"
#include "support/webhook_receiver.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeDaemon;
using testsupport::Gateway;
using testsupport::mempoolListing;
using testsupport::ReceivedRequest;
using testsupport::WebhookReceiver;

constexpr const char* kHookSecret = "whsec-test-0123456789";

common::json::Value parsed(const std::string& json) {
  auto v = common::json::parseWhole(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : common::json::Value();
}

class Events : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::answerAnIdleChain(daemon);
    char pattern[] = "/tmp/parvalink-events-XXXXXX";
    dir = ::mkdtemp(pattern);
  }
  void TearDown() override {
    gw.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // One [[events.webhooks]] table.
  static std::string hook(const std::string& url, const std::string& extra = "") {
    return "[[events.webhooks]]\nUrl = \"" + url + "\"\nSecret = \"" + kHookSecret + "\"\nTimeoutSeconds = 2\n" + extra;
  }
  // A gateway following LTC (thresholds [0]) with `hooks`; an earlier one is SIGKILLed first.
  void start(const std::string& hooks, const std::string& coins = R"(["LTC"])", const std::string& extra = "",
             const std::string& coinFileExtra = "") {
    if (gw) {
      gw->kill(SIGKILL);
      gw->waitExit(10s);
    }
    gw.reset();
    Gateway::Options o;
    o.types = coins;
    for (const std::string& coin : {std::string("LTC"), std::string("BTC"), std::string("BCC"), std::string("ZEC")})
      if (coins.find(coin) != std::string::npos) testsupport::addCoinFile(o, coin, daemon.port(), coinFileExtra);
    o.extraToml =
        "[events]\nDbPath = \"" + dir + "/events\"\nConfirmations = [0]\nPollMilliseconds = 50\n" + hooks + extra;
    gw = std::make_unique<Gateway>(o);
    ASSERT_TRUE(gw->running()) << gw->stdoutText() << gw->stderrText();
  }
  static std::set<std::string> ids(const std::vector<ReceivedRequest>& got) {
    std::set<std::string> out;
    for (const auto& r : got) out.insert(r.headers.at("x-parvalink-event-id"));
    return out;
  }

  FakeDaemon daemon;
  std::string dir;
  std::unique_ptr<Gateway> gw;
};

TEST_F(Events, DeliveriesAreSignedAndARetryKeepsItsId) {
  daemon.on("listsinceblock", Answer::result(mempoolListing(1)));
  WebhookReceiver receiver;
  // A redirect is a failure like any other: it is not followed.
  receiver.script([](const ReceivedRequest&, size_t nth) { return nth == 0 ? 302 : nth == 1 ? 500 : 200; });
  start(hook(receiver.url()));
  // The first attempt, then after 1 s and 5 s.
  ASSERT_TRUE(receiver.waitFor(3, 30s)) << gw->stdoutText();
  std::this_thread::sleep_for(300ms);  // a fourth attempt would be a fault; none is due for 30 s
  auto got = receiver.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(ids(got), std::set<std::string>{"LTC-1"});
  for (const ReceivedRequest& r : got) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/hook");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    const std::string& ts = r.headers.at("x-parvalink-event-timestamp");
    EXPECT_EQ(r.headers.at("x-parvalink-event-signature"),
              "sha256=" + auth::hmacSha256Hex(kHookSecret, ts + "." + r.body));
    EXPECT_EQ(r.body, got[0].body);  // the same event, byte for byte
  }
  auto event = parsed(got[0].body);
  EXPECT_EQ(event.find("state")->text(), "seen");
  EXPECT_EQ(event.find("amount")->text(), "0.10000000");  // the daemon's digits
  EXPECT_TRUE(event.find("amount")->isString());
  EXPECT_TRUE(event.find("blockhash")->isNull());
  const std::string prefix = "webhook http://127.0.0.1:" + std::to_string(receiver.port()) + "/hook: event LTC-1 ";
  EXPECT_NE(gw->stdoutText().find(prefix + "attempt 1 failed, next in 1s: answered 302"), std::string::npos);
  EXPECT_NE(gw->stdoutText().find(prefix + "attempt 2 failed, next in 5s: answered 500"), std::string::npos)
      << gw->stdoutText();
  // An idle follower asks listsinceblock alone: getblockcount only at the first start.
  EXPECT_EQ(daemon.requestsFor("getblockcount").size(), 1u);
  EXPECT_GT(daemon.requestsFor("listsinceblock").size(), 3u);
  EXPECT_EQ(daemon.requestsFor("listsinceblock")[0].params, R"(["h100",1,false,true])");
}

TEST_F(Events, AHangingEndpointHoldsBackNoOther) {
  daemon.on("listsinceblock", Answer::result(mempoolListing(5)));
  WebhookReceiver hanging, fine;
  hanging.script([](const ReceivedRequest&, size_t) { return 0; });
  start(hook(hanging.url(), "MaxInFlight = 2\n") + hook(fine.url()));
  ASSERT_TRUE(fine.waitFor(5, 20s)) << gw->stdoutText();
  EXPECT_EQ(ids(fine.received()), (std::set<std::string>{"LTC-1", "LTC-2", "LTC-3", "LTC-4", "LTC-5"}));
  ASSERT_TRUE(hanging.waitFor(2, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(hanging.received().size(), 2u);  // its cap, while both hang
  // Given up at TimeoutSeconds (2), and retried.
  EXPECT_TRUE(gw->waitForOutput("next in 1s: no answer within the time limit", 5s)) << gw->stdoutText();
}

TEST_F(Events, PendingDeliveriesSurviveASigkill) {
  daemon.on("listsinceblock", Answer::result(mempoolListing(20)));
  WebhookReceiver receiver;
  receiver.script([](const ReceivedRequest&, size_t) { return 503; });
  start(hook(receiver.url()));
  ASSERT_TRUE(receiver.waitFor(20, 20s));
  gw->kill(SIGKILL);
  gw->waitExit(10s);
  const size_t before = receiver.received().size();
  receiver.script([](const ReceivedRequest&, size_t) { return 200; });
  // The restarted follower finds nothing new: whatever arrives comes from the stored schedule.
  start(hook(receiver.url()));
  ASSERT_TRUE(receiver.waitFor(before + 20, 30s)) << gw->stdoutText();
  std::set<std::string> delivered;
  auto got = receiver.received();
  for (size_t i = before; i < got.size(); ++i) delivered.insert(got[i].headers.at("x-parvalink-event-id"));
  EXPECT_EQ(delivered.size(), 20u);
  EXPECT_TRUE(delivered.contains("LTC-1") && delivered.contains("LTC-20"));
  EXPECT_FALSE(delivered.contains("LTC-21"));
}

// A crash in the middle of a burst: whatever the follower had stored stands, and the rest comes
// after the restart, each record once and the seqs without a gap.
TEST_F(Events, ASigkillDuringABurstLeavesNoGapAndNoDuplicate) {
  // Each poll lists 40 more records than the one before, to 400.
  for (int call = 1; call <= 10; ++call)
    daemon.onCall("listsinceblock", call, Answer::result(mempoolListing(40 * call)));
  daemon.on("listsinceblock", Answer::result(mempoolListing(400)));
  WebhookReceiver receiver;
  start(hook(receiver.url()));
  for (int round = 0; round < 3 && receiver.received().size() < 400; ++round) {
    receiver.waitFor(receiver.received().size() + 30, 5s);
    start(hook(receiver.url()));  // SIGKILLs the running one first
  }
  // An event may come twice (the gateway killed after the receiver's answer, before its outcome was
  // stored), so the wait is for 400 distinct ids rather than 400 requests.
  for (int i = 0; i < 3000 && ids(receiver.received()).size() < 400; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(ids(receiver.received()).size(), 400u) << gw->stdoutText() << gw->stderrText();
  std::this_thread::sleep_for(300ms);
  std::map<std::string, std::set<std::string>> idsOfTx;
  std::set<uint64_t> seqs;
  for (const ReceivedRequest& r : receiver.received()) {
    auto e = parsed(r.body);
    idsOfTx[e.find("txid")->text()].insert(e.find("id")->text());
    seqs.insert(std::stoull(e.find("seq")->text()));
  }
  EXPECT_EQ(idsOfTx.size(), 400u);
  for (const auto& [tx, ids] : idsOfTx) EXPECT_EQ(ids.size(), 1u) << tx << " has more than one id";
  ASSERT_EQ(seqs.size(), 400u);
  EXPECT_EQ(*seqs.begin(), 1u);
  EXPECT_EQ(*seqs.rbegin(), 400u);
}

// The whole line of `out` that holds `text`; empty when none does.
std::string lineWith(const std::string& out, const std::string& text) {
  const size_t at = out.find(text);
  if (at == std::string::npos) return {};
  const size_t begin = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
  return out.substr(begin, out.find('\n', at) - begin);
}

// Deliveries left pending by a gateway whose endpoint has failed for eight days, past KeepDays (7):
// the next failure gives LTC-1 up, and LTC-2, whose event was pruned meanwhile, is given up at its
// attempt without a request. Neither stays pending nor is tried again, also not after a restart.
// The store is written as that gateway left it; the daemon answers no listing, so no poll of the
// follower commits (and prunes the old event) before the deliveries are tried.
TEST_F(Events, DeliveriesPastKeepDaysAreGivenUpForGood) {
  WebhookReceiver receiver;
  receiver.script([](const ReceivedRequest&, size_t) { return 500; });
  const std::string endpoint = auth::sha256Hex(receiver.url()).substr(0, 16);
  const int64_t eightDaysAgo = static_cast<int64_t>(std::time(nullptr)) - 8 * 86400;
  {
    events::EventStore store;
    ASSERT_TRUE(store.open(dir + "/events", {"LTC"}));
    kvstore::Batch batch;
    batch.put(events::keys::event("LTC", 1), std::to_string(eightDaysAgo) + R"( {"id":"LTC-1","seq":1})");
    for (uint64_t seq : {1, 2})
      batch.put(events::keys::delivery(endpoint, "LTC", seq),
                events::encodeDelivery({"LTC", seq, 40, eightDaysAgo * 1000 + 3600 * 1000, eightDaysAgo}));
    batch.put(events::keys::seq("LTC"), "2");
    batch.put(events::keys::tip("LTC"), "100 h100");
    batch.put(events::keys::block("LTC", 100), "h100");
    ASSERT_TRUE(store.write(batch));
    store.close();
  }
  const int metricsPort = testsupport::freeLoopbackPort();
  const std::string metrics = "[metrics]\nBindAddr = \"127.0.0.1:" + std::to_string(metricsPort) + "\"\n";
  auto sample = [&](const std::string& series) {
    return testsupport::metricSample(testsupport::httpRequest("127.0.0.1", metricsPort, "GET", "/metrics", "").body,
                                     series + "{endpoint=\"" + endpoint + "\"}");
  };
  start(hook(receiver.url()), R"(["LTC"])", metrics);
  const std::string prefix = "webhook " + receiver.url() + ": event ";
  const std::string givenUp = prefix + "LTC-1 not delivered in 41 attempts over 7 days, given up: answered 500";
  const std::string gone = prefix + "LTC-2 is no longer stored; its delivery is given up";
  ASSERT_TRUE(gw->waitForOutput(givenUp, 10s)) << gw->stdoutText();
  ASSERT_TRUE(gw->waitForOutput(gone, 10s)) << gw->stdoutText();
  for (const std::string& text : {givenUp, gone})
    EXPECT_NE(lineWith(gw->stdoutText(), text).find("[ERROR]"), std::string::npos) << gw->stdoutText();
  const std::string outcome = R"(parvalink_webhook_deliveries_total{endpoint=")" + endpoint + R"(",outcome=")";
  std::string text;
  for (int i = 0; i < 200; ++i) {  // counted once the outcome is stored
    text = testsupport::httpRequest("127.0.0.1", metricsPort, "GET", "/metrics", "").body;
    if (testsupport::metricSample(text, outcome + "given_up\"}") == 2.0) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(testsupport::metricSample(text, outcome + "given_up\"}"), 2.0) << text;
  EXPECT_EQ(testsupport::metricSample(text, outcome + "retried\"}"), 0.0) << text;
  EXPECT_EQ(sample("parvalink_webhook_deliveries_pending"), 0.0);
  EXPECT_EQ(sample("parvalink_webhook_oldest_pending_age_seconds"), 0.0);
  EXPECT_EQ(receiver.received().size(), 1u);  // LTC-1's last attempt; LTC-2 had nothing to send

  // Restarted on the same store: nothing is pending, and the polls since bring no attempt.
  start(hook(receiver.url()), R"(["LTC"])", metrics);
  EXPECT_EQ(sample("parvalink_webhook_deliveries_pending"), 0.0);
  daemon.clear();
  ASSERT_TRUE(daemon.waitForRequests(10, 10s));
  EXPECT_EQ(receiver.received().size(), 1u);
  gw->kill(SIGKILL);
  gw->waitExit(10s);
  gw.reset();
  events::EventStore store;
  ASSERT_TRUE(store.open(dir + "/events", {"LTC"}));
  auto pending = store.pendingDeliveries(endpoint);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
  store.close();
}

TEST_F(Events, HttpsWithThePrivateCaDeliversAndWithoutItRetries) {
  daemon.on("listsinceblock", Answer::result(mempoolListing(1)));
  WebhookReceiver trusted(true), untrusted(true);
  start(hook(trusted.url(), "CaFile = \"" + testsupport::testPki().caCert + "\"\n") + hook(untrusted.url()));
  ASSERT_TRUE(trusted.waitFor(1, 20s)) << gw->stdoutText();
  EXPECT_EQ(ids(trusted.received()), std::set<std::string>{"LTC-1"});
  // The system's CAs do not know the test CA: the handshake fails before any request is sent.
  ASSERT_TRUE(gw->waitForOutput("TLS handshake", 10s)) << gw->stdoutText();
  EXPECT_TRUE(untrusted.received().empty());
}

// Each coin's listing as its daemon takes it: Bitcoin's with its watch-only addresses, zcashd's
// without include_removed, which it does not have.
TEST_F(Events, EachCoinListsAsItsDaemonTakesIt) {
  daemon.on("listsinceblock", Answer::result(mempoolListing(1)));
  struct Case {
    std::string coin, params;
  } cases[] = {
      {"BTC", R"(["h100",1,true,true])"},
      {"BCC", R"(["h100",1,false,true])"},
      {"ZEC", R"(["h100",1,false])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coin);
    gw.reset();  // the one before, killed before its requests are forgotten
    daemon.clear();
    std::filesystem::remove_all(dir + "/events");
    WebhookReceiver receiver;
    start(hook(receiver.url()), "[\"" + c.coin + "\"]");
    ASSERT_TRUE(receiver.waitFor(1, 20s)) << gw->stdoutText();
    EXPECT_EQ(daemon.requestsFor("listsinceblock")[0].params, c.params);
    EXPECT_EQ(parsed(receiver.received()[0].body).find("coin")->text(), c.coin);
  }
}

// Each bad setting stops the start naming its key; the secret is never shown.
TEST_F(Events, BadSettingsRefuseToStartNamingTheKey) {
  char pattern[] = "/tmp/parvalink-secret-XXXXXX";
  const std::string secretDir = ::mkdtemp(pattern);
  const std::string openFile = secretDir + "/open";
  std::ofstream(openFile) << "a-secret-of-enough-length\n";
  ::chmod(openFile.c_str(), 0666);
  struct Case {
    std::string toml;
    std::string said;
  } cases[] = {
      {"[events]\n", "DbPath in [events] is required"},
      {"[events]\nDbPath = \"x\"\nCoins = [\"ZEC\"]\n", "Coins in [events] names ZEC"},
      {"[events]\nDbPath = \"x\"\nConfirmations = [1, -1]\n",
       "Confirmations in [events] must be from 0 to 1008, not -1"},
      {"[events]\nDbPath = \"x\"\nPollMilliseconds = -5\n", "PollMilliseconds in [events] must be from"},
      {"[events]\nDbPath = \"x\"\nKeepDays = 99999\n", "KeepDays in [events] must be from"},
      {"[events]\nDbPath = \"x\"\n[[events.webhooks]]\nSecret = \"whsec-long-enough-1\"\n",
       "Url of [[events.webhooks]] number 1 is required"},
      {"[events]\nDbPath = \"x\"\n[[events.webhooks]]\nUrl = \"ftp://h/\"\nSecret = \"whsec-long-enough-1\"\n",
       "Url of [[events.webhooks]] number 1 must begin with http:// or https://"},
      {"[events]\nDbPath = \"x\"\n[[events.webhooks]]\nUrl = \"http://h/\"\n",
       "Secret of [[events.webhooks]] number 1 is empty"},
      {"[events]\nDbPath = \"x\"\n[[events.webhooks]]\nUrl = \"http://h/\"\nSecret = \"whsec-long-enough-1\"\n"
       "[[events.webhooks]]\nUrl = \"http://h/\"\nSecret = \"whsec-long-enough-1\"\n",
       "Url of [[events.webhooks]] number 2 is the Url of number 1 too: give each endpoint once"},
      {"[events]\nDbPath = \"x\"\n[[events.webhooks]]\nUrl = \"http://h/\"\nSecret = \"   \"\n",
       "Secret of [[events.webhooks]] number 1 is only blanks"},
      {"[events]\nDbPath = \"x\"\n[[events.webhooks]]\nUrl = \"http://h/\"\nSecretFile = \"" + openFile + "\"\n",
       "SecretFile of [[events.webhooks]] number 1: " + openFile + " is writable by other users"},
      {"[events]\nDbPath = \"x\"\n[[events.webhooks]]\nUrl = \"http://h/\"\nSecret = \"whsec-long-enough-1\"\nCaFile = "
       "\"ca.pem\"\n",
       "CaFile of [[events.webhooks]] number 1 is set for a Url that is not https"},
      {"[events]\nDbPath = \"x\"\n[[events.webhooks]]\nUrl = \"http://h/\"\nSecret = "
       "\"whsec-long-enough-1\"\nMaxInFlight = 0.5\n",
       "MaxInFlight"},
      {"[events]\nDbPath = \"x\"\n[[events.webhooks]]\nUrl = \"http://h/\"\nSecret = \"whsec-long-enough-1\"\nCoins = "
       "[\"BTC\"]\n",
       "Coins of [[events.webhooks]] number 1 names BTC, which [events] does not follow"},
  };
  for (const Case& c : cases) {
    Gateway::Options o;
    o.types = R"(["LTC"])";
    testsupport::addCoinFile(o, "LTC", daemon.port());
    o.extraToml = c.toml;
    o.waitReady = false;
    Gateway g(o);
    EXPECT_EQ(g.waitExit(10s), 1) << c.toml;
    EXPECT_NE(g.stdoutText().find(c.said), std::string::npos) << c.toml << "\n" << g.stdoutText();
    EXPECT_EQ(g.stdoutText().find("whsec-long-enough-1"), std::string::npos);
    EXPECT_EQ(g.stdoutText().find("a-secret-of-enough-length"), std::string::npos);
  }
  std::filesystem::remove_all(secretDir);
}

// What a receiver gets, in seq order: "<txid> <state> <confirmations> <replacedby>".
std::vector<std::string> storyOf(const WebhookReceiver& receiver) {
  std::map<uint64_t, std::string> bySeq;
  for (const ReceivedRequest& r : receiver.received()) {
    auto e = parsed(r.body);
    const auto* by = e.find("replacedby");
    bySeq[std::stoull(e.find("seq")->text())] = e.find("txid")->text() + " " + e.find("state")->text() + " " +
                                                e.find("confirmations")->text() + " " + (by ? by->text() : "-");
  }
  std::vector<std::string> out;
  for (auto& [seq, line] : bySeq) out.push_back(line);
  return out;
}

// A payment replaced in the mempool: the original is reverted once the daemon says it is gone,
// naming its replacement, and not while both wait.
const std::string kOriginal = R"({"address":"a","category":"receive","amount":0.1,"vout":0,"txid":"tx-1",)";
const std::string kReplacement = R"({"address":"a","category":"receive","amount":0.1,"vout":0,"txid":"tx-2",)";

void expectReplacedStory(const WebhookReceiver& receiver) {
  ASSERT_TRUE(receiver.waitFor(3, 20s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(storyOf(receiver), (std::vector<std::string>{"tx-1 seen 0 -", "tx-2 seen 0 -", "tx-1 reverted 0 tx-2"}));
}

TEST_F(Events, APaymentTheSendingWalletReplacedIsRevertedNamingTheReplacement) {
  daemon.onCall("listsinceblock", 1,
                Answer::result(R"({"transactions":[)" + kOriginal + R"("confirmations":0}],"lastblock":"h100"})"));
  // bumpfee in this wallet: replaced_by_txid on the original, listed beside the replacement.
  daemon.on("listsinceblock",
            Answer::result(R"({"transactions":[)" + kReplacement + R"("confirmations":0},)" + kOriginal +
                           R"("confirmations":0,"replaced_by_txid":"tx-2"}],"lastblock":"h100"})"));
  WebhookReceiver receiver;
  start(hook(receiver.url()));
  expectReplacedStory(receiver);
}

TEST_F(Events, APaymentReplacedForTheReceiverIsRevertedOnceTheReplacementIsMined) {
  daemon.onCall("listsinceblock", 1,
                Answer::result(R"({"transactions":[)" + kOriginal + R"("confirmations":0}],"lastblock":"h100"})"));
  // Both listed, each naming the other, while unconfirmed: either may be mined, nothing is reverted.
  for (int call = 2; call <= 6; ++call)
    daemon.onCall(
        "listsinceblock", call,
        Answer::result(R"({"transactions":[)" + kOriginal + R"("confirmations":0,"walletconflicts":["tx-2"]},)" +
                       kReplacement + R"("confirmations":0,"walletconflicts":["tx-1"]}],"lastblock":"h100"})"));
  // Then the original is no longer listed, and its own view shows it conflicted.
  daemon.on("listsinceblock",
            Answer::result(R"({"transactions":[)" + kReplacement + R"("confirmations":0}],"lastblock":"h100"})"));
  daemon.on("gettransaction", Answer::result(R"({"txid":"tx-1","confirmations":-1,"walletconflicts":["tx-2"]})"));
  WebhookReceiver receiver;
  start(hook(receiver.url()));
  expectReplacedStory(receiver);
  EXPECT_EQ(daemon.requestsFor("gettransaction")[0].params, R"(["tx-1",false])");
}

// A fork below every block recorded: one ERROR line naming the heights, then the daemon's chain.
TEST_F(Events, AForkDeeperThanRecordedIsSaidOnceAndTheDaemonsViewTaken) {
  // First start at 100 ("h100"); from then on the daemon's chain has other blocks at 100 and 101.
  daemon.on("listsinceblock", Answer::result(R"({"transactions":[],"lastblock":"x101"})"));
  daemon.onCall("getblockcount", 1, Answer::result("100"));
  daemon.on("getblockcount", Answer::result("101"));
  // getblockhash in order: the first start's [100], the walk's [100], the fork's [99], then the
  // new blocks [100] and [101].
  daemon.onCall("getblockhash", 2, Answer::result(R"("x100")"));
  daemon.onCall("getblockhash", 4, Answer::result(R"("x100")"));
  daemon.on("getblockhash", R"([99])", Answer::result(R"("x99")"));
  daemon.on("getblockhash", R"([101])", Answer::result(R"("x101")"));
  start("");
  const std::string line =
      "LTC events: the chain forked below height 100, deeper than the blocks recorded (100 to 100); "
      "taking the daemon's view from height 100";
  ASSERT_TRUE(gw->waitForOutput(line, 10s)) << gw->stdoutText();
  for (int i = 0; i < 100 && daemon.requestsFor("listsinceblock").size() < 5; ++i) std::this_thread::sleep_for(20ms);
  const std::string out = gw->stdoutText();
  EXPECT_EQ(out.find(line), out.rfind(line));  // said once: the polls since are idle
  auto listings = daemon.requestsFor("listsinceblock");
  ASSERT_GE(listings.size(), 5u);
  EXPECT_EQ(listings[0].params, R"(["h100",1,false,true])");
  EXPECT_EQ(listings[1].params, R"(["x99",1,false,true])");       // listed again from below the lowest known
  EXPECT_EQ(listings.back().params, R"(["x101",1,false,true])");  // the daemon's tip, taken
}

// A new block on top of the last one processed: the listing that found the chain moved holds the
// block's records, so it is read once, and the record is confirmed from it.
TEST_F(Events, ANewBlockOnTheLastIsListedOnce) {
  const std::string mined =
      R"({"transactions":[{"address":"a","category":"receive","amount":0.1,"vout":0,"txid":"tx-1",)"
      R"("confirmations":1,"blockhash":"h101","blockheight":101}],"lastblock":"h101"})";
  daemon.onCall("getblockcount", 1, Answer::result("100"));
  daemon.on("getblockcount", Answer::result("101"));
  daemon.on("getblockhash", R"([101])", Answer::result(R"("h101")"));
  daemon.on("listsinceblock", R"(["h100",1,false,true])", Answer::result(mined));
  daemon.on("listsinceblock", Answer::result(R"({"transactions":[],"lastblock":"h101"})"));
  WebhookReceiver receiver;
  start(hook(receiver.url()), R"(["LTC"])", "", "[events]\nConfirmations = [1]\n");
  ASSERT_TRUE(receiver.waitFor(1, 20s)) << gw->stdoutText();
  EXPECT_EQ(storyOf(receiver), std::vector<std::string>{"tx-1 confirmed 1 -"});
  for (int i = 0; i < 200 && daemon.requestsFor("listsinceblock").size() < 3; ++i) std::this_thread::sleep_for(20ms);
  auto listings = daemon.requestsFor("listsinceblock");
  ASSERT_GE(listings.size(), 3u);
  EXPECT_EQ(listings[0].params, R"(["h100",1,false,true])");
  EXPECT_EQ(listings[1].params, R"(["h101",1,false,true])");
}

// SIGTERM with a delivery hanging: the stop waits its limit, then leaves the delivery pending for
// the next start, which makes it under the same id.
TEST_F(Events, TheOrderlyStopLeavesUnfinishedDeliveriesPending) {
  daemon.on("listsinceblock", Answer::result(mempoolListing(1)));
  WebhookReceiver receiver;
  receiver.script([](const ReceivedRequest&, size_t) { return 0; });
  start(hook(receiver.url()), R"(["LTC"])", "[limits]\nStopSeconds = 1\n");
  ASSERT_TRUE(receiver.waitFor(1, 20s));
  gw->kill(SIGTERM);
  EXPECT_EQ(gw->waitExit(20s), 1);  // cut short: the attempt was still under way
  receiver.script([](const ReceivedRequest&, size_t) { return 200; });
  start(hook(receiver.url()));
  ASSERT_TRUE(receiver.waitFor(2, 20s)) << gw->stdoutText();
  EXPECT_EQ(ids(receiver.received()), std::set<std::string>{"LTC-1"});
}

// The coin file's thresholds replace [events]' for its coin: no "seen" with [1] there.
TEST_F(Events, ACoinFileSetsItsOwnThresholds) {
  daemon.on("listsinceblock", Answer::result(mempoolListing(1)));
  WebhookReceiver receiver;
  start(hook(receiver.url()), R"(["LTC"])", "", "[events]\nConfirmations = [1]\n");
  for (int i = 0; i < 200 && daemon.requestsFor("listsinceblock").size() < 6; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_GE(daemon.requestsFor("listsinceblock").size(), 6u);
  EXPECT_TRUE(receiver.received().empty());

  Gateway::Options o;
  o.types = R"(["LTC"])";
  testsupport::addCoinFile(o, "LTC", daemon.port(), "[events]\nConfirmations = [2000]\n");
  o.extraToml = "[events]\nDbPath = \"" + dir + "/other\"\n";
  o.waitReady = false;
  Gateway refused(o);
  EXPECT_EQ(refused.waitExit(10s), 1);
  EXPECT_NE(
      refused.stdoutText().find("./src/lite/lite.toml: Confirmations in [events] must be from 0 to 1008, not 2000"),
      std::string::npos)
      << refused.stdoutText();
}

TEST_F(Events, MetricsCountEventsAndDeliveries) {
  daemon.on("listsinceblock", Answer::result(mempoolListing(2)));
  WebhookReceiver receiver;
  const int metricsPort = testsupport::freeLoopbackPort();
  start(hook(receiver.url()), R"(["LTC"])",
        "[metrics]\nBindAddr = \"127.0.0.1:" + std::to_string(metricsPort) + "\"\n");
  ASSERT_TRUE(receiver.waitFor(2, 20s));
  std::string text;
  for (int i = 0; i < 100; ++i) {  // the attempt's outcome is stored just after the receiver answered
    text = testsupport::httpRequest("127.0.0.1", metricsPort, "GET", "/metrics", "").body;
    if (testsupport::metricSample(text, R"(parvalink_webhook_deliveries_pending{endpoint=")" +
                                            auth::sha256Hex(receiver.url()).substr(0, 16) + "\"}") == 0.0)
      break;
    std::this_thread::sleep_for(20ms);
  }
  const std::string endpoint = "endpoint=\"" + auth::sha256Hex(receiver.url()).substr(0, 16) + "\"";
  struct Want {
    std::string series;
    double value;
  } wants[] = {
      {R"(parvalink_events_total{coin="LTC",kind="deposit",state="seen"})", 2},
      {R"(parvalink_events_total{coin="LTC",kind="payout",state="reverted"})", 0},
      {R"(parvalink_events_follower_height{coin="LTC"})", 100},
      {"parvalink_webhook_deliveries_total{" + endpoint + R"(,outcome="delivered"})", 2},
      {"parvalink_webhook_deliveries_total{" + endpoint + R"(,outcome="retried"})", 0},
      {"parvalink_webhook_deliveries_pending{" + endpoint + "}", 0},
      {"parvalink_webhook_oldest_pending_age_seconds{" + endpoint + "}", 0},
  };
  for (const Want& w : wants) EXPECT_EQ(testsupport::metricSample(text, w.series), w.value) << w.series << "\n" << text;
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool is not installed";
  const std::string file = dir + "/metrics.txt";
  std::ofstream(file) << text;
  EXPECT_EQ(std::system(("promtool check metrics < " + file + " >/dev/null 2>&1").c_str()), 0) << text;
}

// A 2xx is the receiver's yes whatever follows it: a long page after it is not read, and the
// delivery is not made again for it.
TEST_F(Events, A2xxWithALongBodyIsADelivery) {
  daemon.on("listsinceblock", Answer::result(mempoolListing(1)));
  WebhookReceiver receiver;
  receiver.replyBody(std::string(1 << 20, 'x'));
  const int metricsPort = testsupport::freeLoopbackPort();
  start(hook(receiver.url()), R"(["LTC"])",
        "[metrics]\nBindAddr = \"127.0.0.1:" + std::to_string(metricsPort) + "\"\n");
  ASSERT_TRUE(receiver.waitFor(1, 20s));
  const std::string endpoint = "endpoint=\"" + auth::sha256Hex(receiver.url()).substr(0, 16) + "\"";
  auto outcome = [&](const std::string& text, const char* name) {
    return testsupport::metricSample(text,
                                     "parvalink_webhook_deliveries_total{" + endpoint + ",outcome=\"" + name + "\"}");
  };
  std::string text;
  for (int i = 0; i < 250; ++i) {  // until the attempt's outcome is counted, either way
    text = testsupport::httpRequest("127.0.0.1", metricsPort, "GET", "/metrics", "").body;
    if (outcome(text, "delivered") > 0 || outcome(text, "retried") > 0) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(outcome(text, "delivered"), 1) << text << gw->stdoutText();
  EXPECT_EQ(outcome(text, "retried"), 0) << gw->stdoutText();
}

TEST_F(Events, TheConfigurationLineShowsEventsWithoutSecrets) {
  daemon.on("listsinceblock", Answer::result(mempoolListing(0)));
  start(hook("http://127.0.0.1:9/hook"));
  EXPECT_NE(gw->stdoutText().find(" Events:{DbPath:" + dir +
                                  "/events Coins:[LTC] Confirmations:[0] PollMilliseconds:50 StartHeight:-1 KeepDays:0 "
                                  "Webhooks:1}}"),
            std::string::npos)
      << gw->stdoutText();
  EXPECT_EQ(gw->stdoutText().find(kHookSecret), std::string::npos);
}

}  // namespace
