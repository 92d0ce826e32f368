// Review probes of the listener's limits, end to end through the real binary: a client that asks
// for "100 Continue" and then never sends its body must still be held to the read limit, and the
// body budget it took must come back. The 120 s limit is shortened through the test-only
// PARVALINK_TEST_IO_LIMIT_MS so that it acts within the test.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/gateway.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Gateway;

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

TEST(ListenerContinue, ABodyNeverSentAfterContinueIsHeldToTheReadLimit) {
  Gateway::Options o;
  o.logLevel = "ERROR";
  o.env["PARVALINK_TEST_IO_LIMIT_MS"] = "300";
  // Room for one announced body only: a second one finds no room while the first is held.
  o.extraToml = "[limits]\nBodyBytesHeld = 1000\n";
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();

  int fd = testsupport::connectTo("127.0.0.1", gw.port());
  ASSERT_GE(fd, 0);
  const std::string head =
      "POST /parvalink/blockchain/height HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 1000\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // The read limit is 300 ms; twenty times that is plenty for the gateway to give the body up.
  EXPECT_TRUE(closedByPeer(fd, 6s)) << "a client that never sends the body after 100 Continue keeps its connection";
  // Whatever happened to that connection, another body must find room in the budget now.
  testsupport::HttpReply r = gw.post("/parvalink/blockchain/height", std::string(500, ' '));
  EXPECT_EQ(r.body.find(R"({"errcode":5,)"), std::string::npos) << r.body;
  ::close(fd);
}

}  // namespace
