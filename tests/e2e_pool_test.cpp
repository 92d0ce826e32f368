// The daemon connection pool end to end: the binary with LTC's Connections set, against the fake
// daemon. The bound on calls in flight, a daemon that restarts or closes idle connections between
// requests, and a daemon that refuses work; the client's replies are those of a gateway without a
// pool whenever the daemon answers the same.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

using testsupport::kBalance;
using testsupport::kHeight;
using testsupport::kLite;
using testsupport::kLiteHeight42;

std::unique_ptr<Gateway> liteGateway(uint16_t daemonPort, int connections) {
  Gateway::Options o;
  o.types = R"(["LTC"])";
  testsupport::addCoinFile(o, "LTC", daemonPort,
                           connections > 0 ? "Connections = " + std::to_string(connections) + "\n" : "");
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

// The gateway with LTC's pool sizing itself, and its metrics listener.
struct AutoGateway {
  int metricsPort = testsupport::freeLoopbackPort();
  std::unique_ptr<Gateway> gw;
  AutoGateway(uint16_t daemonPort, const std::string& bounds) {
    Gateway::Options o;
    o.types = R"(["LTC"])";
    testsupport::addCoinFile(o, "LTC", daemonPort, "Connections = \"auto\"\n" + bounds);
    o.extraToml = "[metrics]\nBindAddr = \"127.0.0.1:" + std::to_string(metricsPort) + "\"\n";
    gw = std::make_unique<Gateway>(o);
  }
  std::optional<double> metric(const std::string& series) const {
    return testsupport::metricSample(testsupport::httpRequest("127.0.0.1", metricsPort, "GET", "/metrics", "").body,
                                     series);
  }
};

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
  EXPECT_TRUE(gw->waitForOutput("Liteport:" + std::to_string(daemon.port()) + " Connections:4}", 5s))
      << gw->stdoutText();
  for (const std::string& body : heightsAtOnce(*gw, 64)) EXPECT_EQ(body, kLiteHeight42);
  EXPECT_EQ(daemon.requestsFor("getblockcount").size(), 64u);
  EXPECT_LE(daemon.mostAtOnce(), 4u);
  EXPECT_LE(daemon.accepted(), 4u);
}

