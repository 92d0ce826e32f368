// Blocking work on a thread of its own, so that no io thread waits for it: a coroutine hands its
// job over and is resumed on its own executor once the job is done, while its io thread serves
// every other connection meanwhile.
//
// The jobs that are waiting when the thread comes free run together as one group, in the order
// they were handed over. That lets a group share its one costly step: the Bitcoin address index
// (bitcoin/address_index.h) derives the next indexes of every waiting request in turn and writes
// only the last one, with one synced write for all of them, as LevelDB's own write path groups
// concurrent writers into one log write. One synced write costs milliseconds on most disks; one
// per request would cap the rate at a few hundred, one per group does not.
//
// Threading: hand jobs over from any thread. The group function runs on the thread only, one
// group at a time, so what it touches needs no lock against itself.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/resume.h"

namespace net {

template <class Job, class Outcome>
class GroupingThread {
 public:
  // Runs one group on the thread: `jobs` in the order handed over, and it returns one outcome per
  // job, in the same order. It must not throw.
  using RunGroup = std::function<std::vector<Outcome>(std::vector<Job>& jobs)>;

  explicit GroupingThread(RunGroup run) : run_(std::move(run)), thread_([this] { serve(); }) {}

  // Runs the jobs already handed over, then ends the thread. Their waiters are resumed through
  // their executors, which must still be there.
  ~GroupingThread() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  GroupingThread(const GroupingThread&) = delete;
  GroupingThread& operator=(const GroupingThread&) = delete;

  // Completes with the job's outcome, on the caller's executor (posted there from the thread).
  // The wait counts as work of that executor, so its event loop keeps running until it is done.
  template <class CompletionToken = const boost::asio::use_awaitable_t<>&>
  auto run(Job job, CompletionToken&& token = boost::asio::use_awaitable) {
    return boost::asio::async_initiate<CompletionToken, void(Outcome)>(
        [this](auto handler, Job job) {
          auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                          boost::asio::execution::outstanding_work.tracked);
          auto resume = resumeOnItsExecutor<Outcome>(std::move(handler));
          {
            std::lock_guard lock(mutex_);
            waiting_.push_back({std::move(job), [resume = std::move(resume), work = std::move(work)](
                                                    Outcome outcome) mutable { resume(std::move(outcome)); }});
          }
          wake_.notify_one();
        },
        token, std::move(job));
  }

 private:
  struct Waiting {
    Job job;
    std::move_only_function<void(Outcome)> resume;
  };

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
      if (waiting_.empty()) return;  // ending, and nothing left to run
      std::vector<Waiting> group;
      group.swap(waiting_);
      lock.unlock();
      std::vector<Job> jobs;
      jobs.reserve(group.size());
      for (Waiting& w : group) jobs.push_back(std::move(w.job));
      std::vector<Outcome> outcomes = run_(jobs);
      for (size_t i = 0; i < group.size(); ++i) group[i].resume(std::move(outcomes[i]));
      group.clear();  // releases the waiters' hold on their event loops before the next wait
      lock.lock();
    }
  }

  RunGroup run_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Waiting> waiting_;  // handed over, not yet taken into a group
  bool ending_ = false;
  std::thread thread_;  // last: it starts once everything it reads is there
};

}  // namespace net
