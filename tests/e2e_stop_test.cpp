// The orderly stop end to end through the real binary: SIGTERM or SIGINT while requests are under
// way, while clients hold keep-alive connections, while nothing happens, a second signal, and a
// request that outlasts the stop's limit. The daemon is a fake on loopback whose answers are
// delayed or held so that requests are in flight when the signal comes; "stop begun" in the
// service log (standard output here) says the gateway has seen the signal.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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

using testsupport::kHeight;
using testsupport::kLite;
using testsupport::kLiteHeight42;
const std::string kStopping = R"({"errcode":1,"msg":"网络超时"})";

// A client connection held open between requests, as a keep-alive client holds it.
class KeepAlive {
 public:
  struct Reply {
    std::string head;  // status line and header fields
    std::string body;
  };

  explicit KeepAlive(int port) : fd_(testsupport::connectTo("127.0.0.1", port)) {}
  ~KeepAlive() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  void send(const std::string& secret) const {
    std::string body =
        R"({"timestamp":"1","signature":")" + testsupport::signature(kHeight, "1", secret) + "\"," + kLite + "}";
    std::string request = "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
    (void)::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }

  // The next reply, or nullopt when the gateway closes the connection first (or sends nothing
  // within 30 s).
  std::optional<Reply> next() {
    size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    Reply reply{buffer_.substr(0, headEnd), ""};
    size_t length = 0;
    if (size_t at = reply.head.find("Content-Length: "); at != std::string::npos)
      length = std::stoul(reply.head.substr(at + 16));
    while (buffer_.size() < headEnd + 4 + length)
      if (!fill()) return std::nullopt;
    reply.body = buffer_.substr(headEnd + 4, length);
    buffer_.erase(0, headEnd + 4 + length);
    return reply;
  }

  // Whether the gateway closes the connection (within 30 s) without sending anything more.
  bool closedByGateway() { return !fill() && buffer_.empty(); }

 private:
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
};

