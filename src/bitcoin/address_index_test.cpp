// The address index on a real LevelDB directory, its requests from coroutines on real event loops.
#include "bitcoin/address_index.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "support/captured_output.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Why = bitcoin::IndexRefusal::Why;

// BIP32 test vector 1's master, re-encoded for the test network.
const hd::ExtendedKey& testKey() {
  static const hd::ExtendedKey key = hd::decodeExtendedKey(
                                         "tpubD6NzVbkrYhZ4XgiXtGrdW5XDAPFCL9h7we1vwNCpn8tGbBcgfVYjXyhWo4E1xkh56hjod1RhG"
                                         "jxbaTLV3X4FyWuejifB9jusQ46QzG87VKp")
                                         .value();
  return key;
}
std::string childAt(uint32_t index) { return hd::childAddress(testKey(), index).value(); }

// A fresh store directory per test, and what is stored there once no index holds it.
class AddressIndexTest : public testing::Test {
 protected:
  std::unique_ptr<bitcoin::AddressIndex> opened(bool withKey = true) {
    auto index = std::make_unique<bitcoin::AddressIndex>();
    testsupport::CapturedOutput quiet;
    EXPECT_TRUE(index->open(root.string()));
    if (withKey) index->setKey(testKey());
    return index;
  }
  std::string stored() {
    bitcoin::leveldbstore db;
    testsupport::CapturedOutput quiet;
    EXPECT_TRUE(db.InitLeveldbstore(root.string()));
    auto read = db.Get(bitcoin::kIndexKey);
    return read ? read->value_or("") : "<store error>";
  }
  void store(const std::string& value) {
    bitcoin::leveldbstore db;
    testsupport::CapturedOutput quiet;
    ASSERT_TRUE(db.InitLeveldbstore(root.string()));
    ASSERT_TRUE(db.Put(bitcoin::kIndexKey, value));
  }

  testsupport::TempDir dir_{"address_index_test"};
  const fs::path root = dir_.path();
};

TEST_F(AddressIndexTest, RequestsFromManyEventLoopsAtOnceTakeConsecutiveIndexesAndTheLastIsStored) {
  constexpr uint32_t kLoops = 4, kPerLoop = 100;
  std::mutex m;
  std::vector<uint32_t> indexes;
  std::map<uint32_t, std::string> addressAt;
  std::vector<size_t> groups;
  {
    auto index = opened();
    index->setGroupHookForTest([&](size_t size) { groups.push_back(size); });  // on the index thread only
    std::vector<std::unique_ptr<asio::io_context>> loops;
    for (uint32_t l = 0; l < kLoops; ++l) {
      loops.push_back(std::make_unique<asio::io_context>());
      for (uint32_t r = 0; r < kPerLoop; ++r)
        asio::co_spawn(
            *loops.back(),
            [&]() -> asio::awaitable<void> {
              bitcoin::IndexTurn turn = co_await index->next();
              std::lock_guard g(m);
              EXPECT_TRUE(turn.address.has_value());
              if (!turn.address) co_return;
              indexes.push_back(turn.address->index);
              addressAt[turn.address->index] = turn.address->address;
            },
            asio::detached);
    }
    std::vector<std::thread> runners;
    for (auto& io : loops) runners.emplace_back([&io] { io->run(); });
    for (auto& t : runners) t.join();
  }
  std::sort(indexes.begin(), indexes.end());
  std::vector<uint32_t> expected(kLoops * kPerLoop);
  for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
  EXPECT_EQ(indexes, expected);  // none twice, none skipped
  for (auto [i, address] : addressAt) EXPECT_EQ(address, childAt(i)) << i;
  EXPECT_EQ(stored(), std::to_string(kLoops * kPerLoop));
  size_t served = 0;
  for (size_t g : groups) served += g;
  EXPECT_EQ(served, kLoops * kPerLoop);
}