// A daemon with a small work queue and clients far more than it takes: every client is answered
// (the refusals are retried inside the pool), and the limit the metric shows stays between the
// floor and what the queue holds.
TEST(Pool, ASelfSizingPoolAnswersEveryClientOfADaemonWithASmallQueue) {
  FakeDaemon daemon;
  daemon.setWorkQueue(2, 6);
  daemon.on("getblockcount", Answer::result("42").after(2ms));
  AutoGateway a(daemon.port(), "ConnectionsMin = 2\nConnectionsMax = 32\n");
  ASSERT_TRUE(a.gw->running()) << a.gw->stdoutText();
  EXPECT_TRUE(a.gw->waitForOutput(" Connections:auto ConnectionsMin:2 ConnectionsMax:32}", 5s)) << a.gw->stdoutText();
  const std::string limit = R"(parvalink_daemon_pool_limit{coin="LTC"})";
  EXPECT_EQ(a.metric(limit), 2);
  // The limit finds the queue's end by a refusal or two (each retried within the pool), so it is
  // read after each round until it is back within the queue, for at most ten rounds.
  std::optional<double> settled;
  for (int round = 0; round < 10; ++round) {
    for (const std::string& body : heightsAtOnce(*a.gw, 48)) EXPECT_EQ(body, kLiteHeight42);
    settled = a.metric(limit);
    ASSERT_TRUE(settled);
    if (round >= 2 && *settled >= 2 && *settled <= 8) break;
  }
  EXPECT_GE(*settled, 2);
  EXPECT_LE(*settled, 8);
  EXPECT_LE(daemon.accepted(), 32u);
  EXPECT_EQ(a.gw->stdoutText().find("status code: 500"), std::string::npos) << "no refusal was passed on";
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
  EXPECT_EQ(daemon.requestsFor("getblockcount").size(), 2u) << gw->stdoutText();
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

// Clients that send and go away before their answer leave nothing behind in the pool: their calls
// waiting for a turn never reach the daemon, the two in flight give their turns up, and the next
// client is served at once instead of behind them (without the watch: behind 20 calls of a
// minute each, far past the time limit). The waiting clients go first, so that no turn is handed
// to a call whose client's going the gateway has not seen yet.
TEST(Pool, WorkOfClientsThatWentAwayLeavesThePool) {
  FakeDaemon daemon;
  daemon.on("getblockcount", Answer::result("42").after(60s));
  daemon.on("getbalance", Answer::error(-1, "down"));
  auto gw = liteGateway(daemon.port(), 2);
  ASSERT_TRUE(gw->running()) << gw->stdoutText();
  auto waitForLines = [&](const std::string& line, size_t n) {
    for (int i = 0; i < 500 && count(gw->stdoutText(), line) < n; ++i) std::this_thread::sleep_for(20ms);
    return count(gw->stdoutText(), line);
  };
  std::vector<int> atTheDaemon, waiting;
  for (int i = 0; i < 2; ++i) atTheDaemon.push_back(gw->signedPostLeftOpen(kHeight, kLite));
  for (int i = 0; i < 500 && daemon.requestsFor("getblockcount").size() < 2; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(daemon.requestsFor("getblockcount").size(), 2u);
  for (int i = 0; i < 18; ++i) waiting.push_back(gw->signedPostLeftOpen(kHeight, kLite));
  for (int fd : atTheDaemon) ASSERT_GE(fd, 0);
  for (int fd : waiting) ASSERT_GE(fd, 0);
  // Every request has reached its worker, and the 18 wait for a turn.
  ASSERT_EQ(waitForLines("urlpath:" + kHeight, 20), 20u) << gw->stdoutText();

  for (int fd : waiting) ::close(fd);
  ASSERT_EQ(waitForLines("deal request given up, its client has gone", 18), 18u) << gw->stdoutText();
  for (int fd : atTheDaemon) ::close(fd);
  ASSERT_EQ(waitForLines("deal request given up, its client has gone", 20), 20u) << gw->stdoutText();

  // Answered by the daemon through the pool, long before either slow call would end.
  EXPECT_EQ(gw->signedPost(kBalance, kLite).body, R"({"errcode":27,"mesage":"lite 获取已确认余额出错"})");
  EXPECT_EQ(daemon.requestsFor("getblockcount").size(), 2u) << gw->stdoutText();
  EXPECT_EQ(daemon.requestsFor("getbalance").size(), 1u);
}

// What the gateway reads on a connection until it closes it or 10 s pass.
std::string readUntilClosed(int fd) {
  std::string got;
  char buf[4096];
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Only the end of the client's stream means it has gone: a pipelined request behind the one being
// answered is a client still there, and both are answered. A client that shuts down its sending
// side after its request cannot be told from one that closed, and is taken to have gone.
TEST(Pool, APipelinedRequestIsNoDepartureAHalfCloseIs) {
  FakeDaemon daemon;
  daemon.on("getblockcount", Answer::result("42").after(200ms));
  auto gw = liteGateway(daemon.port(), 2);
  ASSERT_TRUE(gw->running()) << gw->stdoutText();

  int pipelined = gw->signedPostLeftOpen(kHeight, kLite);
  ASSERT_GE(pipelined, 0);
  const std::string body = gw->signedBody(kHeight, kLite);
  const std::string second = "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(::write(pipelined, second.data(), second.size()), static_cast<ssize_t>(second.size()));
  const std::string both = readUntilClosed(pipelined);
  ::close(pipelined);
  EXPECT_EQ(count(both, kLiteHeight42), 2u) << both;
  EXPECT_EQ(count(gw->stdoutText(), "its client has gone"), 0u);

  int halfClosed = gw->signedPostLeftOpen(kHeight, kLite);
  ASSERT_GE(halfClosed, 0);
  ::shutdown(halfClosed, SHUT_WR);
  EXPECT_EQ(readUntilClosed(halfClosed), "");
  ::close(halfClosed);
  EXPECT_TRUE(gw->waitForOutput("deal request given up, its client has gone", 5s)) << gw->stdoutText();
}

}  // namespace
