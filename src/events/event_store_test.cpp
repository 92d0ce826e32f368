// The events store on a real LevelDB directory: its read side, as the pull path uses it, and its
// writer thread, as the followers and the webhooks commit through it.
#include "events/event_store.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "events/webhook.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;

// Gives each test its own directory with a store open for two followed coins, LTC and BTC.
class EventStoreTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.open(dir_ + "/db", {"LTC", "BTC"})); }
  // Some tests close the store themselves; for them this is a second close.
  void TearDown() override { store_.close(); }
  // Stores events seq from..to of `coin`, stored at `when`, as one batch.
  void storeEvents(const std::string& coin, uint64_t from, uint64_t to, int64_t when = 1000) {
    // Plays the follower's part: events and seq counter in one batch, and the signal only after
    // the write, so that a woken waiter finds its events stored.
    kvstore::Batch batch;
    for (uint64_t seq = from; seq <= to; ++seq) {
      events::Event e;
      e.seq = seq;
      e.coin = coin;
      e.state = "seen";
      e.record = {"deposit", "tx" + std::to_string(seq), 0, "addr", "0.10000000", ""};
      e.time = when;
      // The leading time is what pruning compares; the time inside the JSON plays no part there.
      batch.put(events::keys::event(coin, seq), std::to_string(when) + " " + events::eventJson(e));
    }
    // Overwrites the counter with `to`, so a test must store its ranges in rising order.
    batch.put(events::keys::seq(coin), std::to_string(to));
    ASSERT_TRUE(store_.write(batch));
    store_.published(coin, to);
  }
  std::vector<uint64_t> seqs(const events::EventPage& page) {
    std::vector<uint64_t> out;
    // Parsing also shows that the page holds bare JSON: with the stored time still in front,
    // parseEvent would fail.
    for (const std::string& json : page.events) out.push_back(events::parseEvent(json)->seq);
    return out;
  }
  // Declared first because dir_ is made from it, and so destroyed last, after the store that uses
  // the directory.
  testsupport::TempDir tempDir_{"events_test"};
  const std::string dir_ = tempDir_.string();
  events::EventStore store_;
};

TEST_F(EventStoreTest, PagesFollowTheCursorPerCoin) {
  storeEvents("LTC", 1, 12);
  storeEvents("BTC", 1, 3);
  // The limit cuts {3, 2} after 4 and 5. A cursor at the last seq (12) or beyond it (40) gives an
  // empty page, not a failure, and a limit of 0 asks for the coin's figures alone.
  struct Case {
    uint64_t after;
    size_t limit;
    std::vector<uint64_t> want;
  } cases[] = {
      {0, 100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {9, 100, {10, 11, 12}},  // past a digit boundary: keys sort by their padded seq
      {3, 2, {4, 5}},
      {12, 100, {}},
      {40, 100, {}},
      {0, 0, {}},
  };
  for (const Case& c : cases) {
    auto page = store_.eventsAfter("LTC", c.after, c.limit);
    ASSERT_TRUE(page);
    EXPECT_EQ(seqs(*page), c.want) << "after " << c.after << " limit " << c.limit;
    // These two describe the coin and not the page, so they are the same in each case, the empty
    // pages included.
    EXPECT_EQ(page->oldestKept, 1u);
    EXPECT_EQ(page->lastSeq, 12u);
  }
  // BTC's event keys sort right before LTC's, so without the prefix check this page, with room for
  // 100, would run on into LTC's events.
  EXPECT_EQ(seqs(*store_.eventsAfter("BTC", 0, 100)), (std::vector<uint64_t>{1, 2, 3}));
}

TEST_F(EventStoreTest, PruningMovesTheOldestKeptAndKeepsTheSeq) {
  storeEvents("LTC", 1, 4, 1000);
  storeEvents("LTC", 5, 6, 2000);
  // The cutoff lies between the two batches: seqs 1 to 4, stored at 1000, go, while 5 and 6,
  // stored at 2000, stay.
  auto pruned = store_.pruneEvents("LTC", 1500);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 4u);
  auto page = store_.eventsAfter("LTC", 0, 100);
  EXPECT_EQ(page->oldestKept, 5u);  // a cursor below 4 is too old to serve
  // Comes from the signal, which pruning leaves alone.
  EXPECT_EQ(page->lastSeq, 6u);
  EXPECT_EQ(seqs(*page), (std::vector<uint64_t>{5, 6}));
  EXPECT_EQ(*store_.eventText("LTC", 2), "");
}

