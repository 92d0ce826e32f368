// The RPC client with a pool of kept-alive connections, against the fake daemon: the bound on calls
// in flight and their order, kept connections the daemon closed or lost to a restart, requests
// dropped after they were written, and work the daemon refused.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "coin/coin_profiles.h"
#include "coin/rpc_client.h"
#include "coin/rpc_methods.h"
#include "support/captured_output.h"
#include "support/fake_daemon_names.h"

namespace coin {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace testsupport::fake_daemon_names;

// Short pauses, so that a refusing daemon is given up on quickly: 1, 2, 4, 4, 4, 4 ms (19 of 20).
constexpr RefusalRetry kQuickRetry{1ms, 4ms, 20ms};

Value params(int i) {
  Value a = Value::array();
  a.push(Value(i));
  return a;
}

class RpcPoolTest : public ::testing::Test {
 protected:
  // A client of `connections` (0: no pool) pointed at the fake.
  std::unique_ptr<RpcClient> client(int64_t connections) {
    auto c = std::make_unique<RpcClient>(kLiteRpc);
    c->InitRpcConfig("user", "pw", "127.0.0.1", daemon_.port());
    c->SetConnections(connections);
    c->SetRefusalRetry(kQuickRetry);
    captured_.take();
    return c;
  }
  // A client whose pool sizes itself between `floor` and `ceiling`, with the default pauses after
  // a refusal (10 s in all), so that a refusal reaches the caller only when that bound is spent.
  std::unique_ptr<RpcClient> autoClient(size_t floor, size_t ceiling) {
    auto c = std::make_unique<RpcClient>(kLiteRpc);
    c->InitRpcConfig("user", "pw", "127.0.0.1", daemon_.port());
    c->SetAutoConnections(floor, ceiling);
    captured_.take();
    return c;
  }
  common::Result<std::string> run(RpcClient& c, std::string method, std::optional<Value> p = std::nullopt) {
    return runAwait(c.RunCall(std::move(method), std::move(p)));
  }
  // Runs `calls` calls of `method` with params [i] at once on `threads` io threads, each call on
  // thread i % threads; the results by i.
  std::vector<common::Result<std::string>> runAtOnce(RpcClient& c, const std::string& method, int calls, int threads) {
    std::vector<common::Result<std::string>> results(calls);
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (int t = 0; t < threads; ++t) contexts.push_back(std::make_unique<asio::io_context>());
    for (int i = 0; i < calls; ++i)
      asio::co_spawn(
          *contexts[i % threads],
          [&c, &results, method, i]() -> asio::awaitable<void> { results[i] = co_await c.RunCall(method, params(i)); },
          asio::detached);
    std::vector<std::thread> running;
    for (auto& ioc : contexts) running.emplace_back([&ioc] { ioc->run(); });
    for (auto& t : running) t.join();
    return results;
  }

