#include "net/task_queue.h"

#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;
using Queue = net::TaskQueue<int>;

// Runs what is ready; coroutines left waiting on the queue keep their work, so run() would wait.
void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

// Sends `items` in order, writing "sent N" as each send returns, and "refused N" when it fails.
asio::awaitable<void> sendAll(Queue& q, std::vector<int> items, std::vector<std::string>& events) {
  for (int i : items) {
    bool queued = co_await q.send(i);
    events.push_back((queued ? "sent " : "refused ") + std::to_string(i));
  }
}

// Receives `count` items, writing "got N" for each and "closed" when the queue ends.
asio::awaitable<void> receiveSome(Queue& q, int count, std::vector<std::string>& events) {
  for (int n = 0; n < count; ++n) {
    std::optional<int> item = co_await q.receive();
    if (!item) {
      events.push_back("closed");
      co_return;
    }
    events.push_back("got " + std::to_string(*item));
  }
}

TEST(TaskQueue, ItemsArriveInOrderAndAFullQueueHoldsItsSender) {
  asio::io_context io;
  Queue q(io.get_executor(), 2);
  std::vector<std::string> events;
  asio::co_spawn(io, sendAll(q, {1, 2, 3, 4}, events), asio::detached);
  settle(io);
  // Two fit; the third waits for room.
  EXPECT_EQ(events, (std::vector<std::string>{"sent 1", "sent 2"}));
  asio::co_spawn(io, receiveSome(q, 4, events), asio::detached);
  settle(io);
  // Each read makes room for the waiting sender, which goes on at once.
  EXPECT_EQ(events,
            (std::vector<std::string>{"sent 1", "sent 2", "sent 3", "got 1", "sent 4", "got 2", "got 3", "got 4"}));
}

TEST(TaskQueue, AWaitingReaderIsHandedTheItemAtOnce) {
  asio::io_context io;
  Queue q(io.get_executor(), 1);
  std::vector<std::string> events;
  asio::co_spawn(io, receiveSome(q, 2, events), asio::detached);
  settle(io);
  asio::co_spawn(io, sendAll(q, {7, 8}, events), asio::detached);
  settle(io);
  // The reader runs as the item is sent, before the sender goes on.
  EXPECT_EQ(events, (std::vector<std::string>{"got 7", "sent 7", "got 8", "sent 8"}));
}

// A sender may start an item in the reader's place only when the reader would have taken it at
// once: the reader waits and nothing is queued before it.
TEST(TaskQueue, AnItemIsStartedInTheReadersPlaceOnlyWhileTheReaderWaitsOnAnEmptyQueue) {
  asio::io_context io;
  std::vector<std::string> events;
  auto startNow = [&](Queue& q, int item) {
    bool started = q.startIfReaderWaits(item, [&](int i) { events.push_back("started " + std::to_string(i)); });
    if (!started) events.push_back("not started " + std::to_string(item));
  };

  Queue waiting(io.get_executor(), 2);
  asio::co_spawn(io, receiveSome(waiting, 1, events), asio::detached);
  settle(io);
  startNow(waiting, 5);
  // The reader still waits, for the next item sent.
  asio::co_spawn(io, sendAll(waiting, {6}, events), asio::detached);
  settle(io);

  Queue queued(io.get_executor(), 2);  // an item ahead, no reader
  asio::co_spawn(io, sendAll(queued, {7}, events), asio::detached);
  settle(io);
  startNow(queued, 8);

  Queue closed(io.get_executor(), 2);
  asio::co_spawn(io, receiveSome(closed, 1, events), asio::detached);
  settle(io);
  closed.close();
  settle(io);
  startNow(closed, 9);

  EXPECT_EQ(events, (std::vector<std::string>{"started 5", "got 6", "sent 6", "sent 7", "not started 8", "closed",
                                              "not started 9"}));
}

TEST(TaskQueue, ClosingEndsTheReaderAndRefusesSenders) {
  asio::io_context io;
  Queue q(io.get_executor(), 1);
  std::vector<std::string> events;
  asio::co_spawn(io, sendAll(q, {1, 2}, events), asio::detached);
  settle(io);
  q.close();
  settle(io);
  asio::co_spawn(io, receiveSome(q, 2, events), asio::detached);
  asio::co_spawn(io, sendAll(q, {3}, events), asio::detached);
  settle(io);
  // The queued item is still read; the waiting sender and later ones are refused.
  EXPECT_EQ(events, (std::vector<std::string>{"sent 1", "refused 2", "got 1", "closed", "refused 3"}));
}

}  // namespace
