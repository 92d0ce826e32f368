// The gateway under faults, end to end through the real binary: a daemon that dies and comes back,
// a daemon that answers nonsense, clients that hold connections idle or trickle their bytes, more
// requests than the daemon answers at once, and a process out of descriptors. Each case checks
// the replies of the requests it touches and that other requests are still served.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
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
const std::string kZcash = R"("cointype":"ZEC")";
using testsupport::kLiteHeight42;
const std::string kLiteDown = R"({"errcode":31,"mesage":"lite 获取当前区块链的高度出错"})";
const std::string kZcashDown = R"({"errcode":31,"mesage":"zcash 获取当前区块链的高度出错"})";

int connectLoopback(int port) { return testsupport::connectTo("127.0.0.1", port); }

// A daemon that answers every connection with the same raw bytes and then closes it: for replies
// no well-behaved HTTP server would send (a body shorter than announced, no HTTP at all).
class RawDaemon {
 public:
  RawDaemon() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawDaemon() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  void answer(std::string bytes) {
    std::lock_guard lock(mu_);
    bytes_ = std::move(bytes);
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // The request fits in one read; its content does not matter here.
      char buf[4096];
      pollfd r{c, POLLIN, 0};
      if (::poll(&r, 1, 1000) > 0) (void)::recv(c, buf, sizeof buf, 0);
      std::string bytes;
      {
        std::lock_guard lock(mu_);
        bytes = bytes_;
      }
      (void)::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string bytes_;
  std::thread thread_;
};

Gateway::Options options(int litePort, int zcashPort) {
  Gateway::Options o;
  o.types = R"(["LTC","ZEC"])";
  o.logLevel = "ERROR";
  testsupport::addCoinFile(o, "LTC", litePort);
  testsupport::addCoinFile(o, "ZEC", zcashPort);
  return o;
}

// `n` signed requests at once, each on its own connection; their reply bodies (the error text
// when an exchange failed).
std::vector<std::string> concurrently(const Gateway& gw, int n, const std::string& members) {
  std::vector<std::future<std::string>> pending;
  for (int i = 0; i < n; ++i)
    pending.push_back(std::async(std::launch::async, [&] {
      auto r = gw.signedPost(kHeight, members);
      return r.status == 200 ? r.body : "exchange failed: " + r.error;
    }));
  std::vector<std::string> bodies;
  for (auto& p : pending) bodies.push_back(p.get());
  return bodies;
}

class Faults : public testing::Test {
 protected:
  void SetUp() override {
    lite_ = std::make_unique<FakeDaemon>();
    lite_->on("getblockcount", Answer::result("42"));
    gw_ = std::make_unique<Gateway>(options(lite_->port(), raw_.port()));
    ASSERT_TRUE(gw_->running()) << gw_->stdoutText();
  }
  std::string height(const std::string& members = kLite) { return gw_->signedPost(kHeight, members).body; }

  RawDaemon raw_;
  std::unique_ptr<FakeDaemon> lite_;
  std::unique_ptr<Gateway> gw_;
};

TEST_F(Faults, DaemonKilledWhileRequestsWaitThenRestarted) {
  uint16_t port = lite_->port();
  lite_->on("getblockcount", Answer::holdForever());
  auto waiting = std::async(std::launch::async, [&] { return concurrently(*gw_, 20, kLite); });
  ASSERT_TRUE(lite_->waitForRequests(20, 10s));
  lite_.reset();  // the held connections close with the daemon
  for (const std::string& body : waiting.get()) EXPECT_EQ(body, kLiteDown);
  EXPECT_EQ(height(), kLiteDown) << "nothing listens on the daemon's port";

  lite_ = std::make_unique<FakeDaemon>(port);
  ASSERT_EQ(lite_->port(), port) << lite_->bindError();
  lite_->on("getblockcount", Answer::result("42"));
  EXPECT_EQ(height(), kLiteHeight42);
}

TEST_F(Faults, DaemonRepliesThatAreNotAHeightGiveCode31) {
  const char* replies[] = {
      "",                                                             // closed without an answer
      "garbage\r\n\r\n",                                              // not HTTP
      "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"result\":12",  // body cut short
      "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n{\"result\":12",  // JSON cut short
      "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ngarbage",          // not JSON
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",                 // empty body
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",  // broken chunking
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\noops\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n{\"result\":\"high\"}",  // not a number
  };
  for (const char* reply : replies) {
    raw_.answer(reply);
    EXPECT_EQ(height(kZcash), kZcashDown) << reply;
    EXPECT_EQ(height(), kLiteHeight42) << "the other coin is unaffected";
  }
  raw_.answer("HTTP/1.1 200 OK\r\nContent-Length: 39\r\n\r\n{\"result\":7,\"error\":null,\"id\":null}\r\n\r\n");
  EXPECT_EQ(height(kZcash), R"({"errcode":0,"height":7})");
}

TEST_F(Faults, IdleAndTricklingClientsDoNotDelayOthers) {
  std::vector<int> idle;
  for (int i = 0; i < 500; ++i) {
    int fd = connectLoopback(gw_->port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // Ten clients send a whole signed request one byte every 20 ms.
  std::string ts = "1";
  std::string body = R"({"timestamp":"1","signature":")" + testsupport::signature(kHeight, ts, gw_->options().secret) +
                     "\"," + kLite + "}";
  std::string request = "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
  std::vector<std::future<std::string>> trickles;
  for (int i = 0; i < 10; ++i)
    trickles.push_back(std::async(std::launch::async, [&] {
      int fd = connectLoopback(gw_->port());
      for (char c : request) {
        (void)::send(fd, &c, 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(20ms);
      }
      std::string raw;
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(n));
      ::close(fd);
      return raw.substr(raw.find("\r\n\r\n") + 4);
    }));
  // Meanwhile every prompt client is answered while the trickled requests are still arriving
  // (each takes seconds): none of them waits for the slow ones.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(height(), kLiteHeight42);
  for (auto& t : trickles) EXPECT_EQ(t.wait_for(0s), std::future_status::timeout) << "a trickle ended first";
  for (auto& t : trickles) EXPECT_EQ(t.get(), kLiteHeight42);
  for (int fd : idle) ::close(fd);
}

TEST_F(Faults, BodiesLargerThanTheSocketBuffersArriveWhole) {
  // Megabytes each way: the request to the gateway and on to the daemon, the daemon's answer and
  // the reply all take many reads and writes, some of them finding the socket full or empty.
  std::string hex;
  for (int i = 0; i < (4 << 20); ++i) hex += "0123456789abcdef"[i % 16];
  const std::string txid(6 << 20, 'f');
  lite_->on("sendrawtransaction", Answer::result("\"" + txid + "\""));
  auto r = gw_->signedPost("/parvalink/sendrawtransaction", kLite + R"(,"data":")" + hex + "\"");
  EXPECT_EQ(r.body, R"({"cointype":"LTC","errcode":0,"msg":"OK","transactionids":")" + txid + "\"}")
      << gw_->stdoutText();
  auto sent = lite_->requestsFor("sendrawtransaction");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params, "[\"" + hex + "\"]");
  EXPECT_EQ(height(), kLiteHeight42);
}