class Stop : public testing::Test {
 protected:
  // The wallet poller's calls are answered and not counted below.
  void SetUp() override { daemon.on("getwalletinfo", Answer::result("{}")); }
  void start(const std::string& extraToml = "") {
    Gateway::Options o;
    o.types = R"(["LTC"])";
    o.logLevel = "INFO";
    o.extraToml = extraToml;
    testsupport::addCoinFile(o, "LTC", daemon.port());
    gw = std::make_unique<Gateway>(o);
    ASSERT_TRUE(gw->running()) << gw->stdoutText() << gw->stderrText();
  }
  // Signals the gateway and waits until it has begun its stop.
  void signal(int sig) {
    gw->kill(sig);
    ASSERT_TRUE(gw->waitForOutput("stop begun by", 30s)) << gw->stdoutText();
  }
  // Waits until the daemon has been asked for the height `n` times (the poller's calls aside).
  bool heightAsked(size_t n) const {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      if (daemon.requestsFor("getblockcount").size() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::future<testsupport::HttpReply> heightLater() const {
    return std::async(std::launch::async, [this] { return gw->signedPost(kHeight, kLite); });
  }

  FakeDaemon daemon;
  std::unique_ptr<Gateway> gw;
};

TEST_F(Stop, RequestsInFlightGetTheirRealRepliesAndTheProcessExitsZero) {
  daemon.on("getblockcount", Answer::result("42").after(1s));
  start();
  std::vector<std::future<testsupport::HttpReply>> pending;
  for (int i = 0; i < 100; ++i) pending.push_back(heightLater());
  ASSERT_TRUE(heightAsked(100));
  signal(SIGTERM);
  for (auto& p : pending) {
    testsupport::HttpReply r = p.get();
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.body, kLiteHeight42);
  }
  EXPECT_EQ(gw->waitExit(30s), 0) << gw->stdoutText();
  EXPECT_NE(gw->stdoutText().find("stop done: every request answered, stores closed"), std::string::npos)
      << gw->stdoutText();
}

TEST_F(Stop, WhenIdleEitherSignalExitsZero) {
  daemon.on("getblockcount", Answer::result("42"));
  for (int sig : {SIGTERM, SIGINT}) {
    start();
    // A keep-alive connection waiting for its next request does not hold the stop up.
    KeepAlive idle(gw->port());
    ASSERT_TRUE(idle.connected());
    idle.send(gw->options().secret);
    ASSERT_TRUE(idle.next()) << gw->stdoutText();
    signal(sig);
    EXPECT_TRUE(idle.closedByGateway());
    EXPECT_EQ(gw->waitExit(30s), 0) << gw->stdoutText();
    const std::string name = sig == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_NE(gw->stdoutText().find("stop begun by " + name), std::string::npos) << gw->stdoutText();
    EXPECT_NE(gw->stdoutText().find("stop done: every request answered"), std::string::npos) << gw->stdoutText();
  }
}

// One connection's request is held by the daemon for good, another's answered after a while: the
// stop begins with both under way.
TEST_F(Stop, NewRequestsAreRefusedWhileOthersFinishAndASecondSignalEndsAtOnce) {
  daemon.onCall("getblockcount", 1, Answer::result("42"));
  daemon.onCall("getblockcount", 2, Answer::holdForever());
  daemon.onCall("getblockcount", 3, Answer::result("42").after(3s));
  start();
  KeepAlive idle(gw->port());
  idle.send(gw->options().secret);
  ASSERT_TRUE(idle.next());
  auto held = heightLater();
  ASSERT_TRUE(heightAsked(2));
  KeepAlive slow(gw->port());
  slow.send(gw->options().secret);
  ASSERT_TRUE(heightAsked(3));

  signal(SIGTERM);
  EXPECT_TRUE(idle.closedByGateway()) << "an idle connection closes at once";
  testsupport::HttpReply fresh = gw->signedPost(kHeight, kLite);
  EXPECT_EQ(fresh.status, 0) << "a new connection is refused: " << fresh.body;

  std::optional<KeepAlive::Reply> answered = slow.next();
  ASSERT_TRUE(answered) << gw->stdoutText();
  EXPECT_EQ(answered->body, kLiteHeight42) << "the request in flight gets its real reply";
  slow.send(gw->options().secret);
  std::optional<KeepAlive::Reply> refused = slow.next();
  ASSERT_TRUE(refused) << gw->stdoutText();
  EXPECT_EQ(refused->body, kStopping);
  EXPECT_NE(refused->head.find("Connection: close"), std::string::npos) << refused->head;
  EXPECT_TRUE(slow.closedByGateway());
  EXPECT_EQ(daemon.requestsFor("getblockcount").size(), 3u) << "the refused request reached no daemon";

  ASSERT_TRUE(gw->running()) << "the held request is still under way";
  gw->kill(SIGTERM);
  EXPECT_EQ(gw->waitExit(30s), 1) << gw->stdoutText();
  EXPECT_NE(gw->stdoutText().find("stop cut short by a second SIGTERM"), std::string::npos) << gw->stdoutText();
  EXPECT_EQ(held.get().status, 0) << "the held request is cut off without a reply";
}

TEST_F(Stop, ARequestThatOutlastsTheLimitIsCutOffAndTheProcessExitsOne) {
  daemon.on("getblockcount", Answer::holdForever());
  start("[limits]\nStopSeconds = 1\n");
  EXPECT_NE(gw->stdoutText().find(" Limits:{MaxConnections:0 BodyBytesHeld:0 StopSeconds:1}}"), std::string::npos)
      << gw->stdoutText();
  auto held = heightLater();
  ASSERT_TRUE(heightAsked(1));
  signal(SIGTERM);
  EXPECT_EQ(gw->waitExit(30s), 1) << gw->stdoutText();
  EXPECT_NE(gw->stdoutText().find("stop done at the 1 s limit, cutting off 1 requests being answered, 1 workers "
                                  "running; stores closed"),
            std::string::npos)
      << gw->stdoutText();
  EXPECT_EQ(held.get().status, 0);
}

}  // namespace
