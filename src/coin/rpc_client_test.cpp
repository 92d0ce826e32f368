/*
 * Drives RpcClient through real exchanges with a fake daemon on the local machine and checks what
 * went over the wire, what the call returned and what was printed. A test sets the daemon's answer
 * for a method, makes the call, then reads the recorded requests and the captured output. Reading
 * the output also empties it, so a round in a table of cases sees just its own lines, and lines
 * that don't matter must be read away first. Plain calls go through the fixture; calls that must
 * be given up midway run on CallRunner's own thread while the test's thread watches the daemon and
 * the budget.
 */
#include "coin/rpc_client.h"

#include <cmath>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "coin/coin_profiles.h"
#include "common/format.h"
#include "support/fake_daemon.h"
#include "support/fake_daemon_names.h"
#include "support/secret_free_output.h"

namespace coin {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace testsupport::fake_daemon_names;

// The slash, question mark and hash would end or split a URL's parts, so a password that was ever
// pasted into the address would show up as a wrong host, target or header.
constexpr const char* kPassword = "pa55-w0rd/?#";

// Keeps the items' order, which is the order of the daemon's positional parameters: array({100})
// is written as [100].
Value array(std::initializer_list<Value> items) {
  Value a = Value::array();
  for (const Value& v : items) a.push(v);
  return a;
}

// A client pointed at a fresh fake daemon; what it prints is captured for the whole test and
// must never show the password.
class RpcClientTest : public testsupport::SecretFreeOutputTest {
 protected:
  RpcClientTest() : SecretFreeOutputTest(kPassword) {}
  // Returns the finished result, not an awaitable, so the request is already recorded and its
  // lines already printed when the next check runs.
  common::Result<std::string> run(RpcClient& c, std::string method, std::optional<Value> params = std::nullopt) {
    return runAwait(c.RunCall(std::move(method), std::move(params)));
  }
  // An empty user or password here leaves the new client's own empty setting in place, because
  // InitRpcConfig replaces only with non-empty arguments.
  RpcClient configured(const RpcProfile& p, std::string user = "user", std::string password = kPassword) {
    RpcClient c(p);
    c.InitRpcConfig(user, password, "127.0.0.1", daemon_.port());
    // Throws away the two configuration lines, so that tests can compare the output of their calls
    // exactly, often with an empty string.
    printed();
    return c;
  }

  FakeDaemon daemon_;
};

// Calls run on an io_context of their own thread, as a request's worker does, and may be given up
// (cancelled terminally on that thread) like a worker whose client the front end has answered.
class CallRunner {
 public:
  // The thread enters run() at once, before there is any task; the work guard keeps run() from
  // returning for lack of work.
  CallRunner() : thread_([this] { ioc_.run(); }) {}
  // Drops what is still running (a task that was never given up).
  ~CallRunner() {
    // The guard is still held, so without stop() the run() call would not return and join() would
    // hang. Once the thread has ended, destroying the context frees the frames of unfinished
    // tasks; the client they refer to must still exist then.
    ioc_.stop();
    thread_.join();
  }
  // Starts `task` as a worker would: awaits never throw once it is given up.
  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    // The task is passed as a parameter and not captured, because the lambda object is gone when
    // start() returns while the coroutine's frame lives on with its own copy of the parameters.
    auto worker = [](asio::awaitable<T> t) -> asio::awaitable<T> {
      // By default, awaiting in a cancelled coroutine throws. With that off, the client reports
      // the give-up as an ordinary failed result, and twoCalls can go on to its second call.
      co_await asio::this_coro::throw_if_cancelled(false);
      co_return co_await std::move(t);
    };
    // The slot ties the signal to this coroutine. Starting another task on the same runner would
    // take the slot over, so tests that need two tasks at once use two runners.
    return asio::co_spawn(ioc_, worker(std::move(task)),
                          asio::bind_cancellation_slot(giveUp_.slot(), asio::use_future));
  }
  void giveUp() {
    // A cancellation signal is not thread-safe, so it is emitted on the thread that runs the task.
    // Terminal is the type a spawned coroutine reacts to by default.
    asio::post(ioc_, [this] { giveUp_.emit(asio::cancellation_type::terminal); });
  }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  asio::cancellation_signal giveUp_;  // one task at a time is given up
  // Declared last so that the context, guard and signal exist before the thread starts using them.
  std::thread thread_;
};

