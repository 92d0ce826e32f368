#include "tasks/taskprocess.h"

#include <atomic>
#include <cstdint>
#include <exception>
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

// The completion record of one request, shared by the front end and the worker.
struct taskHandler {
  // The worker's answer, which the front end renders. Read once the worker has answered.
  FuncResult outcome;
  // The worker's signal and the time limit's; neither ever waits, also when the front end has
  // stopped waiting.
  net::CompletionSignal<Completion> complete;
  // Cancels the worker once the time limit has answered the client. Used only on the worker's
  // executor (its slot is bound when the worker is spawned, it is emitted there); the record
  // outlives the worker, whose cancellation state lives in this signal's slot.
  asio::cancellation_signal giveUp;
  // Whether the worker has begun, or the task was dropped before it could: taken by one of the
  // two, so that a departed client's task either never runs or is known to be running.
  enum Phase { Queued, Running, Dropped };
  std::atomic<Phase> phase{Queued};
  bool take(Phase from, Phase to) { return phase.compare_exchange_strong(from, to); }
};

// Cancels the request's worker, on the worker's executor.
void giveUpWorker(std::shared_ptr<taskHandler> handler, const asio::any_io_executor& workerExecutor) {
  asio::dispatch(workerExecutor,
                 [handler = std::move(handler)] { handler->giveUp.emit(asio::cancellation_type::terminal); });
}

struct taskInfo {
  tmpl::Template* driver;  // nullptr: the worker answers NoDriver
  const tmpl::Route* route;
  std::shared_ptr<taskHandler> resp;
  common::json::Value jshandler;
};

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

using TaskChannel = net::TaskQueue<std::shared_ptr<taskInfo>>;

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

struct TaskQueues::Impl {
  mlog::Logger& log;
  int processNum = 0;
  // taskChan[t] is io thread t's set of processNum queues (one set when there is one executor).
  std::vector<std::vector<std::unique_ptr<TaskChannel>>> taskChan;
  // Workers running, per set (each set's workers run on its executor).
  BusyCount workers;

  Impl(mlog::Logger& l, size_t sets) : log(l), workers(sets) {}

  asio::awaitable<void> reader(size_t set, size_t index) {
    TaskChannel& queue = *taskChan[set][index];
    for (;;) {
      std::optional<std::shared_ptr<taskInfo>> task = co_await queue.receive();
      if (!task) co_return;  // the queue was closed: the service is going away
      // A reader never waits for its workers; they run where the queue runs. The completion
      // handler keeps the record, and with it the worker's cancellation state, until the worker
      // has ended.
      std::shared_ptr<taskHandler> record = (*task)->resp;
      asio::cancellation_slot slot = record->giveUp.slot();
      asio::co_spawn(queue.get_executor(), runWorker(std::move(*task), workers.hold(set)),
                     asio::bind_cancellation_slot(slot, [record = std::move(record)](const std::exception_ptr&) {}));
    }
  }

  // `running` counts the worker until its frame goes.
  asio::awaitable<void> runWorker(std::shared_ptr<taskInfo> task, [[maybe_unused]] BusyCount::Held running) {
    // Once given up, every await in the driver returns its error instead of throwing, so that the
    // driver ends along its own failure path (and the end of the worker itself cannot throw).
    co_await asio::this_coro::throw_if_cancelled(false);
    taskHandler& h = *task->resp;
    if (!h.take(taskHandler::Queued, taskHandler::Running)) {
      log.Warn("deal request dropped before it ran, its client has gone, no daemon call made:%v", task->route->path);
      co_return;
    }
    if (h.complete.signalled()) {
      log.Warn("deal request abandoned before it ran, no daemon call made:%v", task->route->path);
      co_return;
    }
    if (!task->driver) {
      h.outcome = FuncResult::refusal(FrontCode::NoDriver, true);
      log.Error("sendstr:%v", replyText(h.outcome));
      h.complete.signal(Completion::Answered);
      co_return;
    }
    log.Debug("urlpath:%v", task->route->path);
    std::optional<std::string> thrown;
    try {
      h.outcome.answer = co_await task->driver->serve(task->route->operation, task->jshandler);
    } catch (const std::exception& e) {
      // A driver must not throw; if one does, the client still gets an answer now rather than
      // after the time limit.
      thrown = e.what();
      h.outcome = FuncResult::refusal(FrontCode::Internal, true);
    }
    // An await that threw because the worker was given up is no driver fault: nobody waits for
    // the answer any more.
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (thrown && state.cancelled() == asio::cancellation_type::none) log.Error("worker exception:%v", *thrown);
    h.complete.signal(Completion::Answered);
  }

  // The queued task's wait for its worker, up to `wait`.
  asio::awaitable<FuncResult> answerOf(TaskChannel& queue, std::shared_ptr<taskInfo> task,
                                       std::chrono::nanoseconds wait, net::DepartureWatch* departure) {
    std::shared_ptr<taskHandler> handler = task->resp;
    const bool send = task->route->movesCoins;
    // A full queue makes the sender wait, without a time limit of its own.
    bool queued = co_await queue.send(std::move(task));
    if (!queued) co_return FuncResult::refusal(FrontCode::Timeout);

    // The time limit is a timer on this request's own executor, which runs one handler at a time
    // (the connection's io thread), so the coroutine may cancel it directly once the worker has
    // answered.
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, wait);
    timer->async_wait([handler, workerExecutor = queue.get_executor()](error_code ec) {
      if (!ec && handler->complete.signal(Completion::TimedOut)) giveUpWorker(handler, workerExecutor);
    });
    if (departure)
      departure->arm([handler, workerExecutor = queue.get_executor(), send] {
        if (handler->take(taskHandler::Queued, taskHandler::Dropped)) {
          handler->complete.signal(Completion::ClientGone);
          return;
        }
        if (send) return;  // under way: it runs to its end
        if (handler->complete.signal(Completion::ClientGone)) giveUpWorker(handler, workerExecutor);
      });
    Completion how = co_await handler->complete.wait(asio::use_awaitable);
    timer->cancel();
    if (how == Completion::TimedOut) {
      log.Error("deal request timeout");
      co_return FuncResult::refusal(FrontCode::Timeout);
    }
    if (how == Completion::ClientGone) {
      const bool neverRan = handler->phase.load() == taskHandler::Dropped;
      log.Warn("deal request given up, its client has gone:%v", neverRan ? "before it ran" : "while it ran");
      FuncResult gone;
      gone.clientGone = true;
      gone.neverRan = neverRan;
      co_return gone;
    }
    // The worker is done with the record.
    if (log.enabled(mlog::Level::Debug)) log.Debug("resp write:%v", maskMember(replyText(handler->outcome), "privkey"));
    co_return std::move(handler->outcome);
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
  auto task = std::make_shared<taskInfo>();
  task->driver = driver;
  task->route = &route;
  task->resp = std::make_shared<taskHandler>();
  task->jshandler = std::move(js);

  // A draw from 0 to 99, then its remainder by the number of queues.
  // The queue is drawn among the processNum queues of the thread the request arrived on, so its
  // reader, its worker and the daemon calls stay on that thread.
  auto& queues = impl_->taskChan[tlsIoThread % impl_->taskChan.size()];
  size_t index = static_cast<size_t>(drawPercent() % static_cast<uint64_t>(impl_->processNum));
  return impl_->answerOf(*queues[index], std::move(task), wait, departure);
}

}  // namespace service
