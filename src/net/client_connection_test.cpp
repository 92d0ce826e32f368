#include "net/client_connection.h"

#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "net/client_connections_fixture.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using net::ClientConnection;
using net::ThreadConnections;
using namespace std::chrono_literals;

// A loopback pair whose gateway end is a ClientConnection; the client end never sends.
struct Pair {
  asio::io_context io;
  ThreadConnections set;
  tcp::socket client{io};
  std::shared_ptr<ClientConnection> conn;
  std::optional<boost::system::error_code> outcome;  // how the pending read ended, once it has
  char byte = 0;

  explicit Pair(std::chrono::milliseconds limit) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client.connect(acceptor.local_endpoint());
    tcp::socket server(io);
    acceptor.accept(server);
    conn = ClientConnection::open(std::move(server), set, limit);
  }
  void startRead() {
    outcome.reset();
    conn->socket().async_read_some(asio::buffer(&byte, 1), [this](boost::system::error_code ec, size_t) {
      outcome = ec;
      io.stop();
    });
  }
  void runFor(std::chrono::milliseconds within) {
    io.restart();
    io.run_for(within);
  }
  bool cancelledSoon() {
    runFor(3s);
    return outcome == asio::error::operation_aborted;
  }
};

TEST(ClientConnection, AReadThatOutlastsTheLimitIsCancelled) {
  Pair p(150ms);
  p.conn->beginRead();
  p.startRead();
  EXPECT_TRUE(p.cancelledSoon());
}

TEST(ClientConnection, OnlyTimeSpentReadingOrStalledWritingCounts) {
  Pair p(300ms);
  // Waiting for a worker (nothing read or written) for longer than the limit is not a slow read.
  p.conn->finishIo();
  p.startRead();
  p.runFor(700ms);
  EXPECT_FALSE(p.outcome.has_value());
  // A write that waits for room starts the limit as a read does.
  p.conn->writeProgressed();
  auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(p.cancelledSoon());
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 300ms);
}

// A read given less time than the connection's own limit (a TLS handshake's, a header that has
// begun) ends at that time: the timer armed for the longer limit is brought forward.
TEST(ClientConnection, AShorterLimitBringsTheTimerForwardAndSaysSo) {
  struct Case {
    const char* name;
    void (*shorten)(ClientConnection&);
  } cases[] = {
      {"beginRead with a limit", [](ClientConnection& c) { c.beginRead(100ms); }},
      {"limitRead after beginRead",
       [](ClientConnection& c) {
         c.beginRead();
         c.limitRead(100ms);
       }},
  };
  for (const Case& c : cases) {
    Pair p(60s);
    EXPECT_FALSE(p.conn->timedOut());
    c.shorten(*p.conn);
    p.startRead();
    EXPECT_TRUE(p.cancelledSoon()) << c.name;
    EXPECT_TRUE(p.conn->timedOut()) << c.name;
  }
  // A later limit never postpones the deadline in force.
  Pair p(150ms);
  p.conn->beginRead();
  p.conn->limitRead(60s);
  p.startRead();
  EXPECT_TRUE(p.cancelledSoon());
}

TEST(ClientConnection, ATimerLeftBehindByADestroyedConnectionDoesNothing) {
  // The connection goes away (as when its coroutine ends by an exception) while its timer is
  // armed to fire; the run afterwards must find nothing to touch (the sanitizer build checks).
  Pair p(50ms);
  p.conn->beginRead();
  p.conn.reset();
  EXPECT_EQ(p.set.size(), 0u);
  p.runFor(300ms);
}

struct ThreeConnections : net::ClientConnectionsFixture {
  ThreeConnections() : ClientConnectionsFixture(3) {}
};

TEST(ClientConnection, TheLongestIdleConnectionIsClosedFirstAndBusyOnesNever) {
  ThreeConnections three;
  ThreadConnections& set = three.set;
  std::vector<std::shared_ptr<ClientConnection>>& conns = three.conns;
  // Idle order: 1 (longest), then 0; 2 is busy with a request.
  conns[1]->beginRead();
  conns[0]->beginRead();
  conns[2]->beginRead();
  EXPECT_TRUE(conns[2]->headerArrived());
  auto readEnds = [&](size_t i) { return three.readEnds(i); };
  auto closeLongestIdle = [&] {
    auto idle = set.longestIdle();
    if (!idle) return false;
    if (!set.choose(*idle)) return false;
    idle->connection.lock()->closeChosen();
    return true;
  };
  // Two threads at the cap may pick the same connection; only one of them gets it.
  auto first = set.longestIdle();
  ASSERT_TRUE(first && set.choose(*first));
  EXPECT_FALSE(set.choose(*first));
  // A request whose header arrives before the close lands is not served.
  EXPECT_FALSE(first->connection.lock()->headerArrived());
  first->connection.lock()->closeChosen();
  EXPECT_TRUE(readEnds(1));
  ASSERT_TRUE(closeLongestIdle());
  EXPECT_TRUE(readEnds(0));
  EXPECT_FALSE(closeLongestIdle());  // only the busy one is left
}

// The cap's order is when a connection began to wait, whatever limit its wait has: a TLS
// handshake's shorter one, or a header's that has begun, does not make it look idle for longer.
TEST(ClientConnection, AShorterLimitKeepsTheIdleOrder) {
  ThreeConnections three;
  std::vector<std::shared_ptr<ClientConnection>>& conns = three.conns;
  conns[0]->beginRead();
  conns[1]->beginRead(1s);  // began later, with a shorter limit
  conns[0]->limitRead(1s);
  auto oldest = three.set.longestIdle();
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->connection.lock(), conns[2]) << "never read yet: idle since it opened";
  ASSERT_TRUE(three.set.choose(*oldest));
  auto first = three.set.longestIdle();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->connection.lock(), conns[0]);
  ASSERT_TRUE(three.set.choose(*first));
  // The cap compares these moments across io threads, each set's own order aside.
  auto second = three.set.longestIdle();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->connection.lock(), conns[1]);
  EXPECT_GT(second->since, first->since);
}

TEST(ClientConnection, AllIdleConnectionsAreChosenAtOnceAndBusyOnesNever) {
  ThreeConnections three;
  asio::io_context& io = three.io;
  ThreadConnections& set = three.set;
  std::vector<std::shared_ptr<ClientConnection>>& conns = three.conns;
  // 0 has never had a request (idle from the start), 1 waits for its next one, 2 is busy.
  conns[1]->beginRead();
  conns[2]->beginRead();
  EXPECT_TRUE(conns[2]->headerArrived());
  std::vector<std::optional<boost::system::error_code>> outcomes(conns.size());
  char bytes[3];
  for (size_t i = 0; i < conns.size(); ++i)
    conns[i]->socket().async_read_some(asio::buffer(&bytes[i], 1),
                                       [&outcomes, i](boost::system::error_code ec, size_t) { outcomes[i] = ec; });
  auto chosen = set.chooseAllIdle();
  ASSERT_EQ(chosen.size(), 2u);
  for (auto& weak : chosen) weak.lock()->closeChosen();
  io.run_for(200ms);
  EXPECT_TRUE(outcomes[0].has_value());
  EXPECT_TRUE(outcomes[1].has_value());
  EXPECT_FALSE(outcomes[2].has_value()) << "a busy connection is left to finish its request";
  EXPECT_TRUE(set.chooseAllIdle().empty()) << "nobody is chosen twice";
  EXPECT_FALSE(set.longestIdle().has_value());
}

}  // namespace