TEST_F(EventStoreTest, SeqCounterAndDeliveriesSurviveReopening) {
  storeEvents("LTC", 1, 3);
  kvstore::Batch batch;
  // The braces fill coin, seq, attempts, dueMs and created in that order. The value stored is "3
  // 12345 1000"; coin and seq come back from the key.
  batch.put(events::keys::delivery("ep1", "LTC", 2), events::encodeDelivery({"LTC", 2, 3, 12345, 1000}));
  // Belongs to another endpoint, so the single result for ep1 below shows that the prefix
  // separates them.
  batch.put(events::keys::delivery("ep2", "LTC", 3), events::encodeDelivery({"LTC", 3, 0, 0, 1000}));
  ASSERT_TRUE(store_.write(batch));
  // LevelDB locks its directory, so the first store must let go before the second can open it.
  store_.close();
  events::EventStore again;
  ASSERT_TRUE(again.open(dir_ + "/db", {"LTC"}));
  // Read from the stored counter by open; nothing has been published on this store object.
  EXPECT_EQ(again.signal("LTC")->lastSeq(), 3u);
  auto pending = again.pendingDeliveries("ep1");
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].seq, 2u);
  EXPECT_EQ((*pending)[0].attempts, 3);
  EXPECT_EQ((*pending)[0].dueMs, 12345);
  // The second store was opened for LTC alone, and signals exist only for the coins named to open.
  EXPECT_EQ(again.signal("BTC"), nullptr);
}

// Commits from coroutines on two io threads at once: each resumes on its own thread, each one's
// batches apply in its order (a put, then its overwrite and a removal, whatever they were grouped
// with), and after the close a commit fails at once rather than waiting.
TEST_F(EventStoreTest, CommitsFromTwoThreadsApplyInEachOnesOrderAndResumeOnTheirThread) {
  constexpr int kPerThread = 20;
  asio::io_context threads[2];
  std::atomic<int> resumedElsewhere{0}, failed{0};
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < kPerThread; ++i)
      asio::co_spawn(
          threads[t],
          [&, key = "k" + std::to_string(t) + "-" + std::to_string(i)]() -> asio::awaitable<void> {
            // Taken before the first commit, while the coroutine runs on its own context's thread,
            // to compare with after each one.
            const auto self = std::this_thread::get_id();
            kvstore::Batch first, second;
            first.put(key, "1");
            // This extra key shows a wrong order: were the second batch applied first, it would
            // survive and `key` would end as "1".
            first.put(key + "-gone", "x");
            second.put(key, "2");
            second.remove(key + "-gone");
            // The second batch is handed over only after the first commit has returned, so the two
            // cannot share a group; each can share one with batches of other coroutines.
            for (kvstore::Batch* b : {&first, &second}) {
              auto written = co_await store_.commit(std::move(*b));
              if (!written) ++failed;
              if (std::this_thread::get_id() != self) ++resumedElsewhere;
            }
          },
          asio::detached);
  std::thread other([&] { threads[1].run(); });
  threads[0].run();
  // Both loops must have ended before the counters are checked and the store is closed.
  other.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(resumedElsewhere.load(), 0);
  store_.close();
  kvstore::KvStore kv;
  // A plain KvStore on the same directory checks what reached the disk, past the events store's
  // own reading. It can open only because store_ has been closed.
  ASSERT_TRUE(kv.open(dir_ + "/db"));
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < kPerThread; ++i) {
      const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(kv.Get(key).value(), std::optional<std::string>("2")) << key;
      EXPECT_EQ(kv.Get(key + "-gone").value(), std::nullopt) << key;
    }
  kv.close();
  kvstore::Batch late;
  late.put("late", "1");
  asio::io_context io;
  auto closed = asio::co_spawn(io, store_.commit(std::move(late)), asio::use_future);
  // Runs the coroutine on this thread. Without it the get below would wait forever.
  io.run();
  auto result = closed.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "store is not open");
}