using CallResult = common::Result<std::string>;

// Both calls are made by one coroutine, so a give-up during the first is still in force when the
// second begins. The client is held by reference and must outlive the task.
asio::awaitable<std::pair<CallResult, CallResult>> twoCalls(RpcClient& c, std::string first, std::string second) {
  CallResult a = co_await c.RunCall(first, std::nullopt);
  CallResult b = co_await c.RunCall(second, std::nullopt);
  co_return std::pair{a, b};
}

// A missing params value and a null inside the array are different things: the first writes
// "params":null, the second a null element, as in [1,9999999,null]. Numbers and booleans must keep
// their JSON types, and the quote in a"b must be escaped.
TEST_F(RpcClientTest, SendsOneJsonRpcDocumentPerCall) {
  struct Case {
    std::string method;
    std::optional<Value> params;
    std::string body;
  };
  const Case cases[] = {
      {"getblockcount", std::nullopt, R"({"method":"getblockcount","params":null})"},
      {"getblockhash", array({100}), R"({"method":"getblockhash","params":[100]})"},
      {"sendfrom", array({"", "a\"b", 0.5, 1, true}), R"({"method":"sendfrom","params":["","a\"b",0.5,1,true]})"},
      {"listunspent", array({1, 9999999, Value()}), R"({"method":"listunspent","params":[1,9999999,null]})"},
  };
  RpcClient c = configured(kLiteRpc);
  for (const Case& k : cases) daemon_.on(k.method, Answer::result("1"));
  for (const Case& k : cases) EXPECT_EQ(run(c, k.method, k.params), R"({"result":1,"error":null,"id":null})");
  auto got = daemon_.requests();
  ASSERT_EQ(got.size(), std::size(cases));
  // Each call ended before the next was made, so request i belongs to case i.
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].body, cases[i].body);
    EXPECT_EQ(got[i].httpMethod, "POST");
    EXPECT_EQ(got[i].target, "/");
  }
  EXPECT_EQ(printed(), "");
}

TEST_F(RpcClientTest, CredentialsTravelOnlyAsBasicAuthentication) {
  struct Case {
    std::string user, password, header;
  };
  const Case cases[] = {
      {"user", "secret", "Basic dXNlcjpzZWNyZXQ="},
      {"", "", "Basic Og=="},                                     // ":"
      {"a/?#%@b", "c/?#%@:d", "Basic YS8/IyVAYjpjLz8jJUA6ZA=="},  // arrive intact, unescaped
  };
  daemon_.on("getblockcount", Answer::result("1"));
  for (const Case& k : cases) {
    // A new client for each case: on a reused one the empty pair would keep the previous user and
    // password, and the header for a lone ":" would never be sent.
    RpcClient c = configured(kBitcoinRpc, k.user, k.password);
    ASSERT_TRUE(run(c, "getblockcount"));
    auto last = daemon_.requests().back();
    EXPECT_EQ(last.authorization, k.header);
    EXPECT_EQ(last.target, "/");
  }
}

TEST_F(RpcClientTest, StatusOtherThan200IsPrintedAndTheBodyStillReturned) {
  struct Case {
    Answer answer;
    common::Result<std::string> expected;
    std::string line;
  };
  // The status line depends on the status alone and the failure on the empty body alone: the 500
  // prints and succeeds, the 401 does both, and the empty 200 fails without a line.
  const Case cases[] = {
      {Answer::error(-5, "Invalid address"),
       R"({"result":null,"error":{"code":-5,"message":"Invalid address"},"id":null})",
       " status code: 500 Internal Server Error\n"},
      {Answer::empty(401), common::fail("response data is empty"), " status code: 401 Unauthorized\n"},
      {Answer::raw(200, ""), common::fail("response data is empty"), ""},
  };
  RpcClient c = configured(kLiteRpc);
  for (const Case& k : cases) {
    daemon_.on("getbalance", k.answer);
    EXPECT_EQ(run(c, "getbalance"), k.expected);
    EXPECT_EQ(printed(), k.line);
  }
}

TEST_F(RpcClientTest, RefusedBeforeSendingWhenTheCallCannotBeWritten) {
  RpcClient c = configured(kLiteRpc);
  EXPECT_EQ(run(c, ""), common::fail("method is not set"));
  // JSON has no way to write NaN, so the parameters fail to serialise before any connection is
  // opened.
  EXPECT_EQ(run(c, "settxfee", array({std::nan("")})), common::fail("json: unsupported value: NaN"));
  EXPECT_TRUE(daemon_.requests().empty());
  EXPECT_EQ(printed(), "");
}

