// The worker path in-process: a test driver registered in the registry, the real task queues and
// listener on a loopback port, and a short completion wait in place of the service's 200 seconds.
#include <array>
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "coin/coin_profiles.h"
#include "coin/rpc_client.h"
#include "common/request_body.h"
#include "listener/httpserver.h"
#include "support/captured_output.h"
#include "support/fake_daemon.h"
#include "support/gateway.h"
#include "template/template.h"

namespace {

namespace asio = boost::asio;
using tmpl::DriverCode;
using tmpl::Reply;
using namespace std::chrono_literals;

// Answers by the request's "mode": ok, fail, held, throw; "count" counts its runs; "daemon" makes
// the daemon calls "first" and "second" through `daemon`, the second whatever the first gave, and
// then sets `daemonDone`; "held" answers only once the test lets it go (letHeldGo), then sets
// `heldDone`.
class ScriptedDriver : public tmpl::Template {
 public:
  static inline std::atomic<int> counted{0};
  static inline coin::RpcClient* daemon = nullptr;
  static inline std::promise<void> daemonDone;
  static inline std::promise<void> heldDone;
  static inline bool heldLetGo = false;                  // on the workers' thread only, as is
  static inline asio::steady_timer* heldWait = nullptr;  // the wait of a held run

  // From the test's thread: held runs from now on wait.
  static void holdRuns(asio::io_context& workers) {
    asio::post(workers, [] { heldLetGo = false; });
  }
  // From the test's thread: ends the held run's wait, or spares a run not yet begun from waiting.
  static void letHeldGo(asio::io_context& workers) {
    asio::post(workers, [] {
      heldLetGo = true;
      if (heldWait) heldWait->cancel();
    });
  }

  // The chain height follows the request's "mode"; every other operation answers a fixed text.
  asio::awaitable<Reply> serve(tmpl::Operation operation, const common::json::Value& parm) override {
    if (operation == tmpl::Operation::ChainHeight) return ChainHeight(parm);
    return fixed(operation);
  }
  asio::awaitable<Reply> ChainHeight(const common::json::Value& parm) {
    std::string mode = common::json::textMember(parm, "mode");
    if (mode == "count") ++counted;
    if (mode == "daemon") {
      auto first = co_await daemon->RunCall(common::json::textMember(parm, "first"), std::nullopt);
      auto second = co_await daemon->RunCall(common::json::textMember(parm, "second"), std::nullopt);
      daemonDone.set_value();
      co_return first&& second ? Reply(*second) : common::fail(tmpl::Failure(DriverCode::BlockCount, 31, "daemon"));
    }
    if (mode == "fail") co_return common::fail(tmpl::Failure(DriverCode::BlockCount, 31, " 获取当前区块链的高度出错"));
    if (mode == "held") {
      asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::hours(1));
      heldWait = &wait;
      if (!heldLetGo) co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
      heldWait = nullptr;
      heldDone.set_value();
    }
    if (mode == "throw") throw std::runtime_error("driver bug");
    co_return std::string(R"({"errcode":0,"height":42})");
  }
  asio::awaitable<bool> InitDriver() override { co_return true; }

 private:
  static asio::awaitable<Reply> fixed(tmpl::Operation operation) {
    static const std::map<tmpl::Operation, std::string> kAnswers{
        {tmpl::Operation::CoinBalance, "balance"},
        {tmpl::Operation::CreateAddress, R"({"address":"a","errcode":0,"privkey":"cSecretKey"})"},
        {tmpl::Operation::SendRawTransaction, "raw"},
        {tmpl::Operation::TransInfo, "trans"},
        {tmpl::Operation::TransferAccounts, "send"},
    };
    auto it = kAnswers.find(operation);
    co_return it == kAnswers.end() ? std::string() : it->second;
  }
};

const std::string kSecret = "worker-test-secret";