// One event loop on a thread of its own; the index thread held in its first group until released,
// so the requests handed over meanwhile form the second group.
class HeldIndex : public AddressIndexTest {
 protected:
  void start(std::unique_ptr<bitcoin::AddressIndex> opened) {
    index = std::move(opened);
    index->setGroupHookForTest([this, first = true](size_t size) mutable {
      groups.push_back(size);
      if (!std::exchange(first, false)) return;
      entered.set_value();
      released.wait();
    });
    runner = std::thread([this] { io.run(); });
  }
  // Requests `count` addresses from the event loop's thread; their turns land in `turns` in order.
  void request(int count) {
    asio::post(io, [this, count] {
      const size_t first = turns.size();
      turns.resize(first + count);
      for (int i = 0; i < count; ++i)
        asio::co_spawn(
            io,
            [this, slot = first + i]() -> asio::awaitable<void> {
              bitcoin::IndexTurn turn = co_await index->next();
              turns[slot] = std::move(turn);
              ++answered;
            },
            asio::detached);
    });
  }
  // How many requests were answered, asked on the event loop's thread once what is posted before has run.
  size_t answeredNow() {
    std::promise<size_t> n;
    asio::post(io, [&] { asio::post(io, [&] { n.set_value(answered); }); });
    auto f = n.get_future();
    EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
    return f.get();
  }
  // Lets the held group go and waits for every request to be answered.
  void finish() {
    release.set_value();
    guard.reset();
    runner.join();
    index.reset();
  }
  void TearDown() override {
    if (runner.joinable()) finish();
    AddressIndexTest::TearDown();
  }

  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{io.get_executor()};
  std::thread runner;
  std::unique_ptr<bitcoin::AddressIndex> index;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<size_t> groups;             // on the index thread until finish()
  std::vector<bitcoin::IndexTurn> turns;  // on the event loop's thread until finish()
  size_t answered = 0;                    // likewise
};

TEST_F(HeldIndex, WhileTheIndexThreadHoldsAWriteTheEventLoopServesAndTheRequestsMeanwhileAreOneGroup) {
  start(opened());
  request(1);
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
  // Held mid-write: the event loop still runs, takes twenty more requests and answers nothing yet.
  request(20);
  EXPECT_EQ(answeredNow(), 0u);
  finish();

  EXPECT_EQ(groups, (std::vector<size_t>{1, 20}));
  ASSERT_EQ(turns.size(), 21u);
  for (uint32_t i = 1; i <= 21; ++i) {
    const bitcoin::IndexTurn& t = turns[i - 1];
    ASSERT_TRUE(t.address.has_value()) << i;
    EXPECT_EQ(t.address->index, i);
    EXPECT_EQ(t.address->address, childAt(i));
    // What each would have read coming alone, for its trace line.
    EXPECT_EQ(t.storedSeen, i == 1 ? "" : std::to_string(i - 1));
  }
  EXPECT_EQ(stored(), "21");
}

// Within a group each request meets the store as it would have alone, failures included.
TEST_F(HeldIndex, EachRequestOfAGroupMeetsTheIndexTheOneBeforeItLeft) {
  struct Turn {
    std::string seen;
    uint32_t index;  // 0: refused
    Why why;
  };
  struct Case {
    std::string stored;
    bool withKey;
    std::vector<Turn> turns;
    std::string storedAfter;
  } cases[] = {
      {"41", true, {{"41", 42, {}}, {"42", 43, {}}, {"43", 44, {}}}, "44"},
      {"abc", true, {{"abc", 0, Why::Unreadable}, {"abc", 0, Why::Unreadable}, {"abc", 0, Why::Unreadable}}, "abc"},
      {"2147483646",
       true,
       {{"2147483646", 2147483647, {}}, {"2147483647", 0, Why::RangeUsedUp}, {"2147483647", 0, Why::RangeUsedUp}},
       "2147483647"},
      {"", false, {{"", 0, Why::NoAddress}, {"", 0, Why::NoAddress}, {"", 0, Why::NoAddress}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stored '" + c.stored + "'");
    store(c.stored);
    start(opened(c.withKey));
    request(1);
    ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
    request(static_cast<int>(c.turns.size()) - 1);
    EXPECT_EQ(answeredNow(), 0u);
    finish();
    ASSERT_EQ(turns.size(), c.turns.size());
    for (size_t i = 0; i < turns.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(turns[i].storedSeen, c.turns[i].seen);
      if (c.turns[i].index) {
        ASSERT_TRUE(turns[i].address.has_value());
        EXPECT_EQ(turns[i].address->index, c.turns[i].index);
      } else {
        ASSERT_FALSE(turns[i].address.has_value());
        EXPECT_EQ(turns[i].address.error().why, c.turns[i].why);
      }
    }
    EXPECT_EQ(stored(), c.storedAfter);
    // A fresh event loop and hold for the next case.
    io.restart();
    guard.emplace(io.get_executor());
    entered = {};
    release = {};
    released = release.get_future().share();
    groups.clear();
    turns.clear();
    answered = 0;
  }
}

}  // namespace
