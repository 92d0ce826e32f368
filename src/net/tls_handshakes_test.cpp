#include "net/tls_handshakes.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "net/client_connections_fixture.h"

namespace {

using net::TlsHandshakes;
using namespace std::chrono_literals;

using Connections = net::ClientConnectionsFixture;

TEST(TlsHandshakeCap, AtTheCapTheLongestWaitingIsClosedEvenIfItFinishesFirst) {
  Connections c(3);
  TlsHandshakes handshakes(2);
  auto first = std::make_unique<TlsHandshakes::Entry>(handshakes, c.conns[0]);
  TlsHandshakes::Entry second(handshakes, c.conns[1]);
  EXPECT_EQ(handshakes.size(), 2u);
  TlsHandshakes::Entry third(handshakes, c.conns[2]);
  EXPECT_EQ(handshakes.size(), 2u);
  // The first was chosen before its handshake could end: it must close however it ended.
  EXPECT_TRUE(first->finish());
  EXPECT_TRUE(c.readEnds(0));
  EXPECT_FALSE(c.readEnds(1));
  EXPECT_FALSE(second.finish());
  EXPECT_EQ(handshakes.size(), 1u);
  first.reset();  // finishing twice changes nothing
  EXPECT_EQ(handshakes.size(), 1u);
  // A connection gone before the close lands is no fault.
  TlsHandshakes::Entry fourth(handshakes, c.conns[1]);
  TlsHandshakes::Entry fifth(handshakes, c.conns[0]);  // at the cap: the third is chosen
  c.conns[2].reset();
  c.io.restart();
  c.io.run_for(100ms);
  EXPECT_TRUE(third.finish());
}

TEST(TlsHandshakeCap, TheEndOfABurstIsReportedOnce) {
  Connections c(TlsHandshakes::kBurst + 1);
  int bursts = 0;
  TlsHandshakes handshakes(1000, [&bursts] { ++bursts; });
  std::vector<std::unique_ptr<TlsHandshakes::Entry>> entries;
  // Fewer than a burst come and go: nothing to report.
  auto begin = [&](size_t count) {
    for (size_t i = 0; i < count; ++i)
      entries.push_back(std::make_unique<TlsHandshakes::Entry>(handshakes, c.conns[i]));
  };
  begin(TlsHandshakes::kBurst - 1);
  entries.clear();
  EXPECT_EQ(bursts, 0);
  begin(TlsHandshakes::kBurst);
  // Reported when it has died down to a quarter, once.
  while (entries.size() > TlsHandshakes::kBurst / 4 + 1) entries.pop_back();
  EXPECT_EQ(bursts, 0);
  entries.pop_back();
  EXPECT_EQ(bursts, 1);
  entries.clear();
  EXPECT_EQ(bursts, 1);
}

}  // namespace