TEST_F(Faults, RequestsArrivingFasterThanTheDaemonAnswersAreAllAnswered) {
  lite_->on("getblockcount", Answer::result("42").after(200ms));
  for (const std::string& body : concurrently(*gw_, 300, kLite)) EXPECT_EQ(body, kLiteHeight42);
}

TEST(FaultsHungDaemon, RequestsGivenUpAtTheTimeLimitLeaveNoDaemonConnectionBehind) {
  // A daemon that accepts and never answers: once the client has its code 1, nobody waits for
  // that call any more, and its connection must close rather than stay open for ever.
  FakeDaemon lite;
  lite.on("getblockcount", Answer::holdForever());
  lite.on("sendfrom", Answer::holdForever());
  RawDaemon zcash;
  Gateway::Options o = options(lite.port(), zcash.port());
  o.env["PARVALINK_TEST_DEAL_TIMEOUT_MS"] = "300";
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  const std::string timedOut = R"({"errcode":1,"msg":"网络超时"})";
  for (const std::string& body : concurrently(gw, 30, kLite)) EXPECT_EQ(body, timedOut);
  auto send = gw.signedPost("/parvalink/sendcoins", kLite + R"(,"address":"Qaddr","amount":"0.5")");
  EXPECT_EQ(send.body, timedOut);
  EXPECT_TRUE(lite.waitForHeldClosed(31, 20s)) << lite.heldClosed() << " of 31 closed";
  EXPECT_TRUE(gw.waitForOutput("call sendfrom abandoned", 5s)) << gw.stdoutText();
  EXPECT_TRUE(gw.waitForOutput("the daemon may still complete this send: check the wallet", 5s));
  // The other coin and later requests are served as ever.
  zcash.answer("HTTP/1.1 200 OK\r\nContent-Length: 35\r\n\r\n{\"result\":7,\"error\":null,\"id\":null}");
  EXPECT_EQ(gw.signedPost(kHeight, kZcash).body, R"({"errcode":0,"height":7})");
}

TEST(FaultsOutOfDescriptors, ABurstBeyondTheDescriptorLimitIsServedAfterwards) {
  FakeDaemon lite;
  lite.on("getblockcount", Answer::result("42").after(200ms));
  RawDaemon zcash;
  Gateway::Options o = options(lite.port(), zcash.port());
  // Room for the process's own descriptors (three per io thread, one thread per processor it may
  // run on) and a few dozen connections, not for the burst. The connection cap goes above the
  // descriptors: at the cap a connection is closed unanswered by design, which is not this case.
  cpu_set_t processors;
  CPU_ZERO(&processors);
  const int threads = sched_getaffinity(0, sizeof processors, &processors) == 0 ? CPU_COUNT(&processors) : 1;
  const uint64_t limit = 64 + 3 * uint64_t(std::max(1, threads));
  o.openFilesLimit = std::pair<uint64_t, uint64_t>{limit, limit};
  o.extraToml = "[limits]\nMaxConnections = " + std::to_string(4 * limit) + "\n";
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  // A request either waits in the listen queue until a descriptor is free, or is accepted and
  // then cannot reach the daemon for want of one; both are answered.
  int heights = 0;
  for (const std::string& body : concurrently(gw, 200, kLite)) {
    EXPECT_TRUE(body == kLiteHeight42 || body == kLiteDown) << body;
    heights += body == kLiteHeight42;
  }
  EXPECT_GT(heights, 0);
  lite.on("getblockcount", Answer::result("42"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gw.signedPost(kHeight, kLite).body, kLiteHeight42);
}

}  // namespace