  testsupport::CapturedOutput captured_;
  FakeDaemon daemon_;
};

TEST_F(RpcPoolTest, AtMostNCallsAreInFlightOverAtMostNConnections) {
  daemon_.on("getblockcount", Answer::result("7").after(5ms));
  auto c = client(3);
  auto results = runAtOnce(*c, "getblockcount", 40, 4);
  for (const auto& r : results) EXPECT_EQ(r.value_or(r.error()), R"({"result":7,"error":null,"id":null})");
  EXPECT_LE(daemon_.mostAtOnce(), 3u);
  EXPECT_LE(daemon_.accepted(), 3u);  // kept alive and shared by the threads, not one per call
  EXPECT_EQ(daemon_.requests().size(), 40u);
  EXPECT_EQ(c->callsInFlight(), 0u);
  EXPECT_EQ(c->callsWaiting(), 0u);
}

// A connection kept on an io thread goes when that thread's io_context ends: nothing is left
// open for a later thread to find, and the next calls open their own, still at most N.
TEST_F(RpcPoolTest, KeptConnectionsEndWithTheirIoContext) {
  daemon_.on("getblockcount", Answer::result("7"));
  auto c = client(2);
  for (int round = 0; round < 2; ++round) {
    auto results = runAtOnce(*c, "getblockcount", 8, 2);
    for (const auto& r : results) EXPECT_TRUE(r);
    EXPECT_EQ(c->connectionsOpen(), 0u);
  }
  EXPECT_GE(daemon_.accepted(), 2u);
  EXPECT_LE(daemon_.accepted(), 4u);
  EXPECT_EQ(daemon_.requests().size(), 16u);
}

TEST_F(RpcPoolTest, WaitingCallsGoOutInTheOrderTheyCame) {
  daemon_.on("getblockcount", Answer::result("7").after(2ms));
  auto c = client(1);
  auto results = runAtOnce(*c, "getblockcount", 12, 1);
  auto seen = daemon_.requests();
  ASSERT_EQ(seen.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(seen[i].params, "[" + std::to_string(i) + "]");
  EXPECT_EQ(daemon_.accepted(), 1u);
}

TEST_F(RpcPoolTest, WithoutAPoolEveryCallHasItsOwnConnection) {
  daemon_.on("getblockcount", Answer::result("7"));
  auto c = client(0);
  auto results = runAtOnce(*c, "getblockcount", 6, 2);
  for (const auto& r : results) EXPECT_TRUE(r);
  EXPECT_EQ(daemon_.accepted(), 6u);
}

// A kept connection the daemon has closed costs the client nothing: a call that is never sent
// twice looks before writing and goes out once on a new connection; one that changes nothing goes
// out on the closed one, finds no answer, and is sent again on a new one (a DEBUG line). Either
// way the daemon sees the call once.
TEST_F(RpcPoolTest, KeptConnectionsTheDaemonClosedAreReplacedBeforeWriting) {
  struct Case {
    const char* what;
    std::function<void(FakeDaemon&)> between;
  };
  const std::vector<Case> cases = {
      {"idle connections closed", [](FakeDaemon& d) { d.closeIdleConnections(); }},
      {"daemon restarted", [](FakeDaemon& d) { d.restart(); }},
  };
  daemon_.on("getblockcount", Answer::result("7"));
  daemon_.on("sendtoaddress", Answer::result(R"("txid")"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = client(2);
    ASSERT_TRUE(run(*c, "getblockcount"));
    for (const char* method : {"getblockcount", "sendtoaddress"}) {
      SCOPED_TRACE(method);
      daemon_.clear();
      k.between(daemon_);
      auto r = run(*c, method);
      EXPECT_TRUE(r) << r.error();
      EXPECT_EQ(daemon_.requestsFor(method).size(), 1u);
      const std::string printed = captured_.take();
      if (changesNothing(method))
        EXPECT_EQ(printed.find("fail"), std::string::npos) << printed;
      else
        EXPECT_EQ(printed, "");
    }
  }
}

// The request went out on a kept connection and the daemon dropped it unanswered: a call that
// changes nothing is sent once more, any other fails as on a fresh connection and is not sent again.
TEST_F(RpcPoolTest, AWrittenRequestDroppedUnansweredIsSentAgainOnlyWhenItChangesNothing) {
  struct Case {
    const char* method;
    bool sentAgain;
  };
  for (Case k :
       {Case{"getblockcount", true}, Case{"listunspent", true}, Case{"sendtoaddress", false}, Case{"sendfrom", false},
        Case{"getnewaddress", false}, Case{"importaddress", false}, Case{"settxfee", false}}) {
    SCOPED_TRACE(k.method);
    FakeDaemon daemon;
    daemon.on("getblockcount", Answer::result("7"));
    daemon.on(k.method, Answer::result("1"));
    daemon.onCall(k.method, k.method == std::string("getblockcount") ? 2 : 1, Answer::hangUp());
    RpcClient c(kLiteRpc);
    c.InitRpcConfig("user", "pw", "127.0.0.1", daemon.port());
    c.SetConnections(1);
    ASSERT_TRUE(run(c, "getblockcount"));  // a kept connection
    captured_.take();
    auto r = run(c, k.method);
    EXPECT_EQ(static_cast<bool>(r), k.sentAgain);
    const size_t sent = daemon.requestsFor(k.method).size() - (k.method == std::string("getblockcount") ? 1 : 0);
    EXPECT_EQ(sent, k.sentAgain ? 2u : 1u);
    const std::string printed = captured_.take();
    if (!k.sentAgain) {
      const std::string port = std::to_string(daemon.port());
      EXPECT_EQ(r.error(), "Post \"http://127.0.0.1:" + port + "/\": read tcp 127.0.0.1:" + port + ": end of stream");
      EXPECT_EQ(printed, " send request fail: " + r.error() + "\n");
    } else {
      EXPECT_NE(printed.find("|DEBUG|liteRpc|"), std::string::npos) << printed;
      EXPECT_NE(printed.find("sent again"), std::string::npos) << printed;
    }
  }
}

// A call given up while it waits for its turn (its request answered at the time limit) leaves the
// queue without reaching the daemon, and the calls behind it still get theirs.
TEST_F(RpcPoolTest, ACallGivenUpWhileWaitingLeavesTheQueue) {
  daemon_.on("getblockcount", Answer::result("7"));
  daemon_.on("sendtoaddress", Answer::holdForever());  // holds the one turn until the restart
  auto c = client(1);
  asio::io_context ioc;
  asio::cancellation_signal giveUp;
  std::vector<common::Result<std::string>> results(3);
  for (int i = 0; i < 3; ++i) {
    auto call = [&c, &results, i]() -> asio::awaitable<void> {
      results[i] = co_await c->RunCall(i == 0 ? "sendtoaddress" : "getblockcount", params(i));
    };
    if (i == 1)
      asio::co_spawn(ioc, call, asio::bind_cancellation_slot(giveUp.slot(), asio::detached));
    else
      asio::co_spawn(ioc, call, asio::detached);
  }
  std::thread running([&] { ioc.run(); });
  while (c->callsWaiting() < 2) std::this_thread::yield();
  asio::post(ioc, [&] { giveUp.emit(asio::cancellation_type::terminal); });
  while (c->callsWaiting() > 1) std::this_thread::yield();
  ASSERT_TRUE(daemon_.waitForRequests(1, 10s));  // the send is held at the daemon
  daemon_.restart();  // the held send fails (never sent twice); the turn passes to the third call
  running.join();
  EXPECT_FALSE(results[0]);
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error(),
            "Post \"http://127.0.0.1:" + std::to_string(daemon_.port()) + "/\": call abandoned before it was sent");
  EXPECT_TRUE(results[2]);
  auto seen = daemon_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "sendtoaddress");
  EXPECT_EQ(seen[1].params, "[2]");
  EXPECT_NE(captured_.take().find("call getblockcount abandoned while waiting"), std::string::npos);
}

TEST(RpcMethods, NoCallThatChangesTheDaemonIsTakenForOneThatChangesNothing) {
  for (std::string_view m : kChangesDaemonState) EXPECT_FALSE(changesNothing(m)) << m;
  EXPECT_FALSE(changesNothing("someunknowncall"));
  EXPECT_TRUE(changesNothing("getblockcount"));
}

TEST_F(RpcPoolTest, RefusedWorkIsTriedAgainAndTheLaterAnswerIsTheReply) {
  struct Case {
    const char* what;
    Answer refusal;
  };
  const std::vector<Case> cases = {
      {"work queue full, 500", Answer::workQueueFull(500)},
      {"work queue full, 503", Answer::workQueueFull(503)},
      {"warming up", Answer::error(-28, "Loading block index")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeDaemon daemon;
    daemon.on("sendtoaddress", Answer::result(R"("txid")"));
    daemon.onCall("sendtoaddress", 1, k.refusal);
    daemon.onCall("sendtoaddress", 2, k.refusal);
    RpcClient c(kLiteRpc);
    c.InitRpcConfig("user", "pw", "127.0.0.1", daemon.port());
    c.SetConnections(2);
    c.SetRefusalRetry(kQuickRetry);
    captured_.take();
    auto r = run(c, "sendtoaddress");
    EXPECT_EQ(r.value_or(r.error()), R"({"result":"txid","error":null,"id":null})");
    EXPECT_EQ(daemon.requestsFor("sendtoaddress").size(), 3u);
    const std::string printed = captured_.take();
    EXPECT_EQ(printed.find("status code"), std::string::npos) << printed;  // the refusals are no answer
    EXPECT_NE(printed.find("|DEBUG|liteRpc|"), std::string::npos) << printed;
    EXPECT_NE(printed.find("retry 2"), std::string::npos) << printed;
  }
}

TEST_F(RpcPoolTest, ADaemonThatAlwaysRefusesGivesTheAnswerItGivesWithoutThePool) {
  for (Answer refusal : {Answer::workQueueFull(503), Answer::error(-28, "Loading block index")}) {
    daemon_.on("getblockcount", refusal);
    auto plain = client(0);
    auto today = run(*plain, "getblockcount");
    const std::string todayLine = captured_.take();
    daemon_.clear();
    auto pooled = client(4);
    auto r = run(*pooled, "getblockcount");
    EXPECT_EQ(r.value_or(r.error()), today.value_or(today.error()));
    EXPECT_EQ(daemon_.requests().size(), 7u);  // the first and six retries
    const std::string printed = captured_.take();
    EXPECT_NE(printed.find(todayLine), std::string::npos) << printed;  // the status line, once, at the end
    EXPECT_EQ(printed.find(todayLine), printed.size() - todayLine.size());
  }
}

// What batches of calls showed: whether their condition was reached, and the lowest limit a
// sampler thread saw while they ran.
struct Batches {
  bool reached = false;
  size_t lowestLimit = SIZE_MAX;
};

TEST_F(RpcPoolTest, ASelfSizingPoolKeepsRefusalsFromItsCallersAndSettlesWithinTheQueue) {
  // Two threads and four places: more than six calls at once are refused.
  daemon_.setWorkQueue(2, 4);
  daemon_.on("getblockcount", Answer::result("7").after(2ms));
  auto c = autoClient(1, 64);
  EXPECT_EQ(c->callsAllowed(), 1u);
  // The limit finds the queue's end by a refusal or two (each retried within the pool): read
  // after each round until it is back within the queue, for at most ten rounds.
  for (int round = 0; round < 10; ++round) {
    auto results = runAtOnce(*c, "getblockcount", 200, 4);
    for (const auto& r : results) ASSERT_EQ(r.value_or(r.error()), R"({"result":7,"error":null,"id":null})");
    if (round >= 2 && c->callsAllowed() <= 6) break;
  }
  EXPECT_GE(c->callsAllowed(), 1u);
  EXPECT_LE(c->callsAllowed(), 6u) << "settles within what the daemon's queue takes";
  EXPECT_LE(daemon_.mostAtOnce(), 64u);
  EXPECT_EQ(c->callsInFlight(), 0u);
  EXPECT_EQ(c->callsWaiting(), 0u);

  // The fixture refuses for real: a fixed pool larger than the queue meets refusals (and, with
  // short pauses, passes some on).
  const size_t refusedBefore = daemon_.refusedByQueue();
  auto fixed = client(16);
  runAtOnce(*fixed, "getblockcount", 100, 4);
  EXPECT_GT(daemon_.refusedByQueue(), refusedBefore);
}

// A daemon forty times slower for a while, then as before: no call fails, the limit backs off
// and comes back. Forty times is past what the limiter reads as queueing (sixteen times the pace
// it measured under load) wherever that pace was taken, however slow the client itself is (a
// sanitized build). Waits on conditions, each bounded in batches, never on the clock.
TEST_F(RpcPoolTest, ASelfSizingPoolBacksOffWhileTheDaemonIsSlowAndComesBack) {
  // Four threads and a deep queue: the limit climbs well past the threads.
  daemon_.setWorkQueue(4, 32);
  daemon_.on("getblockcount", Answer::result("7").after(2ms));
  auto c = autoClient(4, 64);

  auto batchesUntil = [&](const std::function<bool()>& reached, int batches, int calls = 200) {
    Batches out;
    std::atomic<bool> running{true};
    std::thread sampler([&] {
      while (running.load()) {
        out.lowestLimit = std::min(out.lowestLimit, c->callsAllowed());
        std::this_thread::sleep_for(200us);
      }
    });
    for (int b = 0; b < batches && !out.reached; ++b) {
      auto results = runAtOnce(*c, "getblockcount", calls, 4);
      for (const auto& r : results) EXPECT_TRUE(r) << r.error();
      out.reached = reached();
    }
    running = false;
    sampler.join();
    return out;
  };

  ASSERT_TRUE(batchesUntil([&] { return c->callsAllowed() >= 12; }, 50).reached) << c->callsAllowed();
  const size_t before = c->callsAllowed();

  daemon_.setSlowdown(40);
  // A few windows' worth: each call takes 80 ms now.
  Batches slow = batchesUntil([] { return true; }, 1, 100);
  EXPECT_LT(slow.lowestLimit, before) << "backs off when the round trips climb";

  daemon_.setSlowdown(1);
  EXPECT_TRUE(batchesUntil([&] { return c->callsAllowed() >= 12; }, 50).reached) << c->callsAllowed();
}

}  // namespace
}  // namespace coin