class WorkerPath : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmpl::Register("TST", std::make_shared<ScriptedDriver>());
    auto [log, err] = mlog::New("", "FATAL");
    log_ = log;
    queues_ = std::make_unique<service::TaskQueues>(ioc_.get_executor(), 2, *log_);
    queues_->dataProcesser();
    frontEnd_ = {kSecret, log_, queues_.get(), std::chrono::milliseconds(300)};
    // Connections on three other threads, each with an io_context of its own, as in the service;
    // the listener, the queues and the workers on the first.
    std::vector<asio::any_io_executor> sessions;
    for (auto& c : sessionContexts_) sessions.push_back(c.get_executor());
    server_ = std::make_unique<service::HttpServer>(ioc_.get_executor(), frontEnd_, sessions);
    ASSERT_TRUE(server_->listen("127.0.0.1:0"));
    asio::co_spawn(ioc_, server_->serve(), asio::detached);
    threads_.emplace_back([] { ioc_.run(); });
    for (auto& c : sessionContexts_)
      threads_.emplace_back([&c] {
        auto work = asio::make_work_guard(c);
        c.run();
      });
  }
  static void TearDownTestSuite() {
    ioc_.stop();
    for (auto& c : sessionContexts_) c.stop();
    for (auto& t : threads_) t.join();
  }

  static testsupport::HttpReply request(const std::string& path, const std::string& members) {
    std::string ts = "1";
    std::string body =
        R"({"timestamp":"1","signature":")" + testsupport::signature(path, ts, kSecret) + "\"," + members + "}";
    return testsupport::httpRequest("127.0.0.1", server_->port(), "POST", path, body);
  }

  // Declared first so that they go last: the listener's pending accept on ioc_ holds a socket of
  // one of them.
  static inline std::array<asio::io_context, 3> sessionContexts_;
  static inline asio::io_context ioc_;
  static inline mlog::Logger* log_;
  static inline std::unique_ptr<service::TaskQueues> queues_;
  static inline service::FrontEnd frontEnd_;
  static inline std::unique_ptr<service::HttpServer> server_;
  static inline std::vector<std::thread> threads_;
};

}  // namespace

TEST_F(WorkerPath, RepliesReachTheClientUnchanged) {
  struct Case {
    const char* path;
    const char* members;
    const char* body;
  } cases[] = {
      {"/parvalink/blockchain/height", R"("cointype":"TST","mode":"ok")", R"({"errcode":0,"height":42})"},
      {"/parvalink/blockchain/height", R"("cointype":"TST","mode":"fail")",
       R"({"errcode":31,"mesage":" 获取当前区块链的高度出错"})"},
      {"/parvalink/listunspent", R"("cointype":"TST")", ""},
      {"/parvalink/createaddr", R"("cointype":"TST")", R"({"address":"a","errcode":0,"privkey":"cSecretKey"})"},
      {"/parvalink/coinbalance", R"("cointype":"NOPE")", R"({"errcode":9,"msg":"init driver error"})"},
      {"/parvalink/coinbalance", R"("cointype":5)", R"({"errcode":9,"msg":"init driver error"})"},
      {"/parvalink/sendcoins", R"("other":1)", R"({"errcode":9,"msg":"init driver error"})"},
      {"/parvalink/blockchain/height", R"("cointype":"TST","mode":"throw")", R"({"errcode":7,"msg":"内部错误"})"},
  };
  for (const auto& c : cases) {
    auto r = request(c.path, c.members);
    EXPECT_EQ(r.status, 200) << c.members;
    EXPECT_EQ(r.body, c.body) << c.members;
  }
}

TEST_F(WorkerPath, AWorkerThatDoesNotAnswerInTimeGivesCodeOne) {
  ScriptedDriver::holdRuns(ioc_);
  ScriptedDriver::heldDone = {};
  auto workerDone = ScriptedDriver::heldDone.get_future();
  // The worker is held until the client has its reply, so the reply cannot have waited for it.
  auto reply = std::async(std::launch::async,
                          [] { return request("/parvalink/blockchain/height", R"("cointype":"TST","mode":"held")"); });
  // Generous on purpose: the front end answers at its 300 ms limit, and only one that waits for its
  // worker is still silent after half a minute, however busy the machine.
  bool answered = reply.wait_for(30s) == std::future_status::ready;
  ScriptedDriver::letHeldGo(ioc_);
  EXPECT_TRUE(answered) << "the reply waited for the worker";
  auto r = reply.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"errcode":1,"msg":"网络超时"})");
  // The late result is dropped and the service goes on answering.
  ASSERT_EQ(workerDone.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(request("/parvalink/blockchain/height", R"("cointype":"TST","mode":"ok")").body,
            R"({"errcode":0,"height":42})");
}

TEST_F(WorkerPath, ManyRequestsAtOnceAllComplete) {
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 50; ++i)
    clients.emplace_back([&] {
      if (request("/parvalink/blockchain/height", R"("cointype":"TST","mode":"ok")").body ==
          R"({"errcode":0,"height":42})")
        ++ok;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, 50);
}

