// The send ledger on a real LevelDB directory: the verdicts of a claim for every record state,
// their survival across a reopen, the stored format, concurrent claims of one id, the calls made
// while the ledger thread is busy served as one group with one synced write, and the purge's count.
#include "sends/send_ledger.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/run_awaitable.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sends::SendIntent;
using sends::Verdict;
using testsupport::runAwaitable;

constexpr int64_t kDay = 24 * 60 * 60;
// The stored-format tests spell this value out as 1700000000 in their "at" members, so the two
// must change together.
constexpr int64_t kT0 = 1'700'000'000;

// Gives each test a ledger with keepDays 7 under the fixture's temporary directory. The helpers
// run each coroutine to its end, so a plain test makes one call at a time unless it starts threads
// itself.
class Ledger : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  // The ledger ends here, before any member is destroyed: a derived fixture's group hook runs on
  // the ledger thread and uses that fixture's members, which go before this class's own.
  void TearDown() override { ledger.reset(); }
  void reopen() {
    // The old ledger must be gone before the next opens the directory, since LevelDB lets only one
    // handle hold a database at a time.
    ledger.reset();
    ledger = std::make_unique<sends::SendLedger>();
    auto opened = ledger->open((root / "sends").string(), 7);
    ASSERT_TRUE(opened) << opened.error().text;
  }
  Verdict claim(const std::string& id, const SendIntent& intent, int64_t now = kT0) {
    auto c = runAwaitable(ledger->claim(id, intent, now));
    EXPECT_TRUE(c) << c.error();
    // A claim that fails has already failed the test in the line above, so InDoubt here cannot
    // pass for a real verdict.
    return c ? c->verdict : Verdict::InDoubt;
  }
  common::Result<void> markDone(const std::string& id, const SendIntent& intent, const std::string& reply,
                                int64_t now = kT0) {
    return runAwaitable(ledger->markDone(id, intent, reply, now));
  }

  testsupport::TempDir dir_{"send_ledger_test"};
  // Declared after dir_, from which it is initialised.
  const fs::path root = dir_.path();
  std::unique_ptr<sends::SendLedger> ledger;
  const SendIntent pay{"LTC", "addr-1", "0.5"};
};

TEST(RequestId, CharactersAndLength) {
  for (const std::string& ok : std::vector<std::string>{"a", "A-z_0.9:x", std::string(64, 'k')})
    EXPECT_TRUE(sends::validRequestId(ok)) << ok;
  // The last id is built with its length, 3: from the bare literal the string would end at the NUL
  // and be "a", a valid id.
  for (const std::string& bad :
       std::vector<std::string>{"", std::string(65, 'k'), "a b", "a/b", "é", "a\"b", std::string("a\0b", 3)})
    EXPECT_FALSE(sends::validRequestId(bad)) << bad;
}

TEST_F(Ledger, EachStateGivesItsVerdictAlsoAfterAReopen) {
  EXPECT_EQ(claim("p", pay), Verdict::Send);
  EXPECT_EQ(claim("d", pay), Verdict::Send);
  ASSERT_TRUE(markDone("d", pay, R"({"errcode":0,"msg":"ok","transactionid":["t"]})"));
  EXPECT_EQ(claim("f", pay), Verdict::Send);
  ASSERT_TRUE(runAwaitable(ledger->markFailed("f", pay, R"({"errcode":26,"mesage":"x"})", kT0)));
  // Round 0 asks the ledger that wrote the records, round 1 one that has only the disk. The claims
  // in the loop write nothing, as only a Send verdict puts a record, so both rounds meet the same
  // state. "f" is left out because claiming it would turn it pending.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(claim("p", pay), Verdict::InDoubt);
    auto done = runAwaitable(ledger->claim("d", pay, kT0));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->verdict, Verdict::Replay);
    EXPECT_EQ(done->reply, R"({"errcode":0,"msg":"ok","transactionid":["t"]})");
    // The intent is compared before the state, so even the pending "p" answers Mismatch, not
    // InDoubt. "0.50" differs from "0.5" because amounts are compared as text.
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
      auto c = runAwaitable(ledger->claim("same", pay, kT0));
      // Which thread wins, and how the claims fall into groups, varies from run to run, so only
      // totals are checked. A failed claim adds to neither, so 1 and 15 also show that all 16 were
      // answered.
      if (c && c->verdict == Verdict::Send) ++sends;
      if (c && c->verdict == Verdict::InDoubt) ++inDoubt;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(sends.load(), 1);
  EXPECT_EQ(inDoubt.load(), 15);
}

