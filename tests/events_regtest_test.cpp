// The chain follower against a real regtest litecoind through the binary, its events taken from
// a webhook receiver: a payment seen, confirmed at each threshold once, reverted when its block
// leaves the main chain and confirmed again under new ids when it returns; a payout through
// /parvalink/sendcoins carrying its request id; a payment replaced with bumpfee.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/gateway.h"
#include "support/litecoind.h"
#include "support/regtest_coin_files.h"
#include "support/webhook_receiver.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Litecoind;
using testsupport::WebhookReceiver;

struct Seen {
  std::string id, kind, state, txid, requestid, blockhash;
  int64_t confirmations = 0;
};

std::string text(const common::json::Value& doc, const char* key) {
  const auto* v = doc.find(key);
  return v && !v->isNull() ? v->text() : std::string();
}

class EventsRegtest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Litecoind::installed() || !Litecoind::shared().ready()) return;
    // Litecoin Core's mempool takes replacements only when asked to: this binary's daemon restarts
    // once with them on.
    Litecoind& ltc = Litecoind::shared();
    ltc.pause();
    std::ofstream(ltc.datadir() + "/litecoin.conf") << "[regtest]\nmempoolreplacement=1\n";
    if (!ltc.resume()) return;
    if (!ltc.mine(101)) return;
    receiver_ = std::make_unique<WebhookReceiver>();
    regtest_ = std::make_unique<testsupport::RegtestGateway>([](const std::string& dir) {
      return "[sends]\nDbPath = \"" + dir + "/sends\"\n[events]\nDbPath = \"" + dir +
             "/events\"\nCoins = [\"LTC\"]\nConfirmations = [0, 1, 6]\nPollMilliseconds = 100\n"
             "[[events.webhooks]]\nUrl = \"" +
             receiver_->url() + "\"\nSecret = \"whsec-regtest-0123456789\"\n";
    });
  }
  static void TearDownTestSuite() {
    regtest_.reset();
    receiver_.reset();
  }
  void SetUp() override {
    if (!Litecoind::installed()) GTEST_SKIP() << Litecoind::kBinary << " is not installed";
    ASSERT_TRUE(Litecoind::shared().ready()) << Litecoind::shared().startError();
    ASSERT_TRUE(regtest_ && regtest_->gateway().running());
  }
  static std::string daemon(const std::string& method, const std::string& params = "null") {
    return testsupport::regtestCall(method, params);
  }
  static std::string unquoted(std::string s) { return s.size() >= 2 ? s.substr(1, s.size() - 2) : s; }

  // The events received so far about `txid`, each id once, in seq order.
  static std::vector<Seen> eventsOf(const std::string& txid) {
    std::map<uint64_t, Seen> bySeq;
    for (const auto& r : receiver_->received()) {
      auto doc = common::json::parseWhole(r.body);
      if (!doc || text(*doc, "txid") != txid) continue;
      Seen s{text(*doc, "id"),
             text(*doc, "kind"),
             text(*doc, "state"),
             txid,
             text(*doc, "requestid"),
             text(*doc, "blockhash"),
             std::stoll(text(*doc, "confirmations"))};
      bySeq[std::stoull(text(*doc, "seq"))] = s;
    }
    std::vector<Seen> out;
    for (auto& [seq, s] : bySeq) out.push_back(s);
    return out;
  }
  // "<state> <confirmations>" of the `kind` events about `txid`.
  static std::vector<std::string> story(const std::string& txid, const std::string& kind) {
    std::vector<std::string> out;
    for (const Seen& s : eventsOf(txid))
      if (s.kind == kind) out.push_back(s.state + " " + std::to_string(s.confirmations));
    return out;
  }
  // Waits (bounded) until the story of `txid` has `n` steps; then a little more, for any extra.
  static std::vector<std::string> storyOf(const std::string& txid, const std::string& kind, size_t n) {
    for (int i = 0; i < 300 && story(txid, kind).size() < n; ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(400ms);
    return story(txid, kind);
  }

  static inline std::unique_ptr<WebhookReceiver> receiver_;
  static inline std::unique_ptr<testsupport::RegtestGateway> regtest_;
};

