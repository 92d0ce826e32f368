// The chain follower poll by poll, against the fake daemon and a real LevelDB store: what it
// reports when a poll fails part-way, when a block is mined while it reads the chain, and when
// the daemon cannot be asked about a transaction.
#include "events/follower.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coin/coin_profiles.h"
#include "support/captured_output.h"
#include "support/fake_daemon.h"
#include "support/temp_dir.h"

namespace {

using testsupport::Answer;

// A receive of 0.1 in `txid`, as listsinceblock lists it: unconfirmed without a block.
std::string receive(const std::string& txid, int confirmations, const std::string& blockhash = "", int height = 0) {
  std::string item = R"({"address":"a","category":"receive","amount":0.1,"vout":0,"txid":")" + txid +
                     R"(","confirmations":)" + std::to_string(confirmations);
  if (!blockhash.empty()) item += R"(,"blockhash":")" + blockhash + R"(","blockheight":)" + std::to_string(height);
  return item + "}";
}

std::string listing(const std::vector<std::string>& items, const std::string& lastblock) {
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "" : ",") + item;
  return R"({"transactions":[)" + list + R"(],"lastblock":")" + lastblock + "\"}";
}

class FollowerPolls : public testing::Test {
 protected:
  void SetUp() override { rpc_.InitRpcConfig("u", "p", "127.0.0.1", daemon_.port()); }
  void TearDown() override {
    follower_.reset();
    store_.close();
  }
  // A follower with `thresholds` on a store of its own, after its first start at block 100.
  void start(std::vector<int64_t> thresholds) {
    TearDown();
    story_.clear();
    ASSERT_TRUE(store_.open(dir_.string() + "/db" + std::to_string(++stores_), {"LTC"}));
    events::FollowerSettings s;
    s.coin = "LTC";
    s.thresholds = std::move(thresholds);
    follower_ = std::make_unique<events::Follower>(s, rpc_, store_, mlog::DefaultLogger(), nullptr,
                                                   [this](const std::vector<events::Event>& stored) {
                                                     for (const events::Event& e : stored) story_.push_back(told(e));
                                                   });
    mainChain({"h100"});
    ASSERT_TRUE(poll());
  }
  // "<seq> <txid> <state> <confirmations> <blockhash>", "-" for no block.
  static std::string told(const events::Event& e) {
    return std::to_string(e.seq) + " " + e.record.txid + " " + e.state + " " + std::to_string(e.confirmations) + " " +
           e.blockhash.value_or("-");
  }
  // The daemon's main chain from block 100, every earlier answer forgotten.
  void mainChain(const std::vector<std::string>& hashes) {
    daemon_.clearAnswers();
    daemon_.on("getblockcount", Answer::result(std::to_string(99 + hashes.size())));
    for (size_t i = 0; i < hashes.size(); ++i)
      daemon_.on("getblockhash", "[" + std::to_string(100 + i) + "]", Answer::result("\"" + hashes[i] + "\""));
  }
  void lists(const std::string& since, const std::string& answer) {
    daemon_.on("listsinceblock", R"([")" + since + R"(",1,false,true])", Answer::result(answer));
  }
  common::Result<void> poll() { return testsupport::runAwait(follower_->pollOnce()); }

  testsupport::CapturedOutput quiet_;
  testsupport::TempDir dir_{"follower_test"};
  testsupport::FakeDaemon daemon_;
  coin::RpcClient rpc_{coin::kLiteRpc};
  events::EventStore store_;
  std::unique_ptr<events::Follower> follower_;
  int stores_ = 0;
  std::vector<std::string> story_;
};