// Only an end the gateway knows is forgotten: a pending record or a value it cannot read may stand
// for a paid send, so a repeat of its id must stay in doubt however old it is.
TEST_F(Ledger, PurgeRemovesOnlyDoneAndFailedRecordsOlderThanKeepDays) {
  EXPECT_EQ(claim("old-pending", pay, kT0), Verdict::Send);
  // No claim comes first: a mark writes its record without reading what is stored under the id.
  ASSERT_TRUE(markDone("old-done", pay, R"({"errcode":0})"));
  ASSERT_TRUE(runAwaitable(ledger->markFailed("old-failed", pay, R"({"errcode":26})", kT0)));
  EXPECT_EQ(claim("recent", pay, kT0 + 2 * kDay), Verdict::Send);
  ASSERT_TRUE(markDone("recent-done", pay, R"({"errcode":0})", kT0 + 2 * kDay));
  ledger.reset();
  {
    // The ledger cannot write a value that is no record, so it is put through a bare store while
    // the ledger is closed.
    kvstore::KvStore s;
    ASSERT_TRUE(s.open((root / "sends").string()));
    ASSERT_TRUE(s.Put("send/unreadable", "not a record"));
    s.close();
  }
  reopen();
  // The cutoff is kT0 + 7 days + 1 - 7 days = kT0 + 1, so records of kT0 are just old enough and
  // those of kT0 + 2 days are not. Without the extra second the cutoff would be kT0 itself, and
  // "before the cutoff" would keep them all.
  auto removed = runAwaitable(ledger->purge(kT0 + 7 * kDay + 1));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 2u);
  for (const char* kept : {"old-pending", "unreadable", "recent"})
    EXPECT_EQ(claim(kept, pay), Verdict::InDoubt) << kept;
  EXPECT_EQ(claim("recent-done", pay), Verdict::Replay);
  for (const char* gone : {"old-done", "old-failed"}) {
    // Read rather than claimed: a claim answers Send for a failed record as well as for a missing
    // one, so it could not show that "old-failed" is gone.
    auto read = runAwaitable(ledger->read(gone));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->has_value()) << gone << " is forgotten: the id is new again";
  }
  // The cutoff is now kT0 + 93 days, past the last change of every record left, so only state or
  // unreadability can keep one.
  auto none = runAwaitable(ledger->purge(kT0 + 100 * kDay));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 1u) << "recent-done, once old; the rest is pending or unreadable";
}

TEST_F(Ledger, RecordsInTheStoredFormatLoadAndAreWrittenByteForByte) {
  // The members stand in sorted order, not the order the encoder sets them in, and the reply is a
  // JSON text inside a JSON string, hence its escaped quotes.
  const std::string done =
      R"({"address":"addr-1","amount":"0.5","at":1700000000,"coin":"LTC","reply":"{\"errcode\":0}","state":"done"})";
  const std::string pending = R"({"address":"addr-1","amount":"0.5","at":1700000000,"coin":"LTC","state":"pending"})";
  const std::string failed =
      R"({"address":"addr-1","amount":"0.5","at":1700000000,"coin":"LTC","reply":"{\"errcode\":26}","state":"failed"})";
  // Hands the bare store to `use` between closing the ledger and reopening it, as the two cannot
  // have the directory open together.
  auto raw = [&](const std::function<void(kvstore::KvStore&)>& use) {
    ledger.reset();
    kvstore::KvStore s;
    ASSERT_TRUE(s.open((root / "sends").string()));
    use(s);
    s.close();
    reopen();
  };
  raw([&](kvstore::KvStore& s) {
    ASSERT_TRUE(s.Put("send/d", done));
    ASSERT_TRUE(s.Put("send/f", failed));
    // Present but no record: in doubt, never a second send.
    ASSERT_TRUE(s.Put("send/blank", ""));
    // The intent equals `pay`, so the state "sent", which is none of the three names, is all that
    // puts this one in doubt.
    ASSERT_TRUE(s.Put("send/odd", R"({"state":"sent","coin":"LTC","address":"addr-1","amount":"0.5"})"));
  });
  auto replay = runAwaitable(ledger->claim("d", pay, kT0));
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->verdict, Verdict::Replay);
  EXPECT_EQ(replay->reply, R"({"errcode":0})");
  EXPECT_EQ(claim("blank", pay), Verdict::InDoubt);
  EXPECT_EQ(claim("odd", pay), Verdict::InDoubt);
  EXPECT_EQ(claim("p", pay, 1700000000), Verdict::Send);
  ASSERT_TRUE(runAwaitable(ledger->markFailed("f2", pay, R"({"errcode":26})", 1700000000)));
  ASSERT_TRUE(markDone("d2", pay, R"({"errcode":0})", 1700000000));
  // Reads back what the ledger itself wrote under "p", "f2" and "d2"; the records put in by hand
  // above use other keys.
  raw([&](kvstore::KvStore& s) {
    for (const auto& [key, bytes] : {std::pair{"send/p", pending}, {"send/f2", failed}, {"send/d2", done}})
      EXPECT_EQ(s.Get(key).value().value_or("(absent)"), bytes) << key;
  });
}

