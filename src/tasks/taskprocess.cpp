#include "tasks/taskprocess.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "frontend/err.h"
#include "lifecycle/busy_count.h"
#include "net/completion_signal.h"
#include "net/log_on_exception.h"
#include "net/task_queue.h"
#include "signing/signature.h"

namespace service {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// How a request's wait ended.
enum class Completion { Answered, TimedOut, ClientGone };

struct Worker;

// One request's task and its completion record, shared by the front end, the worker that runs it
// and the handlers of the front end's waits (the time limit, the departure watch). One allocation
// for all of it: the handlers hold only this record.
struct Task {
  tmpl::Template* driver = nullptr;  // nullptr: the worker answers NoDriver
  const tmpl::Route* route = nullptr;
  common::json::Value request;
  // The queue's executor, where the worker runs and where it is given up.
  asio::any_io_executor workerExecutor;
  // The worker's answer, which the front end renders. Read once the worker has answered.
  FuncResult outcome;
  // The worker's signal and the time limit's; neither ever waits, also when the front end has
  // stopped waiting.
  net::CompletionSignal<Completion> complete;
  // Whether the worker has begun, or the task was dropped before it could: taken by one of the
  // two, so that a departed client's task either never runs or is known to be running.
  enum Phase { Queued, Running, Dropped };
  std::atomic<Phase> phase{Queued};
  // The worker while it runs the task's driver; read and written on the worker's executor only.
  Worker* runner = nullptr;

  bool take(Phase from, Phase to) { return phase.compare_exchange_strong(from, to); }
};

// A worker: a coroutine that runs one task at a time and, between tasks, waits among its thread's
// idle workers, so that a task costs no coroutine of its own. Its cancellation slot is bound to
// `giveUp` for its whole life; each task begins with a fresh cancellation state, so that giving
// up one task never reaches the next.
struct Worker {
  asio::cancellation_signal giveUp;
  // Set while idle: resumes the worker with its next task, or with none to make it end.
  std::move_only_function<void(std::shared_ptr<Task>)> resume;
};

// Idle workers a thread keeps at most; one that finds this many idle when its task is done ends.
// Enough for the tasks one io thread runs at once under heavy load, few enough that a burst of
// held requests does not leave thousands of idle workers behind.
constexpr size_t kIdleWorkers = 64;

// The idle workers of one io thread's queues, the last to become idle first (its frames are the
// likeliest to be in the cache).
struct IdleWorkers {
  std::mutex mutex;
  std::vector<Worker*> idle;
  bool closed = false;
};

// Cancels the task's driver if it is running, on the worker's executor.
void giveUpWorker(std::shared_ptr<Task> task) {
  const asio::any_io_executor& executor = task->workerExecutor;
  asio::dispatch(executor, [task = std::move(task)] {
    if (task->runner) task->runner->giveUp.emit(asio::cancellation_type::terminal);
  });
}

// The process-wide pseudo-random draw of a queue, uniform over 0..99. Never seeded, so the
// sequence of choices is the same after every start; lock-free (a counter through the splitmix64
// mixer) because every request draws, from every thread.
uint64_t drawPercent() {
  static std::atomic<uint64_t> counter{0};
  uint64_t z = counter.fetch_add(0x9E3779B97F4A7C15u, std::memory_order_relaxed) + 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  return z % 100;
}

using TaskChannel = net::TaskQueue<std::shared_ptr<Task>>;

}  // namespace

int FuncResult::errcode() const {
  if (code != FrontCode::Success) return static_cast<int>(code);
  return answer ? 0 : answer.error().number;
}

bool FuncResult::nothingSent() const {
  if (clientGone) return neverRan;
  return code == FrontCode::Success && !answer && answer.error().nothingSent;
}

bool FuncResult::mayHaveBeenSent() const {
  return !clientGone && code == FrontCode::Success && !answer && answer.error().mayHaveBeenSent;
}

std::string replyText(const FuncResult& result) {
  if (result.clientGone) return {};
  if (result.code != FrontCode::Success) return frontErrorReply(result.code);
  return result.answer ? *result.answer : tmpl::render(result.answer.error());
}

std::string replyText(FuncResult&& result) {
  if (!result.clientGone && result.code == FrontCode::Success && result.answer) return std::move(*result.answer);
  return replyText(result);
}

// The io thread this code runs on, as numbered by TaskQueues::bindThread (0 when unnumbered).
thread_local size_t tlsIoThread = 0;

struct TaskQueues::Impl : std::enable_shared_from_this<TaskQueues::Impl> {
  mlog::Logger& log;
  int processNum = 0;
  // taskChan[t] is io thread t's set of processNum queues (one set when there is one executor).
  std::vector<std::vector<std::unique_ptr<TaskChannel>>> taskChan;
  // idleWorkers[t]: the workers of set t's queues that wait for a task (they run on its executor).
  std::vector<IdleWorkers> idleWorkers;
  // Tasks being run, per set.
  BusyCount workers;