TEST_F(RpcClientTest, BrokenExchangesNameTheAddressWithoutCredentials) {
  uint16_t closedPort;
  {
    // Borrowing a port from a daemon that is gone by the end of the block gives an address where
    // nothing listens, so connecting is refused at once.
    FakeDaemon gone;
    closedPort = gone.port();
  }
  RpcClient refused(kLiteRpc);
  refused.InitRpcConfig("someone", kPassword, "127.0.0.1", closedPort);
  daemon_.on("getblockcount", Answer::hangUp());
  RpcClient cut = configured(kLiteRpc, "someone");
  printed();

  struct Case {
    RpcClient* client;
    uint16_t port;
    std::string step;  // what failed, after the address
  };
  // The two clients fail at different steps: one while connecting, the other after its request was
  // sent, when the daemon hangs up without an answer. The port is filled into each step's text
  // below.
  for (const Case& k : {Case{&refused, closedPort, "dial tcp 127.0.0.1:%d: connect: Connection refused"},
                        Case{&cut, daemon_.port(), "read tcp 127.0.0.1:%d: end of stream"}}) {
    auto r = run(*k.client, "getblockcount");
    ASSERT_FALSE(r);
    std::string address = "http://127.0.0.1:" + std::to_string(k.port) + "/";
    EXPECT_EQ(r.error(), common::textf("Post %q: ", address) + common::textf(k.step, k.port));
    EXPECT_EQ(r.error().find("someone"), std::string::npos) << r.error();
    EXPECT_EQ(printed(), " send request fail: " + r.error() + "\n");
  }
}

TEST_F(RpcClientTest, PortOutsideTheRangeFollowsTheCoinsReplacement) {
  struct Case {
    const RpcProfile* profile;
    int64_t port;
    std::string address;
  };
  // 65536 and -1 are the nearest values outside the range on either side. Litecoin's 70000 becomes
  // 8232, not its default 9332. Cut to 16 bits, Bitcoin's 70000 would turn into 4464 and reach
  // some other service.
  const Case cases[] = {
      {&kLiteRpc, 70000, "http://127.0.0.1:8232/"},
      {&kBucashRpc, -1, "http://127.0.0.1:8232/"},
      {&kZcashRpc, 65536, "http://127.0.0.1:8232/"},
      // No replacement: kept, and refused rather than wrapped into range by the resolver.
      {&kBitcoinRpc, 70000, "\"http://127.0.0.1:70000/\": dial tcp: address 127.0.0.1:70000: invalid port"},
  };
  for (const Case& k : cases) {
    RpcClient c(*k.profile);
    c.InitRpcConfig("u", kPassword, "127.0.0.1", k.port);
    // The address is read from the error text, so the call has to fail: this relies on nothing
    // answering on local port 8232.
    auto r = run(c, "getblockcount");
    ASSERT_FALSE(r) << k.address;
    EXPECT_NE(r.error().find(k.address), std::string::npos) << r.error();
  }
}

TEST_F(RpcClientTest, DefaultHostIsLocalhost) {
  RpcClient c(kZcashRpc);
  // Only the port is given; the empty host must leave "localhost" in place for the call to reach
  // the daemon.
  c.InitRpcConfig("", "", "", daemon_.port());
  daemon_.on("getblockcount", Answer::result("3"));
  EXPECT_TRUE(run(c, "getblockcount"));
  ASSERT_EQ(daemon_.requests().size(), 1u);
}

TEST_F(RpcClientTest, InitRpcConfigPrintsSettingsButNeverThePassword) {
  RpcClient c(kLiteRpc);
  EXPECT_TRUE(c.InitRpcConfig("alice", kPassword, "10.0.0.5", 0));  // port 0 keeps the default
  EXPECT_TRUE(c.InitRpcConfig("", "", "", -7));                     // empty keeps, negative replaces
  // The doubled space in the first line is the empty user. The port is printed as it was given,
  // -7, although calls would go to the coin's replacement port.
  EXPECT_EQ(printed(),
            "default rpc config:  localhost 9332\n"
            "current rpc config: alice 10.0.0.5 9332\n"
            "default rpc config: alice 10.0.0.5 9332\n"
            "current rpc config: alice 10.0.0.5 -7\n");
}