// Block 101, holding tx-1, leaves the chain for x101 and x102. The poll that finds it fails after
// reverting tx-1 (a block hash or the listing from the fork point not to be had); the next poll
// must still revert what was reported, and report again only what is true on the new chain.
TEST_F(FollowerPolls, AReorganisationPollThatFailsPartWayChangesNothing) {
  struct Case {
    std::string method, params;           // the call that fails in the first try
    std::string onTheNewChain;            // tx-1 as listed from the fork point
    std::vector<std::string> afterwards;  // the events after the first confirmation
  } cases[] = {
      {"getblockhash", "[102]", receive("tx-1", 1, "x102", 102), {"2 tx-1 reverted 1 h101", "3 tx-1 confirmed 1 x102"}},
      // Spent twice: conflicted on the new chain.
      {"listsinceblock", R"(["h100",1,false,true])", receive("tx-1", -1), {"2 tx-1 reverted 1 h101"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params);
    start({1});
    mainChain({"h100", "h101"});
    lists("h100", listing({receive("tx-1", 1, "h101", 101)}, "h101"));
    ASSERT_TRUE(poll());
    ASSERT_EQ(story_, std::vector<std::string>{"1 tx-1 confirmed 1 h101"});

    auto reorganised = [&] {
      mainChain({"h100", "x101", "x102"});
      lists("h101", listing({c.onTheNewChain}, "x102"));
      lists("h100", listing({c.onTheNewChain}, "x102"));
    };
    reorganised();
    daemon_.on(c.method, c.params, Answer::hangUp());
    EXPECT_FALSE(poll());
    reorganised();
    ASSERT_TRUE(poll());
    std::vector<std::string> want{"1 tx-1 confirmed 1 h101"};
    want.insert(want.end(), c.afterwards.begin(), c.afterwards.end());
    EXPECT_EQ(story_, want);
  }
}

// Block 102 is mined after the listing said the wallet's tip was 101 and before getblockcount:
// tx-1, listed as unconfirmed, is in block 102, which the next poll lists from above.
TEST_F(FollowerPolls, ABlockMinedWhileTheChainIsReadIsListedAgain) {
  start({0, 1});
  mainChain({"h100", "h101", "h102"});
  daemon_.onCall("listsinceblock", 1, Answer::result(listing({receive("tx-1", 0)}, "h101")));
  lists("h100", listing({receive("tx-1", 1, "h102", 102)}, "h102"));
  lists("h102", listing({}, "h102"));
  daemon_.on("gettransaction", Answer::result(R"({"txid":"tx-1","confirmations":1})"));
  ASSERT_TRUE(poll());
  ASSERT_TRUE(poll());
  EXPECT_EQ(story_, std::vector<std::string>{"1 tx-1 confirmed 1 h102"});
  std::vector<std::string> since;
  for (const auto& r : daemon_.requestsFor("listsinceblock")) since.push_back(r.params);
  EXPECT_EQ(since, (std::vector<std::string>{R"(["h100",1,false,true])", R"(["h100",1,false,true])",
                                             R"(["h102",1,false,true])"}));
}

// tx-1, seen in the mempool, is no longer listed, and gettransaction is asked about it. Only the
// daemon's answer that the wallet does not know it reverts it; any other failure fails the poll,
// and tx-1, listed again, is not seen a second time.
TEST_F(FollowerPolls, OnlyAnUnknownTransactionIsTakenAsGone) {
  struct Case {
    std::string name;
    Answer answer;
    std::vector<std::string> story;
  } cases[] = {
      {"no answer", Answer::hangUp(), {"1 tx-1 seen 0 -"}},
      {"loading", Answer::error(-28, "Loading wallet..."), {"1 tx-1 seen 0 -"}},
      {"unknown",
       Answer::error(-5, "Invalid or non-wallet transaction id"),
       {"1 tx-1 seen 0 -", "2 tx-1 reverted 0 -", "3 tx-1 seen 0 -"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start({0});
    lists("h100", listing({receive("tx-1", 0)}, "h100"));
    ASSERT_TRUE(poll());
    lists("h100", listing({}, "h100"));
    daemon_.on("gettransaction", c.answer);
    auto asked = poll();
    EXPECT_EQ(asked.has_value(), c.name == "unknown") << (asked ? "" : asked.error());
    if (!asked) {
      EXPECT_EQ(asked.error().rfind("gettransaction: ", 0), 0u) << asked.error();
    }
    lists("h100", listing({receive("tx-1", 0)}, "h100"));
    ASSERT_TRUE(poll());
    EXPECT_EQ(story_, c.story);
  }
}

}  // namespace