  Impl(mlog::Logger& l, size_t sets) : log(l), idleWorkers(sets), workers(sets) {}

  asio::awaitable<void> reader(size_t set, size_t index) {
    TaskChannel& queue = *taskChan[set][index];
    for (;;) {
      std::optional<std::shared_ptr<Task>> task = queue.tryReceive();
      if (!task) task = co_await queue.nextItem();
      if (!task) co_return;  // the queue was closed: the service is going away
      // A reader never waits for its workers; they run where the queue runs.
      startWorker(set, queue.get_executor(), std::move(*task));
    }
  }

  // Hands `task` to an idle worker of the set, resumed here and now, or to a new one.
  void startWorker(size_t set, const asio::any_io_executor& executor, std::shared_ptr<Task> task) {
    Worker* idle = nullptr;
    {
      IdleWorkers& pool = idleWorkers[set];
      std::lock_guard lock(pool.mutex);
      if (!pool.idle.empty()) {
        idle = pool.idle.back();
        pool.idle.pop_back();
      }
    }
    if (idle) {
      auto resume = std::move(idle->resume);
      resume(std::move(task));
      return;
    }
    // The completion handler owns the worker, and with it the worker's cancellation state, until
    // the worker has ended.
    auto worker = std::make_unique<Worker>();
    Worker& w = *worker;
    asio::co_spawn(
        executor,
        [impl = shared_from_this(), set, &w, task = std::move(task)]() mutable {
          return impl->work(set, w, std::move(task));
        },
        asio::bind_cancellation_slot(w.giveUp.slot(), [worker = std::move(worker)](const std::exception_ptr&) {}));
  }

  // The next task for the idle worker `w`, or nullptr when it is to end: the service is going
  // away, or its thread has idle workers enough.
  asio::awaitable<std::shared_ptr<Task>> nextTask(size_t set, Worker& w) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::shared_ptr<Task>)>(
        [this, set, &w](auto handler) {
          IdleWorkers& pool = idleWorkers[set];
          std::unique_lock lock(pool.mutex);
          if (!pool.closed && pool.idle.size() < kIdleWorkers) {
            w.resume = net::resumeOnItsExecutor<std::shared_ptr<Task>>(std::move(handler));
            pool.idle.push_back(&w);
            return;
          }
          lock.unlock();
          net::completeLater(std::move(handler), std::shared_ptr<Task>());
        },
        asio::use_awaitable);
  }

  // A worker's life: `task`, then each task it is handed while idle.
  asio::awaitable<void> work(size_t set, Worker& self, std::shared_ptr<Task> task) {
    // Once given up, every await in the driver returns its error instead of throwing, so that the
    // driver ends along its own failure path (and the worker itself cannot throw).
    co_await asio::this_coro::throw_if_cancelled(false);
    while (task) {
      co_await asio::this_coro::reset_cancellation_state();
      {
        [[maybe_unused]] BusyCount::Held running = workers.hold(set);
        Task& t = *task;
        if (!t.take(Task::Queued, Task::Running)) {
          log.Warn("deal request dropped before it ran, its client has gone, no daemon call made:%v", t.route->path);
        } else if (t.complete.signalled()) {
          log.Warn("deal request abandoned before it ran, no daemon call made:%v", t.route->path);
        } else if (!t.driver) {
          t.outcome = FuncResult::refusal(FrontCode::NoDriver, true);
          log.Error("sendstr:%v", replyText(t.outcome));
          t.complete.signal(Completion::Answered);
        } else {
          log.Debug("urlpath:%v", t.route->path);
          std::optional<std::string> thrown;
          t.runner = &self;
          try {
            t.outcome.answer = co_await t.driver->serve(t.route->operation, t.request);
          } catch (const std::exception& e) {
            // A driver must not throw; if one does, the client still gets an answer now rather
            // than after the time limit.
            thrown = e.what();
            t.outcome = FuncResult::refusal(FrontCode::Internal, true);
          }
          t.runner = nullptr;
          // An await that threw because the worker was given up is no driver fault: nobody waits
          // for the answer any more.
          asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
          if (thrown && state.cancelled() == asio::cancellation_type::none) log.Error("worker exception:%v", *thrown);
          t.complete.signal(Completion::Answered);
        }
      }
      task.reset();
      task = co_await nextTask(set, self);
    }
  }

  // Ends the idle workers, and makes busy ones end once their task is done.
  void closeWorkers() {
    for (IdleWorkers& pool : idleWorkers) {
      std::vector<Worker*> idle;
      {
        std::lock_guard lock(pool.mutex);
        pool.closed = true;
        idle.swap(pool.idle);
      }
      for (Worker* w : idle) {
        auto resume = std::move(w->resume);
        resume(nullptr);
      }
    }
  }

  // The queued task's wait for its worker, up to `wait`.
  asio::awaitable<FuncResult> answerOf(size_t set, TaskChannel& queue, std::shared_ptr<Task> task,
                                       std::chrono::nanoseconds wait, net::DepartureWatch* departure) {
    std::shared_ptr<Task> record = task;
    const asio::any_io_executor& workerExecutor = queue.get_executor();
    // On the queue's own thread with its reader waiting, the task goes to a worker as the reader
    // would pass it on, without waking the reader. A full queue makes the sender wait, without a
    // time limit of its own.
    const bool onQueueThread = (co_await asio::this_coro::executor) == workerExecutor;
    if (!onQueueThread || !queue.startIfReaderWaits(
                              task, [&](std::shared_ptr<Task> t) { startWorker(set, workerExecutor, std::move(t)); })) {
      std::optional<bool> queued = queue.trySend(task);
      if (!queued) queued = co_await queue.send(std::move(task));
      if (!*queued) co_return FuncResult::refusal(FrontCode::Timeout);
    }

    // The time limit is a timer on this request's own executor, which runs one handler at a time
    // (the connection's io thread), so the coroutine may cancel it directly once the worker has
    // answered; its handler holds the record, not the timer.
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    timer.async_wait([record](error_code ec) {
      if (!ec && record->complete.signal(Completion::TimedOut)) giveUpWorker(record);
    });
    if (departure)
      departure->arm([record] {
        if (record->take(Task::Queued, Task::Dropped)) {
          record->complete.signal(Completion::ClientGone);
          return;
        }
        if (record->route->movesCoins) return;  // under way: it runs to its end
        if (record->complete.signal(Completion::ClientGone)) giveUpWorker(record);
      });
    Completion how = co_await record->complete.wait(asio::use_awaitable);
    timer.cancel();
    if (how == Completion::TimedOut) {
      log.Error("deal request timeout");
      co_return FuncResult::refusal(FrontCode::Timeout);
    }
    if (how == Completion::ClientGone) {
      const bool neverRan = record->phase.load() == Task::Dropped;
      log.Warn("deal request given up, its client has gone:%v", neverRan ? "before it ran" : "while it ran");
      FuncResult gone;
      gone.clientGone = true;
      gone.neverRan = neverRan;
      co_return gone;
    }
    // The worker is done with the record.
    if (log.enabled(mlog::Level::Debug)) log.Debug("resp write:%v", maskMember(replyText(record->outcome), "privkey"));
    co_return std::move(record->outcome);
  }
};