TEST_F(RpcClientTest, AGivenUpCallClosesItsConnectionAndLaterCallsAreNotMade) {
  struct Case {
    std::string first, second;
    std::string note;  // what the abandoned line adds
  };
  // The note belongs to methods that can move coins, since the daemon may finish them after the
  // connection closes; getnewaddress gets none.
  const Case cases[] = {
      {"getnewaddress", "dumpprivkey", ""},
      {"sendtoaddress", "gettransaction", "; the daemon may still complete this send: check the wallet"},
      {"sendrawtransaction", "getblockcount", "; the daemon may still complete this send: check the wallet"},
      {"bumpfee", "getmempoolentry", "; the daemon may still complete this send: check the wallet"},
  };
  RpcClient c = configured(kLiteRpc);
  const std::string address = "\"http://127.0.0.1:" + std::to_string(daemon_.port()) + "/\"";
  size_t held = 0;
  for (const Case& k : cases) {
    daemon_.clear();
    daemon_.on(k.first, Answer::holdForever());
    daemon_.on(k.second, Answer::result("1"));
    CallRunner runner;
    auto done = runner.start(twoCalls(c, k.first, k.second));
    // The give-up must come after the request has arrived. Any earlier, the first call could be
    // reported as abandoned before it was sent.
    ASSERT_TRUE(daemon_.waitForRequests(1, 5s));
    runner.giveUp();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << k.first << " still waits for the daemon";
    auto [first, second] = done.get();

    // The count of closed connections runs on across the rounds, so round one waits for 1 and
    // round four for 4.
    EXPECT_TRUE(daemon_.waitForHeldClosed(++held, 5s)) << k.first << ": the daemon still holds the connection";
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(),
              "Post " + address + ": read tcp 127.0.0.1:" + std::to_string(daemon_.port()) + ": Operation canceled");
    EXPECT_EQ(second, common::fail("Post " + address + ": call abandoned before it was sent"));
    EXPECT_EQ(daemon_.requests().size(), 1u) << k.second << " reached the daemon";

    std::string out = printed();
    EXPECT_NE(out.find(" send request fail: " + first.error() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("|ERROR|liteRpc|rpc_client.cpp|"), std::string::npos) << out;
    EXPECT_NE(out.find("|call " + k.first + " abandoned, its connection to " + address +
                       " closed: the request was given up (its time limit, or its client gone)" + k.note + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("|call " + k.second + " abandoned before it was sent to " + address +
                       ": the request was given up (its time limit, or its client gone)\n"),
              std::string::npos)
        << out;
  }
  // Calls of tasks that are not given up go on as before.
  daemon_.on("getblockcount", Answer::result("7"));
  // The same client is used again: being given up is a state of the coroutine and leaves nothing
  // behind in the client.
  EXPECT_EQ(run(c, "getblockcount"), R"({"result":7,"error":null,"id":null})");
  EXPECT_EQ(printed(), "");
}

TEST_F(RpcClientTest, AReplyOverTheLimitFailsTheCall) {
  // The limit set below is 100 bytes and is inclusive, so 100 passes and 101 is the shortest reply
  // that fails.
  const std::string fits(100, 'x');
  const std::string over(101, 'x');
  const std::string hostPort = "127.0.0.1:" + std::to_string(daemon_.port());
  const std::string post = "Post \"http://" + hostPort + "/\": read tcp " + hostPort + ": ";
  struct Case {
    Answer answer;
    CallResult expected;
    std::string line;
  };
  const Case cases[] = {
      {Answer::raw(200, fits), fits, ""},
      {Answer::raw(200, fits).inChunks(), fits, ""},
      // A length in the header is refused before the body is read; a chunked body once it passes.
      {Answer::raw(200, over), common::fail(post + "body limit exceeded"),
       " send request fail: " + post + "body limit exceeded\n"},
      {Answer::raw(200, over).inChunks(), common::fail("read tcp " + hostPort + ": body limit exceeded"),
       "read response body fail: read tcp " + hostPort + ": body limit exceeded\n"},
  };
  RpcClient c = configured(kLiteRpc);
  c.SetReplyLimits({.maxReplyBytes = 100, .replyBytesHeld = 1000});
  for (const Case& k : cases) {
    daemon_.on("listsinceblock", k.answer);
    EXPECT_EQ(run(c, "listsinceblock"), k.expected);
    EXPECT_EQ(printed(), k.line);
  }
  // Failed replies must give their share back too, or the budget would shrink with each one.
  EXPECT_EQ(c.replyBytesHeld(), 0u);
}

TEST_F(RpcClientTest, RepliesWithoutRoomInTheBudgetFailTheCall) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(daemon_.port());
  const CallResult noRoom = common::fail("read tcp " + hostPort + ": reply too large for the memory budget");
  const std::string noRoomLine = "read response body fail: " + noRoom.error() + "\n";
  RpcClient c = configured(kLiteRpc);
  // The limit for one reply is set above the budget on purpose: a body of 3,500,000 bytes passes
  // the first and can only be refused by the second.
  c.SetReplyLimits({.maxReplyBytes = 4'000'000, .replyBytesHeld = 3'000'000});

  // Longer than the whole budget: refused without waiting, whether its length is known or not.
  // A body of unknown length takes room as it arrives, so it may be read in part first.
  const std::string big(3'500'000, 'x');
  for (const Answer& a : {Answer::raw(200, big), Answer::raw(200, big).inChunks()}) {
    daemon_.on("listsinceblock", a);
    EXPECT_EQ(run(c, "listsinceblock"), noRoom);
    EXPECT_EQ(printed(), noRoomLine);
    EXPECT_EQ(c.replyBytesHeld(), 0u);
  }
  // Fits the budget alone, but not beside a reply being read: waits, then fails.
  const std::string held(2'000'000, 'h');
  // Beside the 2,000,000 bytes already held this makes 3,500,000, over the budget of 3,000,000;
  // alone it fits.
  const std::string second(1'500'000, 's');
  daemon_.on("listsinceblock", Answer::stallAfter(200, held, 1000));
  daemon_.on("listunspent", Answer::raw(200, second));
  CallRunner runner;
  auto stalled = runner.start(c.RunCall("listsinceblock", std::nullopt));
  // The stalled call runs on another thread, so its share is polled for up to about five seconds.
  // The checks below mean something only once all 2,000,000 bytes are counted.
  for (int i = 0; i < 5000 && c.replyBytesHeld() < held.size(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(c.replyBytesHeld(), held.size());
  EXPECT_EQ(run(c, "listunspent"), noRoom);
  EXPECT_EQ(printed(), noRoomLine);
  // The reply to a call that moves coins is read all the same: the daemon has sent them.
  const std::string sent = R"({"result":")" + std::string(1'500'000, 'f') + R"(","error":null,"id":null})";
  // These replies are over 1,500,000 bytes and would not fit beside the stalled one either, yet
  // they must succeed: failing them would hide the result of a send already made.
  for (const char* send : {"sendfrom", "sendtoaddress", "sendrawtransaction"}) {
    daemon_.on(send, Answer::raw(200, sent));
    EXPECT_EQ(run(c, send), sent) << send;
  }
  EXPECT_EQ(printed(), "");

  // A call given up while it waits for room says so, not that the reply was too large.
  {
    // A runner of its own, so that this give-up leaves the stalled call, and the room it takes,
    // untouched.
    CallRunner other;
    // Forgets the earlier requests; otherwise the wait below would be satisfied by them and the
    // call could be given up before it was sent.
    daemon_.clear();
    auto waiting = other.start(c.RunCall("listunspent", std::nullopt));
    ASSERT_TRUE(daemon_.waitForRequests(1, 5s));
    other.giveUp();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    CallResult r = waiting.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with(": Operation canceled")) << r.error();
    std::string out = printed();
    EXPECT_EQ(out.find("memory budget"), std::string::npos) << out;
    EXPECT_NE(out.find("|call listunspent abandoned, its connection to"), std::string::npos) << out;
  }

  // Once the stalled reply is given up its room is back, and the same reply fits.
  runner.giveUp();
  ASSERT_EQ(stalled.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(stalled.get());
  // The room must be free by the time the call's result is delivered, as nothing waits between the
  // two.
  EXPECT_EQ(c.replyBytesHeld(), 0u);
  printed();
  EXPECT_EQ(run(c, "listunspent"), second);
  EXPECT_EQ(printed(), "");
}

}  // namespace
}  // namespace coin
