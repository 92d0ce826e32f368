#include "net/grouping_thread.h"

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Doubler = net::GroupingThread<int, int>;

// Each job's outcome is twice the job; every group is recorded as it runs.
struct Recorder {
  std::mutex m;
  std::vector<std::vector<int>> groups;
  std::vector<int> outcomesOf(std::vector<int>& jobs) {
    {
      std::lock_guard g(m);
      groups.push_back(jobs);
    }
    std::vector<int> out;
    for (int j : jobs) out.push_back(2 * j);
    return out;
  }
};

TEST(GroupingThread, EveryWaiterGetsItsOwnOutcomeOnItsOwnThreadInTheOrderHandedOver) {
  Recorder rec;
  Doubler thread([&](std::vector<int>& jobs) { return rec.outcomesOf(jobs); });
  constexpr int kLoops = 4, kWaiters = 50;
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<std::thread> runners;
  std::mutex m;
  std::map<int, int> outcomes;      // job -> outcome
  std::map<int, bool> onItsThread;  // job -> resumed on the thread that runs its event loop
  for (int l = 0; l < kLoops; ++l) {
    loops.push_back(std::make_unique<asio::io_context>());
    for (int w = 0; w < kWaiters; ++w) {
      const int job = l * 1000 + w;
      asio::co_spawn(
          *loops.back(),
          [&, job]() -> asio::awaitable<void> {
            const auto before = std::this_thread::get_id();
            int outcome = co_await thread.run(job);
            std::lock_guard g(m);
            outcomes[job] = outcome;
            onItsThread[job] = std::this_thread::get_id() == before;
          },
          asio::detached);
    }
  }
  // run() returns only when every waiter is resumed: a wait on the thread counts as the loop's work.
  for (auto& io : loops) runners.emplace_back([&io] { io->run(); });
  for (auto& t : runners) t.join();

  ASSERT_EQ(outcomes.size(), size_t{kLoops * kWaiters});
  for (auto [job, outcome] : outcomes) {
    EXPECT_EQ(outcome, 2 * job) << job;
    EXPECT_TRUE(onItsThread[job]) << job;
  }
  // Each loop's jobs reached the thread in the order its coroutines handed them over.
  std::map<int, int> lastSeen;
  for (const auto& group : rec.groups)
    for (int job : group) {
      const int loop = job / 1000;
      if (lastSeen.contains(loop)) {
        EXPECT_LT(lastSeen[loop], job);
      }
      lastSeen[loop] = job;
    }
}

TEST(GroupingThread, WhileAGroupRunsItsIoThreadServesOthersAndTheJobsMeanwhileFormOneGroup) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  Recorder rec;
  Doubler thread([&, first = true](std::vector<int>& jobs) mutable {
    if (std::exchange(first, false)) {
      entered.set_value();
      released.wait();  // held: a slow disk
    }
    return rec.outcomesOf(jobs);
  });
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });

  std::vector<int> got;  // on the io thread only
  auto await = [&](int job) {
    asio::co_spawn(
        io, [&, job]() -> asio::awaitable<void> { got.push_back(co_await thread.run(job)); }, asio::detached);
  };
  asio::post(io, [&] { await(1); });
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);

  // The io thread is free: it runs other work and hands more jobs over while the first is held.
  std::promise<size_t> served;
  asio::post(io, [&] {
    for (int job = 2; job <= 11; ++job) await(job);
    // After the coroutines above have started and handed their jobs over.
    asio::post(io, [&] { served.set_value(got.size()); });
  });
  auto servedFuture = served.get_future();
  ASSERT_EQ(servedFuture.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(servedFuture.get(), 0u) << "nothing is answered while the group is held";

  release.set_value();
  guard.reset();
  runner.join();  // returns once every waiter is resumed
  EXPECT_EQ(got, (std::vector<int>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}));
  ASSERT_EQ(rec.groups.size(), 2u);
  EXPECT_EQ(rec.groups[0], std::vector<int>{1});
  EXPECT_EQ(rec.groups[1], (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(GroupingThread, EndingRunsTheJobsAlreadyHandedOver) {
  Recorder rec;
  asio::io_context io;
  std::vector<int> got;
  {
    Doubler thread([&](std::vector<int>& jobs) { return rec.outcomesOf(jobs); });
    for (int job = 1; job <= 3; ++job)
      asio::co_spawn(
          io, [&, job]() -> asio::awaitable<void> { got.push_back(co_await thread.run(job)); }, asio::detached);
    io.poll();  // the jobs are handed over; the thread ends below
  }
  io.restart();
  io.run();
  EXPECT_EQ(got, (std::vector<int>{2, 4, 6}));
}

}  // namespace
