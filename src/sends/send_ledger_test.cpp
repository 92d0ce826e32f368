// The send ledger on a real LevelDB directory: the verdicts of a claim for every record state,
// their survival across a reopen, concurrent claims of one id, and the purge.
#include "sends/send_ledger.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using sends::SendIntent;
using sends::Verdict;

constexpr int64_t kDay = 24 * 60 * 60;
constexpr int64_t kT0 = 1'700'000'000;

class Ledger : public ::testing::Test {
 protected:
  void SetUp() override {
    reopen();
  }
  void TearDown() override { ledger.reset(); }
  void reopen() {
    ledger.reset();
    ledger = std::make_unique<sends::SendLedger>();
    auto opened = ledger->open((root / "sends").string(), 7);
    ASSERT_TRUE(opened) << opened.error().text;
  }
  Verdict claim(const std::string& id, const SendIntent& intent, int64_t now = kT0) {
    auto c = ledger->claim(id, intent, now);
    EXPECT_TRUE(c) << c.error();
    return c ? c->verdict : Verdict::InDoubt;
  }

  testsupport::TempDir dir_{"send_ledger_test"};
  const fs::path root = dir_.path();
  std::unique_ptr<sends::SendLedger> ledger;
  const SendIntent pay{"LTC", "addr-1", "0.5"};
};

TEST(RequestId, CharactersAndLength) {
  for (const std::string& ok : std::vector<std::string>{"a", "A-z_0.9:x", std::string(64, 'k')}) EXPECT_TRUE(sends::validRequestId(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{"", std::string(65, 'k'), "a b", "a/b", "é", "a\"b", std::string("a\0b", 3)})
    EXPECT_FALSE(sends::validRequestId(bad)) << bad;
}

TEST_F(Ledger, EachStateGivesItsVerdictAlsoAfterAReopen) {
  EXPECT_EQ(claim("p", pay), Verdict::Send);
  EXPECT_EQ(claim("d", pay), Verdict::Send);
  ASSERT_TRUE(ledger->markDone("d", pay, R"({"errcode":0,"msg":"ok","transactionid":["t"]})", kT0));
  EXPECT_EQ(claim("f", pay), Verdict::Send);
  ASSERT_TRUE(ledger->markFailed("f", pay, R"({"errcode":26,"mesage":"x"})", kT0));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(claim("p", pay), Verdict::InDoubt);
    auto done = ledger->claim("d", pay, kT0);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->verdict, Verdict::Replay);
    EXPECT_EQ(done->reply, R"({"errcode":0,"msg":"ok","transactionid":["t"]})");
    for (const char* id : {"p", "d"})
      for (const SendIntent& other : {SendIntent{"BTC", "addr-1", "0.5"}, SendIntent{"LTC", "addr-2", "0.5"},
                                      SendIntent{"LTC", "addr-1", "0.50"}})
        EXPECT_EQ(claim(id, other), Verdict::Mismatch) << id << " " << other.coin << other.address << other.amount;
    reopen();
  }
  // A failed send may go again, once: the retry is pending in its turn.
  EXPECT_EQ(claim("f", pay), Verdict::Send);
  EXPECT_EQ(claim("f", pay), Verdict::InDoubt);
}

TEST_F(Ledger, ConcurrentClaimsOfOneIdLetOneSend) {
  std::atomic<int> sends{0}, inDoubt{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      auto c = ledger->claim("same", pay, kT0);
      if (c && c->verdict == Verdict::Send) ++sends;
      if (c && c->verdict == Verdict::InDoubt) ++inDoubt;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(sends.load(), 1);
  EXPECT_EQ(inDoubt.load(), 15);
}

TEST_F(Ledger, PurgeRemovesRecordsOlderThanKeepDaysWhateverTheirState) {
  EXPECT_EQ(claim("old-pending", pay, kT0), Verdict::Send);
  EXPECT_EQ(claim("old-done", pay, kT0), Verdict::Send);
  ASSERT_TRUE(ledger->markDone("old-done", pay, R"({"errcode":0})", kT0));
  EXPECT_EQ(claim("recent", pay, kT0 + 2 * kDay), Verdict::Send);
  auto removed = ledger->purge(kT0 + 7 * kDay + 1);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(claim("recent", pay), Verdict::InDoubt);
  EXPECT_EQ(claim("old-done", pay), Verdict::Send);  // forgotten: the id is new again
  auto none = ledger->purge(kT0 + 7 * kDay);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
}

}  // namespace
