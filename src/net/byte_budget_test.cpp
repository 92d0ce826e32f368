#include "net/byte_budget.h"

#include <chrono>
#include <functional>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

namespace net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(ByteBudget, LeasesTakeRoomUpToTheCapacityAndGiveItBack) {
  ByteBudget budget(100);
  {
    ByteBudget::Lease a(budget);
    EXPECT_TRUE(a.tryGrow(60));
    EXPECT_TRUE(a.tryGrow(20));  // a lease grows in steps
    ByteBudget::Lease b(budget);
    EXPECT_FALSE(b.tryGrow(21));  // nothing is taken when it does not fit
    EXPECT_TRUE(b.couldGrow(21));
    EXPECT_TRUE(b.tryGrow(20));
    EXPECT_EQ(budget.held(), 100u);
    EXPECT_FALSE(b.tryGrow(1));
    EXPECT_FALSE(b.couldGrow(81));  // more than the whole budget beside its own 20

    ByteBudget::Lease moved = std::move(a);
    EXPECT_EQ(a.bytes(), 0u);
    EXPECT_EQ(moved.bytes(), 80u);
    EXPECT_EQ(moved.reset(), 80u);
    EXPECT_EQ(budget.held(), 20u);
    EXPECT_TRUE(b.tryGrow(80));
  }
  EXPECT_EQ(budget.held(), 0u);  // destroyed leases give everything back

  ByteBudget::Lease none;  // not bound to a budget: never grows
  EXPECT_FALSE(none.tryGrow(1));
  EXPECT_FALSE(none.couldGrow(0));
}

// Runs growWhenRoom for `want` on an io_context while `holder` holds room; `whileWaiting` runs on
// the same io_context once the wait has begun.
std::optional<bool> grow(ByteBudget& budget, uint64_t want, RoomWait wait, std::function<void()> whileWaiting) {
  asio::io_context ioc;
  std::optional<bool> got;
  ByteBudget::Lease lease(budget);
  asio::co_spawn(
      ioc, [&]() -> asio::awaitable<void> { got = co_await growWhenRoom(lease, want, wait); }, asio::detached);
  asio::post(ioc, whileWaiting);
  ioc.run();
  return got;
}

TEST(ByteBudget, AWaitForRoomEndsWhenRoomIsGivenBackOrFailsWithoutIt) {
  ByteBudget budget(100);
  ByteBudget::Lease holder(budget);
  ASSERT_TRUE(holder.tryGrow(90));
  // Given back while the other waits (a patience far beyond what the test takes).
  EXPECT_EQ(grow(budget, 50, {.patience = 60s, .retry = 1ms}, [&] { holder.reset(); }), true);
  EXPECT_EQ(budget.held(), 0u);

  ASSERT_TRUE(holder.tryGrow(90));
  EXPECT_EQ(grow(budget, 50, {.patience = 20ms, .retry = 1ms}, [] {}), false);  // no room came
  EXPECT_EQ(grow(budget, 101, {.patience = 60s, .retry = 1ms}, [] {}), false);  // never fits: no wait
  EXPECT_EQ(grow(budget, 10, {.patience = 60s, .retry = 1ms}, [] {}), true);    // fits at once
  EXPECT_EQ(budget.held(), 90u);
}

}  // namespace
}  // namespace net