TaskQueues::TaskQueues(std::vector<asio::any_io_executor> executors, int processNum, mlog::Logger& log)
    : impl_(std::make_shared<Impl>(log, executors.size())) {
  log.Debug("ininit taskChan");
  impl_->processNum = processNum;
  for (const auto& executor : executors) {
    auto& set = impl_->taskChan.emplace_back();
    for (int i = 0; i < processNum; ++i) set.push_back(std::make_unique<TaskChannel>(executor, CHANNUM));
  }
}

void TaskQueues::bindThread(size_t ioThread) { tlsIoThread = ioThread; }

TaskQueues::~TaskQueues() {
  for (auto& set : impl_->taskChan)
    for (auto& queue : set) queue->close();
  impl_->closeWorkers();
}

size_t TaskQueues::workersRunning() const { return impl_->workers.total(); }

void TaskQueues::dataProcesser() {
  for (size_t t = 0; t < impl_->taskChan.size(); ++t)
    for (size_t i = 0; i < impl_->taskChan[t].size(); ++i)
      asio::co_spawn(
          impl_->taskChan[t][i]->get_executor(), [impl = impl_, t, i]() { return impl->reader(t, i); },
          net::logOnException("task queue reader"));
}

// Not a coroutine: the task is made and its queue drawn now, and only the wait for the worker,
// whose frame holds the task's record but not the request, is one.
asio::awaitable<FuncResult> TaskQueues::commonFunc(const tmpl::Route& route, tmpl::Template* driver,
                                                   common::json::Value js, std::chrono::nanoseconds wait,
                                                   net::DepartureWatch* departure) {
  // A draw from 0 to 99, then its remainder by the number of queues.
  // The queue is drawn among the processNum queues of the thread the request arrived on, so its
  // reader, its worker and the daemon calls stay on that thread.
  const size_t set = tlsIoThread % impl_->taskChan.size();
  size_t index = static_cast<size_t>(drawPercent() % static_cast<uint64_t>(impl_->processNum));
  TaskChannel& queue = *impl_->taskChan[set][index];

  auto task = std::make_shared<Task>();
  task->driver = driver;
  task->route = &route;
  task->request = std::move(js);
  task->workerExecutor = queue.get_executor();
  return impl_->answerOf(set, queue, std::move(task), wait, departure);
}

}  // namespace service