TEST_F(WorkerPath, AWorkerGivenUpAtTheTimeLimitClosesItsDaemonCallAndMakesNoMore) {
  testsupport::FakeDaemon fake;
  fake.on("getnewaddress", testsupport::Answer::holdForever());
  fake.on("dumpprivkey", testsupport::Answer::result(R"("cKey")"));
  coin::RpcClient client(coin::kLiteRpc);
  testsupport::CapturedOutput captured;
  client.InitRpcConfig("u", "p", "127.0.0.1", fake.port());
  ScriptedDriver::daemon = &client;
  ScriptedDriver::daemonDone = {};
  auto workerDone = ScriptedDriver::daemonDone.get_future();

  auto r = request("/parvalink/blockchain/height",
                   R"("cointype":"TST","mode":"daemon","first":"getnewaddress","second":"dumpprivkey")");
  EXPECT_EQ(r.body, R"({"errcode":1,"msg":"网络超时"})");
  // The connection to the daemon is closed once the client has been answered, and the worker ends
  // without its second call.
  EXPECT_TRUE(fake.waitForHeldClosed(1, 5s));
  bool ended = workerDone.wait_for(5s) == std::future_status::ready;
  std::string out = captured.take();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(fake.requestsFor("dumpprivkey").empty());
  EXPECT_NE(out.find("|call getnewaddress abandoned, its connection to"), std::string::npos) << out;
  EXPECT_NE(out.find("|call dumpprivkey abandoned before it was sent"), std::string::npos) << out;
  ScriptedDriver::daemon = nullptr;
  EXPECT_EQ(request("/parvalink/blockchain/height", R"("cointype":"TST","mode":"ok")").body,
            R"({"errcode":0,"height":42})");
}

// Workers are kept between tasks: the one given up at the time limit, idle again, runs the next
// task's daemon calls in full rather than carrying the first task's cancellation into them.
TEST_F(WorkerPath, AWorkerGivenUpOnceMakesEveryCallOfItsNextTask) {
  testsupport::FakeDaemon fake;
  fake.on("getnewaddress", testsupport::Answer::holdForever());
  fake.on("getblockcount", testsupport::Answer::result("7"));
  coin::RpcClient client(coin::kLiteRpc);
  testsupport::CapturedOutput captured;
  client.InitRpcConfig("u", "p", "127.0.0.1", fake.port());
  ScriptedDriver::daemon = &client;
  struct Case {
    const char* calls;
    const char* body;
  } cases[] = {
      {R"("first":"getnewaddress","second":"getblockcount")", R"({"errcode":1,"msg":"网络超时"})"},
      {R"("first":"getblockcount","second":"getblockcount")", R"({"result":7,"error":null,"id":null})"},
      {R"("first":"getnewaddress","second":"getblockcount")", R"({"errcode":1,"msg":"网络超时"})"},
      {R"("first":"getblockcount","second":"getblockcount")", R"({"result":7,"error":null,"id":null})"},
  };
  for (const auto& c : cases) {
    ScriptedDriver::daemonDone = {};
    auto workerDone = ScriptedDriver::daemonDone.get_future();
    auto r = request("/parvalink/blockchain/height", std::string(R"("cointype":"TST","mode":"daemon",)") + c.calls);
    EXPECT_EQ(r.body, c.body) << c.calls;
    // The worker has ended its task, so it is idle when the next request comes.
    EXPECT_EQ(workerDone.wait_for(5s), std::future_status::ready) << c.calls;
  }
  ScriptedDriver::daemon = nullptr;
  EXPECT_EQ(fake.requestsFor("getblockcount").size(), 4u);
}

// The front end and the workers on threads of their own, so that the workers' thread can be kept
// busy while a request waits in its queue.
TEST_F(WorkerPath, ATaskStillQueuedAtTheTimeLimitNeverRunsItsDriver) {
  asio::io_context workers, front;
  auto workersBusy = asio::make_work_guard(workers);
  std::thread workerThread([&] { workers.run(); });
  {
    service::TaskQueues queues(workers.get_executor(), 1, *log_);
    queues.dataProcesser();
    auto runRequest = [&](std::chrono::milliseconds wait) {
      auto js = common::json::parse(R"({"cointype":"TST","mode":"count"})");
      auto done = asio::co_spawn(
          front,
          queues.commonFunc(*tmpl::findRoute("/parvalink/blockchain/height"), tmpl::findDriver("TST"), *js, wait),
          asio::use_future);
      front.restart();
      front.run();
      return done.get();
    };
    // Every handler queued on the workers' thread before this one has run.
    auto settle = [&] {
      for (int round = 0; round < 2; ++round) {
        std::promise<void> reached;
        asio::post(workers, [&] { reached.set_value(); });
        reached.get_future().wait();
      }
    };

    // While the workers' thread is kept busy, the request waits in its queue past its time limit.
    std::promise<void> release;
    settle();  // the reader waits for the queue
    asio::post(workers, [f = release.get_future().share()] { f.wait(); });
    ScriptedDriver::counted = 0;
    service::FuncResult late = runRequest(50ms);
    release.set_value();
    settle();
    EXPECT_EQ(late.code, service::FrontCode::Timeout);
    EXPECT_EQ(ScriptedDriver::counted, 0);

    // The same request with time to spare runs once.
    service::FuncResult inTime = runRequest(60s);
    EXPECT_EQ(inTime.code, service::FrontCode::Success);
    EXPECT_EQ(service::replyText(inTime), R"({"errcode":0,"height":42})");
    EXPECT_EQ(ScriptedDriver::counted, 1);
  }
  workersBusy.reset();
  workers.stop();
  workerThread.join();
}