// A waiter on one thread is woken by an event stored on another, and one with nothing coming
// returns when its time is up.
TEST_F(EventStoreTest, WaitersWakeOnTheNextEventOrTheirTimeout) {
  asio::io_context waiterThread;
  // Keeps run from returning in the gaps when no coroutine is pending, as between the spawns
  // below.
  auto work = asio::make_work_guard(waiterThread);
  std::thread runner([&] { waiterThread.run(); });
  events::EventSignal& signal = *store_.signal("LTC");
  auto woken = asio::co_spawn(waiterThread, signal.waitBeyond(0, std::chrono::seconds(60)), asio::use_future);
  // A timeout here means the waiter has not returned, as it should not while the last seq is still
  // 0.
  EXPECT_EQ(woken.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  storeEvents("LTC", 1, 1);
  EXPECT_EQ(woken.get(), 1u);
  // Seq 1 is beyond 0 already, so this returns without sleeping.
  auto already = asio::co_spawn(waiterThread, signal.waitBeyond(0, std::chrono::seconds(60)), asio::use_future);
  EXPECT_EQ(already.get(), 1u);
  // Nothing beyond seq 1 is stored, so only the 20 ms can end this wait, and the seq comes back
  // unchanged.
  auto timedOut = asio::co_spawn(waiterThread, signal.waitBeyond(1, std::chrono::milliseconds(20)), asio::use_future);
  EXPECT_EQ(timedOut.get(), 1u);
  // Without this, run would not return and the join would hang.
  work.reset();
  runner.join();
}

// A waiting pull request ends when its client goes away (the worker is cancelled) and when the
// orderly stop begins (the signals are closed), long before its time is up.
TEST_F(EventStoreTest, AWaitEndsWhenCancelledAndWhenTheSignalsClose) {
  asio::io_context waiterThread;
  auto work = asio::make_work_guard(waiterThread);
  std::thread runner([&] { waiterThread.run(); });
  events::EventSignal& signal = *store_.signal("LTC");
  asio::cancellation_signal departure;
  auto cancelled = asio::co_spawn(waiterThread, signal.waitBeyond(0, std::chrono::seconds(600)),
                                  asio::bind_cancellation_slot(departure.slot(), asio::use_future));
  EXPECT_EQ(cancelled.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Posted to the waiter's thread, because a cancellation signal must not be emitted while another
  // thread may be working with its slot.
  asio::post(waiterThread, [&] { departure.emit(asio::cancellation_type::terminal); });
  // A cancelled wait returns the unchanged seq and does not throw, as waitBeyond takes the timer's
  // error into an error code.
  EXPECT_EQ(cancelled.get(), 0u);

  auto waiting = asio::co_spawn(waiterThread, signal.waitBeyond(0, std::chrono::seconds(600)), asio::use_future);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  store_.closeSignals();
  // No event was stored, so the 0 shows that the close ended the wait.
  EXPECT_EQ(waiting.get(), 0u);
  // Once closed, a wait returns at once.
  EXPECT_EQ(asio::co_spawn(waiterThread, signal.waitBeyond(0, std::chrono::seconds(600)), asio::use_future).get(), 0u);
  work.reset();
  runner.join();
}

TEST(EventJson, MembersInOrderAmountAsTextNullsWhileUnconfirmed) {
  events::Event e;
  e.seq = 42;
  e.coin = "LTC";
  e.state = "seen";
  e.record = {"deposit", "ab", 1, "addr", "0.10000000", ""};
  e.time = 1766300000;
  // Compares the whole text, so order, quoting and nulls all count. The amount keeps its trailing
  // zeros, and with requestid and replacedby empty the object ends at time.
  EXPECT_EQ(
      events::eventJson(e),
      R"({"id":"LTC-42","seq":42,"coin":"LTC","kind":"deposit","state":"seen","confirmations":0,"txid":"ab",)"
      R"("vout":1,"address":"addr","amount":"0.10000000","blockhash":null,"blockheight":null,"time":1766300000})");
  e.state = "reverted";
  e.record.kind = "payout";
  e.record.requestid = "order-7";
  e.blockhash = "bh";
  e.blockheight = 105;
  e.replacedby = "cd";
  const std::string json = events::eventJson(e);
  // Only the tail is compared: the block members now hold values, and the two optional members
  // follow time, up to the closing brace.
  EXPECT_NE(
      json.find(R"("blockhash":"bh","blockheight":105,"time":1766300000,"requestid":"order-7","replacedby":"cd"})"),
      std::string::npos)
      << json;
}

TEST(WebhookUrl, AcceptsHttpAndHttpsOnlyWithAHost) {
  // Accepted URLs get 443 for https without a port and "/" for a missing path, and an IPv6 host
  // loses its brackets. Refused are another scheme, user information, an empty host, the ports 0
  // and 65536 just outside the range, and a blank in the target.
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    const char* port;
    const char* target;
  } cases[] = {
      {"https://payments.example/hooks/parvalink", true, "payments.example", "443", "/hooks/parvalink"},
      {"http://127.0.0.1:8080", true, "127.0.0.1", "8080", "/"},
      {"http://[::1]:81/x?y=1", true, "::1", "81", "/x?y=1"},
      {"ftp://host/", false, "", "", ""},
      {"http://user:pw@host/", false, "", "", ""},
      {"http://:80/", false, "", "", ""},
      {"http://host:0/", false, "", "", ""},
      {"http://host:65536/", false, "", "", ""},
      {"http://host/a b", false, "", "", ""},
  };
  for (const Case& c : cases) {
    auto url = events::parseWebhookUrl(c.url);
    EXPECT_EQ(url.has_value(), c.ok) << c.url;
    // Refused URLs have no parts to compare, and the test of `url` keeps a failed expectation
    // above from reading an empty result.
    if (!url || !c.ok) continue;
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
  }
}

TEST(WebhookRetry, ScheduleThenHourly) {
  // Attempts count from 1, so want[0] is the pause for one attempt. The sixth reaches 3600, and
  // the seventh and eighth show that it stays there.
  const int64_t want[] = {1, 5, 30, 120, 600, 3600, 3600, 3600};
  for (int attempts = 1; attempts <= 8; ++attempts)
    EXPECT_EQ(events::retryPause(attempts).count(), want[attempts - 1]) << attempts;
}

}  // namespace