TEST_F(Ledger, ABatchIsItsOutputsInOrderAndKeepsThemInItsRecord) {
  const SendIntent batch{"LTC", "", "", R"([["a","0.1"],["b","0.2"]])"};
  EXPECT_EQ(claim("batch", batch), Verdict::Send);
  ASSERT_TRUE(markDone("batch", batch, R"({"errcode":0})"));
  EXPECT_EQ(claim("batch", batch), Verdict::Replay);
  // The same outputs in another order, one amount otherwise, a single send: another intent.
  for (const SendIntent& other : {SendIntent{"LTC", "", "", R"([["b","0.2"],["a","0.1"]])"},
                                  SendIntent{"LTC", "", "", R"([["a","0.1"],["b","0.20"]])"},
                                  SendIntent{"BTC", "", "", batch.outputs}, SendIntent{"LTC", "a", "0.1"}})
    EXPECT_EQ(claim("batch", other), Verdict::Mismatch) << other.outputs;
  // And a single send's id is no batch's.
  ASSERT_TRUE(markDone("single", pay, R"({"errcode":0})"));
  // Coin, address and amount all equal those of `pay`; the outputs text alone makes it another
  // intent.
  EXPECT_EQ(claim("single", SendIntent{"LTC", "addr-1", "0.5", R"([["addr-1","0.5"]])"}), Verdict::Mismatch);
  ledger.reset();
  kvstore::KvStore s;
  ASSERT_TRUE(s.open((root / "sends").string()));
  // The empty address and amount are still written, while "outputs" appears only because it is not
  // empty.
  EXPECT_EQ(s.Get("send/batch").value().value_or("(absent)"),
            R"({"address":"","amount":"","at":1700000000,"coin":"LTC","outputs":"[[\"a\",\"0.1\"],[\"b\",\"0.2\"]]",)"
            R"("reply":"{\"errcode\":0}","state":"done"})");
}

TEST_F(Ledger, ABumpIsKeptOnlyOnAPaidRecordAndLeavesTheRestAsItWas) {
  EXPECT_EQ(claim("pending", pay), Verdict::Send);
  // Both bumps are refused because the state is not Done: one record is pending, the other id has
  // no record and so no state. A refused bump puts nothing, which the reads at the end confirm.
  EXPECT_FALSE(runAwaitable(ledger->markBumped("pending", "b", kT0)));
  EXPECT_FALSE(runAwaitable(ledger->markBumped("never", "b", kT0)));
  ASSERT_TRUE(markDone("paid", pay, R"({"errcode":0})"));
  ASSERT_TRUE(runAwaitable(ledger->markBumped("paid", R"({"feerate":"20"})", kT0 + 5)));
  reopen();
  auto read = runAwaitable(ledger->read("paid"));
  // Two layers: the Result says whether the read worked, the optional inside it whether there is a
  // record.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->state, sends::RecordState::Done);
  EXPECT_EQ((*read)->reply, R"({"errcode":0})");
  EXPECT_EQ((*read)->bump, R"({"feerate":"20"})");
  EXPECT_EQ(claim("paid", pay), Verdict::Replay);
  auto pending = runAwaitable(ledger->read("pending"));
  ASSERT_TRUE(pending && *pending);
  EXPECT_EQ((*pending)->state, sends::RecordState::Pending);
  EXPECT_EQ((*pending)->bump, "");
  auto none = runAwaitable(ledger->read("never"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// A call started from the test's thread: run until it waits on the ledger thread (its job handed
// over, in the order the calls were started), finished later.
template <class T>
class Started {
 public:
  // io_ is declared before done_ because this initialiser spawns on it. The poll runs the
  // coroutine on the calling thread up to its first real wait, without blocking; for a purge that
  // includes the whole scan.
  explicit Started(asio::awaitable<T> work) : done_(asio::co_spawn(io_, std::move(work), asio::use_future)) {
    io_.poll();
  }
  T get() {
    // Blocks until the coroutine has ended. If it ended within the poll already, the context has
    // run out of work and this returns at once. The future gives its value once, so call get()
    // once.
    io_.run();
    return done_.get();
  }

 private:
  asio::io_context io_;
  std::future<T> done_;
};

// The ledger thread held in the first group (a claim of "holder") until released, so that the
// calls started meanwhile make the next group.
class HeldLedger : public Ledger {
 protected:
  void SetUp() override {
    // The base makes the ledger the hook is set on. A later reopen() makes another one without the
    // hook, so its groups are neither held nor recorded.
    Ledger::SetUp();
    ledger->setGroupHookForTest([this](size_t size) {
      groups.push_back(size);
      // The exchange holds one group and lets later ones pass; a second set_value on `entered`
      // would throw.
      if (!holding.exchange(false)) return;
      entered.set_value();
      released.wait();
    });
  }
  // The calls before it have been answered: the groups from here on are counted.
  void hold(int64_t now = kT0) {
    groups.clear();
    // Set before the claim is started, or its group could pass the hook unheld.
    holding = true;
    holder.emplace(ledger->claim("holder", pay, now));
    // Once `entered` is set, the holder's group is already formed with its one job, so calls
    // started from here on wait for the next group. The time limit turns a hang into a failure.
    // The promises serve once, so a test can hold the thread only once.
    ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
  }
  void releaseHolder() {
    release.set_value();
    auto held = holder->get();
    ASSERT_TRUE(held) << held.error();
  }

  // Atomic because the test's thread sets it and the ledger thread clears it.
  std::atomic<bool> holding{false};
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::optional<Started<common::Result<sends::Claim>>> holder;
  std::vector<size_t> groups;  // on the ledger thread until the calls are finished
};

TEST_F(HeldLedger, ClaimsOfOneIdInOneGroupLetOneSendWithOneSyncedWrite) {
  hold();
  // The hook runs before the group's commit, so the holder's own write is not in this count yet
  // and falls into the difference below.
  const uint64_t writesBefore = ledger->syncedWrites();
  // A list, because a Started holds an io_context and cannot be moved, which a growing vector
  // would need.
  std::list<Started<common::Result<sends::Claim>>> same;
  for (int i = 0; i < 16; ++i) same.emplace_back(ledger->claim("same", pay, kT0));
  releaseHolder();
  std::vector<Verdict> verdicts;
  for (auto& c : same) {
    auto got = c.get();
    ASSERT_TRUE(got) << got.error();
    verdicts.push_back(got->verdict);
  }
  std::vector<Verdict> expected(16, Verdict::InDoubt);
  expected[0] = Verdict::Send;  // the first handed over
  EXPECT_EQ(verdicts, expected);
  EXPECT_EQ(groups, (std::vector<size_t>{1, 16}));
  EXPECT_EQ(ledger->syncedWrites() - writesBefore, 2u) << "the holder's group and the sixteen's, one write each";
  reopen();
  EXPECT_EQ(claim("same", pay), Verdict::InDoubt) << "the pending record was on disk";
}

TEST_F(HeldLedger, EachCallOfAGroupMeetsTheRecordsTheOnesBeforeItLeft) {
  EXPECT_EQ(claim("f", pay), Verdict::Send);
  ASSERT_TRUE(runAwaitable(ledger->markFailed("f", pay, R"({"errcode":26})", kT0)));
  EXPECT_EQ(claim("d", pay), Verdict::Send);
  hold();
  const uint64_t writesBefore = ledger->syncedWrites();
  using Claimed = Started<common::Result<sends::Claim>>;
  std::list<Claimed> claims;
  claims.emplace_back(ledger->claim("f", pay, kT0));  // failed: sent again
  claims.emplace_back(ledger->claim("f", pay, kT0));  // now pending
  // Started between the claims on purpose: jobs are served in the order they were handed over, so
  // the two claims of "d" below meet it done although its record on disk is still pending.
  Started<common::Result<void>> marked(ledger->markDone("d", pay, R"({"errcode":0})", kT0));
  claims.emplace_back(ledger->claim("d", pay, kT0));                                 // done just before
  claims.emplace_back(ledger->claim("d", SendIntent{"LTC", "addr-2", "0.5"}, kT0));  // another address
  releaseHolder();
  ASSERT_TRUE(marked.get());
  std::vector<Verdict> verdicts;
  std::string replayed;
  for (auto& c : claims) {
    auto got = c.get();
    ASSERT_TRUE(got) << got.error();
    verdicts.push_back(got->verdict);
    if (got->verdict == Verdict::Replay) replayed = got->reply;
  }
  EXPECT_EQ(verdicts, (std::vector<Verdict>{Verdict::Send, Verdict::InDoubt, Verdict::Replay, Verdict::Mismatch}));
  EXPECT_EQ(replayed, R"({"errcode":0})");
  // One write for the holder and one for the five calls, whose batch carries the new records of
  // both "f" and "d".
  EXPECT_EQ(ledger->syncedWrites() - writesBefore, 2u);
  reopen();
  EXPECT_EQ(claim("f", pay), Verdict::InDoubt);
}

// The purge counts what it removed, not what its scan found: the removal looks at each record again.
TEST_F(HeldLedger, APurgeKeepsAndDoesNotCountARecordRewrittenSinceItsScan) {
  ASSERT_TRUE(markDone("old", pay, R"({"errcode":0})", kT0));
  // With 7 days kept the cutoff is kT0 + 1 day, so the record of kT0 counts as expired.
  const int64_t later = kT0 + 8 * kDay;
  // The send is bumped while the ledger thread is busy: its record is rewritten after the purge's scan.
  groups.clear();
  holding = true;
  // The bump itself is the held job here. The hook stops it before it reads or writes, so the scan
  // below still finds the record with its time of kT0.
  Started<common::Result<void>> marked(ledger->markBumped("old", R"({"feerate":"20"})", later));
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
  Started<common::Result<size_t>> purged(ledger->purge(later));
  release.set_value();
  ASSERT_TRUE(marked.get());
  auto removed = purged.get();
  ASSERT_TRUE(removed) << removed.error();
  // The bump moved the record's time to `later`, which is past the cutoff, so the second look
  // passes it over.
  EXPECT_EQ(*removed, 0u);
  EXPECT_EQ(groups, (std::vector<size_t>{1, 1})) << "the scan found the record expired and handed it over";
  EXPECT_EQ(claim("old", pay, later), Verdict::Replay);
}

TEST_F(HeldLedger, RecordsTwoPurgesBothFoundAreCountedOnce) {
  ASSERT_TRUE(markDone("old-1", pay, R"({"errcode":0})", kT0));
  ASSERT_TRUE(runAwaitable(ledger->markFailed("old-2", pay, R"({"errcode":26})", kT0)));
  const int64_t later = kT0 + 8 * kDay;
  hold(later);
  // Both scans run in these constructors while the thread is held, so each finds both records and
  // hands over a removal with the same two keys.
  Started<common::Result<size_t>> first(ledger->purge(later)), second(ledger->purge(later));
  releaseHolder();
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, 2u);
  // The second removal runs in the same group, before anything is committed; it sees the keys gone
  // through the group's own view of its writes.
  EXPECT_EQ(*b, 0u) << "both scans found the records; the first removed them";
  EXPECT_EQ(groups, (std::vector<size_t>{1, 2}));
  // The record was done, so it would answer Replay if it were still there.
  EXPECT_EQ(claim("old-1", pay, later), Verdict::Send) << "forgotten";
}

}  // namespace
