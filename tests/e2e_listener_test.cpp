// The listener against hostile clients, end to end through the real binary: requests that cannot
// be framed, redirects built from hostile paths, clients that never read their replies, and more
// connections than the cap. Each case checks what the client sees and that the gateway still
// serves afterwards. The 120 s read and write limits are shortened through the test-only
// PARVALINK_TEST_IO_LIMIT_MS so that they act within the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/gateway.h"
#include "support/routes.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Gateway;

using testsupport::kHeight;

int connectLoopback(int port) { return testsupport::connectTo("127.0.0.1", port); }

// Whether the peer closes `fd` within `within` (everything it sent before is read and dropped).
bool closedByPeer(int fd, std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  char buf[65536];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

// Sends `request` on a fresh connection and reads until the gateway closes it (at most 10 s).
struct RawExchange {
  std::string reply;  // every byte the gateway sent
  bool closed = false;
};
RawExchange exchange(int port, const std::string& request) {
  RawExchange out;
  int fd = connectLoopback(port);
  if (fd < 0) return out;
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  auto until = std::chrono::steady_clock::now() + 10s;
  char buf[65536];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      out.closed = true;
      break;
    }
    out.reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
std::string headerPart(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n") + 2); }

Gateway::Options quickLimits() {
  Gateway::Options o;
  o.logLevel = "ERROR";
  o.env["PARVALINK_TEST_IO_LIMIT_MS"] = "300";
  return o;
}

class Listener : public testing::Test {
 protected:
  static void SetUpTestSuite() { gw_ = new Gateway(quickLimits()); }
  static void TearDownTestSuite() { delete gw_; }
  void TearDown() override {
    // Whatever a case sent, the gateway lives on and answers the next client.
    ASSERT_TRUE(gw_->running()) << gw_->stdoutText();
    EXPECT_EQ(gw_->post(kHeight, "").body, R"({"errcode":4,"msg":"格式错误"})");
  }
  static inline Gateway* gw_;
};

TEST_F(Listener, RequestsThatCannotBeFramedAreAnsweredAndClosed) {
  const std::string longField(70000, 'a');  // longer than a header field may be stored, far below the header limit
  struct Case {
    std::string name, request, status;
  } cases[] = {
      {"one header field too long", "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + longField + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"header name too long", "GET / HTTP/1.1\r\nHost: x\r\n" + longField + ": 1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"not HTTP", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"unknown coding with a length",
       "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request"},
      {"length then unknown coding",
       "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nTransfer-Encoding: xchunked\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request"},
      {"chunked then identity",
       "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked with a length",
       "POST " + kHeight +
           " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two codings",
       "POST " + kHeight +
           " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"broken chunk", "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    RawExchange r = exchange(gw_->port(), c.request);
    EXPECT_EQ(statusLine(r.reply), c.status) << c.name;
    EXPECT_TRUE(r.closed) << c.name;
  }
  // A lone "chunked" is read as before.
  RawExchange chunked = exchange(
      gw_->port(),
      "POST " + kHeight +
          " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
  EXPECT_EQ(statusLine(chunked.reply), "HTTP/1.1 200 OK");
  EXPECT_NE(chunked.reply.find(R"({"errcode":3,)"), std::string::npos) << chunked.reply;
}

TEST_F(Listener, ManyOverlongFieldsLeaveNothingBehindForTheTimers) {
  // Each such request once ended its connection by an exception that skipped the timer's release;
  // the timer then touched the freed socket when it fired. Twenty of them, then time for every
  // timer to fire several times over.
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(70000, 'b') + "\r\n\r\n";
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(statusLine(exchange(gw_->port(), request).reply), "HTTP/1.1 431 Request Header Fields Too Large");
  std::this_thread::sleep_for(1500ms);
}

TEST_F(Listener, RedirectTargetsArePercentEncoded) {
  struct Case {
    std::string target, location;
  } cases[] = {
      {"//%0d%0aSet-Cookie:%20session=attacker", "/%0D%0ASet-Cookie:%20session=attacker"},
      {"//a%00b/../c%7f", "/c%7F"},
      {"//caf%C3%A9/%25/x", "/caf%C3%A9/%25/x"},
      {"//parvalink/./coinbalance?x=1", "/parvalink/coinbalance?x=1"},
      {"//x?a=<b>%C3%A9\xc3\xa9", "/x?a=%3Cb%3E%C3%A9%C3%A9"},
  };
  for (const Case& c : cases) {
    RawExchange r = exchange(gw_->port(), "GET " + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusLine(r.reply), "HTTP/1.1 301 Moved Permanently") << c.target;
    std::string header = headerPart(r.reply);
    EXPECT_NE(header.find("\r\nLocation: " + c.location + "\r\n"), std::string::npos) << header;
    EXPECT_EQ(header.find("\r\nSet-Cookie"), std::string::npos) << header;
    for (char ch : header) EXPECT_TRUE(ch >= 0x20 || ch == '\r' || ch == '\n') << c.target;
  }
}

TEST_F(Listener, ARedirectTooLongForItsHeaderIsRefused) {
  const std::string target = "//" + std::string(70000, 'c');
  RawExchange r = exchange(gw_->port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(statusLine(r.reply), "HTTP/1.1 414 URI Too Long");
  EXPECT_TRUE(r.closed);
  // Just inside the limit the redirect is made as before.
  RawExchange near =
      exchange(gw_->port(), "GET //" + std::string(60000, 'c') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusLine(near.reply), "HTTP/1.1 301 Moved Permanently");
}

TEST_F(Listener, AClientThatNeverReadsItsRepliesIsDisconnected) {
  int fd = connectLoopback(gw_->port());
  ASSERT_GE(fd, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  // Pipelined requests whose redirects are kilobytes each, far more than the socket buffers hold.
  const std::string one = "GET //x?" + std::string(8000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string all;
  for (int i = 0; i < 2000; ++i) all += one;
  size_t sent = 0;
  auto until = std::chrono::steady_clock::now() + 5s;
  while (sent < all.size() && std::chrono::steady_clock::now() < until) {
    ssize_t n = ::send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
    if (n > 0)
      sent += static_cast<size_t>(n);
    else
      std::this_thread::sleep_for(10ms);
  }
  // The gateway stops reading once its reply cannot be written; its write then goes without
  // progress past the limit and the connection is closed, however long the client waits.
  std::this_thread::sleep_for(1s);
  ::fcntl(fd, F_SETFL, 0);
  EXPECT_TRUE(closedByPeer(fd, 20s));
  ::close(fd);
}

// Requests on one kept-alive connection however their bytes arrive: a read buffer is let go while
// a request's answer is awaited when nothing of the next one has come, and taken again once bytes
// are there; bytes of the next request already read stay and are answered in turn.
TEST(ListenerKeptAlive, RequestsAreAnsweredInTurnHoweverTheirBytesArrive) {
  Gateway::Options o;
  o.logLevel = "ERROR";
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  const std::string head = "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n";
  const std::string one = head + "\r\n", last = head + "Connection: close\r\n\r\n";
  const std::string answer = R"({"errcode":4,"msg":"格式错误"})";
  // Each step's bytes are sent once `replies` replies have come.
  struct Step {
    std::string bytes;
    size_t replies = 0;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    size_t answers;
  } cases[] = {
      {"three in one write", {{one + one + last}}, 3},
      {"the next one sent after the reply", {{one}, {one, 1}, {last, 2}}, 3},
      {"a header in pieces, then one more",
       {{"POST /parvalink/blo"}, {"ckchain/height HTTP/1.1\r\nHost: x\r\nConte"}, {"nt-Length: 0\r\n\r\n"}, {last, 1}},
       2},
      {"the next one begun before the reply",
       {{one + "POST /parva"},
        {"link/blockchain/height HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 1}},
       2},
  };
  auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  };
  for (const Case& c : cases) {
    int fd = connectLoopback(gw.port());
    ASSERT_GE(fd, 0);
    std::string reply;
    bool closed = false;
    auto readFor = [&](std::chrono::milliseconds within, size_t answers) {
      auto until = std::chrono::steady_clock::now() + within;
      char buf[65536];
      while (!closed && count(reply, answer) < answers && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
          closed = true;
        else
          reply.append(buf, static_cast<size_t>(n));
      }
    };
    for (const Step& step : c.steps) {
      readFor(10s, step.replies);
      ASSERT_EQ(count(reply, answer), step.replies) << c.what << ": " << reply;
      (void)::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(20ms);  // so that the next bytes come in a read of their own
    }
    readFor(10s, c.answers + 1);  // until the gateway closes after the last
    ::close(fd);
    EXPECT_EQ(count(reply, "HTTP/1.1 200 OK\r\n"), c.answers) << c.what << ": " << reply;
    EXPECT_EQ(count(reply, answer), c.answers) << c.what << ": " << reply;
    EXPECT_TRUE(closed) << c.what;
  }
}

TEST(ListenerCap, AtTheCapTheLongestIdleConnectionMakesRoom) {
  Gateway::Options o;
  o.logLevel = "ERROR";
  o.extraToml = "[limits]\nMaxConnections = 8\n";
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  EXPECT_NE(gw.stdoutText().find(" Limits:{MaxConnections:8 BodyBytesHeld:0}}"), std::string::npos) << gw.stdoutText();
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(connectLoopback(gw.port()));
    ASSERT_GE(idle.back(), 0);
    std::this_thread::sleep_for(20ms);  // in order of age
  }
  // Far more clients than the cap, one after another, are all answered.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(gw.post(kHeight, "").body, R"({"errcode":4,"msg":"格式错误"})") << i;
  // The longest-idle connection made way for them.
  EXPECT_TRUE(closedByPeer(idle[0], 5s));
  for (int fd : idle) ::close(fd);
}

TEST(ListenerBodies, BodiesBeyondTheBudgetAreAnsweredBusyAndClosed) {
  Gateway::Options o;
  o.logLevel = "ERROR";
  o.extraToml = "[limits]\nBodyBytesHeld = 1048576\n";
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  const std::string busy = R"({"errcode":5,"msg":"服务繁忙"})";
  const std::string head =
      "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 800000\r\n\r\n";
  // One client holds most of the budget with a body it has only begun to send. The gateway
  // takes the body's share before it invites the body with 100 Continue.
  int holder = connectLoopback(gw.port());
  ASSERT_GE(holder, 0);
  std::string expecting = head.substr(0, head.size() - 2) + "Expect: 100-continue\r\n\r\n";
  ASSERT_EQ(::send(holder, expecting.data(), expecting.size(), MSG_NOSIGNAL), static_cast<ssize_t>(expecting.size()));
  char invited[64] = {};
  ASSERT_GT(::recv(holder, invited, sizeof invited - 1, 0), 0);
  ASSERT_TRUE(std::string(invited).starts_with("HTTP/1.1 100 Continue")) << invited;
  std::string part(1000, ' ');
  ASSERT_EQ(::send(holder, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
  RawExchange refused = exchange(gw.port(), head + std::string(800000, ' '));
  EXPECT_EQ(refused.reply.substr(refused.reply.find("\r\n\r\n") + 4), busy);
  EXPECT_TRUE(refused.closed);
  // A chunked body grows its share as it arrives, and is refused the same way past the budget.
  std::string chunked =
      "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 4; ++i) chunked += "40000\r\n" + std::string(0x40000, ' ') + "\r\n";
  RawExchange grown = exchange(gw.port(), chunked + "0\r\n\r\n");
  EXPECT_EQ(grown.reply.substr(grown.reply.find("\r\n\r\n") + 4), busy);
  // Once the holder's body is done, its share is free for the next.
  std::string rest(800000 - 1000, ' ');
  ASSERT_EQ(::send(holder, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
  EXPECT_TRUE(closedByPeer(holder, 10s));
  ::close(holder);
  RawExchange accepted = exchange(gw.port(), head + std::string(800000, ' '));
  EXPECT_EQ(accepted.reply.substr(accepted.reply.find("\r\n\r\n") + 4), R"({"errcode":4,"msg":"格式错误"})");
  EXPECT_NE(gw.stdoutText().find("err:http: request bodies held at once are at their limit"), std::string::npos);
}

TEST(ListenerBodies, ABodyNeverSentAfterContinueIsHeldToTheReadLimit) {
  Gateway::Options o = quickLimits();
  // Room for one announced body only: a second one finds no room while the first is held.
  o.extraToml = "[limits]\nBodyBytesHeld = 1000\n";
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  int fd = connectLoopback(gw.port());
  ASSERT_GE(fd, 0);
  const std::string head =
      "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 1000\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // Invited, the client never sends its body: the read limit (300 ms here) still ends it.
  EXPECT_TRUE(closedByPeer(fd, 10s)) << "a client that never sends the body after 100 Continue keeps its connection";
  // And its share of the budget is back for the next body.
  EXPECT_EQ(gw.post(kHeight, std::string(500, ' ')).body, R"({"errcode":4,"msg":"格式错误"})");
  ::close(fd);
}

TEST(ListenerCap, ANegativeCapRefusesToStart) {
  Gateway::Options o;
  o.extraToml = "[limits]\nMaxConnections = -1\n";
  o.waitReady = false;
  Gateway gw(o);
  EXPECT_EQ(gw.waitExit(10s), 1);
  EXPECT_NE(gw.stdoutText().find("MaxConnections in [limits] must be from 0 to 1048576, not -1"), std::string::npos)
      << gw.stdoutText();
}

}  // namespace