TEST_F(EventsRegtest, APaymentIsSeenConfirmedRevertedAndConfirmedAgain) {
  const std::string address = unquoted(daemon("getnewaddress"));
  const std::string txid = unquoted(daemon("sendtoaddress", "[\"" + address + "\",0.1]"));
  using Story = std::vector<std::string>;
  EXPECT_EQ(storyOf(txid, "deposit", 1), (Story{"seen 0"}));
  Litecoind::shared().mine(1);
  EXPECT_EQ(storyOf(txid, "deposit", 2), (Story{"seen 0", "confirmed 1"}));
  Litecoind::shared().mine(5);
  EXPECT_EQ(storyOf(txid, "deposit", 3), (Story{"seen 0", "confirmed 1", "confirmed 6"}));
  auto events = eventsOf(txid);
  const std::string block =
      std::find_if(events.rbegin(), events.rend(), [](const Seen& s) { return s.kind == "deposit"; })->blockhash;
  ASSERT_FALSE(block.empty());

  // The block leaves the main chain: what was reported of it is reverted, and the transaction,
  // back in the mempool, is seen again.
  daemon("invalidateblock", "[\"" + block + "\"]");
  EXPECT_EQ(storyOf(txid, "deposit", 5), (Story{"seen 0", "confirmed 1", "confirmed 6", "reverted 6", "seen 0"}));
  daemon("reconsiderblock", "[\"" + block + "\"]");
  EXPECT_EQ(storyOf(txid, "deposit", 7),
            (Story{"seen 0", "confirmed 1", "confirmed 6", "reverted 6", "seen 0", "confirmed 1", "confirmed 6"}));
  std::vector<std::string> ids;
  for (const Seen& s : eventsOf(txid)) ids.push_back(s.id);
  std::ranges::sort(ids);
  EXPECT_EQ(std::ranges::adjacent_find(ids), ids.end()) << "an id was given twice";
  // The paying side is the same wallet here: its send is reported as a payout, without a request id.
  auto payout = eventsOf(txid);
  EXPECT_TRUE(std::ranges::any_of(payout, [](const Seen& s) { return s.kind == "payout" && s.requestid.empty(); }));
}

TEST_F(EventsRegtest, APayoutThroughSendcoinsCarriesItsRequestId) {
  const std::string address = unquoted(daemon("getnewaddress"));
  auto reply = regtest_->gateway().signedPost(
      "/parvalink/sendcoins",
      R"("cointype":"LTC","amount":"0.125","requestid":"events-payout-1","address":")" + address + "\"");
  ASSERT_EQ(reply.status, 200) << reply.error;
  auto doc = common::json::parseWhole(reply.body);
  ASSERT_TRUE(doc) << reply.body;
  const auto* ids = doc->find("transactionid");  // a list of one
  ASSERT_TRUE(ids && ids->isArray() && ids->items().size() == 1) << reply.body;
  const std::string txid = ids->items()[0].text();
  ASSERT_FALSE(txid.empty()) << reply.body;
  EXPECT_EQ(storyOf(txid, "payout", 1), (std::vector<std::string>{"seen 0"}));
  auto events = eventsOf(txid);
  auto payout = std::ranges::find_if(events, [](const Seen& s) { return s.kind == "payout"; });
  ASSERT_NE(payout, events.end());
  EXPECT_EQ(payout->requestid, "events-payout-1");
}

TEST_F(EventsRegtest, APaymentReplacedByBumpfeeIsRevertedAndItsReplacementReported) {
  const std::string address = unquoted(daemon("getnewaddress"));
  const std::string original = unquoted(daemon("sendtoaddress", "[\"" + address + "\",0.1,\"\",\"\",false,true]"));
  ASSERT_EQ(storyOf(original, "deposit", 1), (std::vector<std::string>{"seen 0"}));
  auto bumped = common::json::parseWhole(daemon("bumpfee", "[\"" + original + "\"]"));
  ASSERT_TRUE(bumped && bumped->find("txid")) << "bumpfee";
  const std::string replacement = bumped->find("txid")->text();
  EXPECT_EQ(storyOf(original, "deposit", 2), (std::vector<std::string>{"seen 0", "reverted 0"}));
  auto events = eventsOf(original);
  auto reverted =
      std::ranges::find_if(events, [](const Seen& s) { return s.kind == "deposit" && s.state == "reverted"; });
  ASSERT_NE(reverted, events.end());
  std::string replacedby;
  for (const auto& r : receiver_->received()) {
    auto doc = common::json::parseWhole(r.body);
    if (doc && text(*doc, "id") == reverted->id) replacedby = text(*doc, "replacedby");
  }
  EXPECT_EQ(replacedby, replacement);
  EXPECT_EQ(storyOf(replacement, "deposit", 1), (std::vector<std::string>{"seen 0"}));
  Litecoind::shared().mine(1);
  EXPECT_EQ(storyOf(replacement, "deposit", 2), (std::vector<std::string>{"seen 0", "confirmed 1"}));
  EXPECT_EQ(story(original, "deposit"), (std::vector<std::string>{"seen 0", "reverted 0"}));
}

}  // namespace
