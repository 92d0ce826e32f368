// The daemon connection pool end to end: the binary with LTC's Connections set, against the fake
// daemon. The bound on calls in flight, a daemon that restarts or closes idle connections between
// requests, and a daemon that refuses work; the client's replies are those of a gateway without a
// pool whenever the daemon answers the same.
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_daemon.h"
#include "support/gateway.h"
#include "support/routes.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeDaemon;
using testsupport::Gateway;

using testsupport::kHeight;
using testsupport::kLite;
using testsupport::kLiteHeight42;

std::unique_ptr<Gateway> liteGateway(uint16_t daemonPort, int connections) {
  Gateway::Options o;
  o.types = R"(["LTC"])";
  testsupport::addCoinFile(o, "LTC", daemonPort, connections > 0 ? "Connections = " + std::to_string(connections) + "\n" : "");
  return std::make_unique<Gateway>(o);
}

// `n` chain-height requests at once, each on its own client connection; the reply bodies.
std::vector<std::string> heightsAtOnce(const Gateway& gw, int n) {
  std::vector<std::future<std::string>> pending;
  for (int i = 0; i < n; ++i)
    pending.push_back(std::async(std::launch::async, [&] {
      auto r = gw.signedPost(kHeight, kLite);
      return r.status == 200 ? r.body : "exchange failed: " + r.error;
    }));
  std::vector<std::string> bodies;
  for (auto& p : pending) bodies.push_back(p.get());
  return bodies;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Pool, AtMostNCallsReachTheDaemonAtOnceAndEveryClientIsAnswered) {
  FakeDaemon daemon;
  daemon.on("getblockcount", Answer::result("42").after(5ms));
  auto gw = liteGateway(daemon.port(), 4);
  ASSERT_TRUE(gw->running()) << gw->stdoutText();
  EXPECT_TRUE(gw->waitForOutput("Liteport:" + std::to_string(daemon.port()) + " Connections:4}", 5s)) << gw->stdoutText();
  for (const std::string& body : heightsAtOnce(*gw, 64)) EXPECT_EQ(body, kLiteHeight42);
  EXPECT_EQ(daemon.requestsFor("getblockcount").size(), 64u);
  EXPECT_LE(daemon.mostAtOnce(), 4u);
  EXPECT_LE(daemon.accepted(), 4u);
}

TEST(Pool, ADaemonThatDropsItsConnectionsBetweenRequestsIsNoFailure) {
  FakeDaemon daemon;
  daemon.on("getblockcount", Answer::result("42"));
  auto gw = liteGateway(daemon.port(), 2);
  ASSERT_TRUE(gw->running()) << gw->stdoutText();
  for (const std::string& body : heightsAtOnce(*gw, 4)) EXPECT_EQ(body, kLiteHeight42);
  daemon.closeIdleConnections();
  for (const std::string& body : heightsAtOnce(*gw, 4)) EXPECT_EQ(body, kLiteHeight42);
  daemon.restart();
  for (const std::string& body : heightsAtOnce(*gw, 4)) EXPECT_EQ(body, kLiteHeight42);
  EXPECT_EQ(gw->stdoutText().find("fail"), std::string::npos) << gw->stdoutText();
}

TEST(Pool, RefusedWorkThenAnAnswerIsOneSuccessfulReply) {
  FakeDaemon daemon;
  daemon.on("getblockcount", Answer::result("42"));
  auto gw = liteGateway(daemon.port(), 2);
  ASSERT_TRUE(gw->running()) << gw->stdoutText();
  daemon.clear();
  daemon.onCall("getblockcount", 1, Answer::workQueueFull());
  EXPECT_EQ(gw->signedPost(kHeight, kLite).body, kLiteHeight42);
  EXPECT_EQ(daemon.requestsFor("getblockcount").size(), 2u);
  EXPECT_TRUE(gw->waitForOutput("|DEBUG|liteRpc|", 5s));
  EXPECT_EQ(count(gw->stdoutText(), "refused by"), 1u);
}

// The pauses (50 ms doubling to 1 s, 10 s in all) are spent, then the client gets what a gateway
// without the pool answers this daemon at once.
TEST(Pool, ADaemonThatAlwaysRefusesEndsInTodaysFailureAfterTheBound) {
  FakeDaemon daemon;
  daemon.on("getblockcount", Answer::workQueueFull(503));
  auto plain = liteGateway(daemon.port(), 0);
  auto pooled = liteGateway(daemon.port(), 2);
  ASSERT_TRUE(plain->running() && pooled->running());
  const std::string today = plain->signedPost(kHeight, kLite).body;
  EXPECT_EQ(today, R"({"errcode":31,"mesage":"lite 获取当前区块链的高度出错"})");
  daemon.clear();
  EXPECT_EQ(pooled->signedPost(kHeight, kLite).body, today);
  const size_t sent = daemon.requestsFor("getblockcount").size();
  EXPECT_EQ(sent, 14u);  // 50+100+200+400+800 ms, then 1 s eight times: 9.55 s of 10
  EXPECT_EQ(count(pooled->stdoutText(), "refused by"), sent - 1);
  EXPECT_EQ(count(pooled->stdoutText(), " status code: 503 Service Unavailable"), 1u);
}

}  // namespace
