// Task queues and workers: an authenticated request, its route and driver already resolved by the
// front end, becomes a task on one of CPUNUM queues; a reader per queue hands each task to an idle
// worker of its thread, or to a new one when none is idle (no limit on the tasks running at once);
// the worker runs the driver operation and signals the request's completion record, which the front
// end awaits with a time limit and renders into the reply. Queues hold CHANNUM tasks before a sender
// waits.
//
// When the time limit comes first, nobody waits for the worker any more: it is cancelled, so that
// its daemon call in flight closes its connection and its later calls are not made (the RPC
// client writes a trace line for each abandoned call), and a task still queued is dropped without
// running its driver.
//
// So it is when the request's client goes away while it waits (net::DepartureWatch): a task still
// queued never runs its driver, a running worker is cancelled as at the time limit (a call waiting
// for a pool turn leaves the pool's waiting line, one in flight closes its connection), but a send
// whose worker has begun is left to run to its end, so that its outcome is known and recorded.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/json.h"
#include "frontend/err.h"
#include "mlog/mlog.h"
#include "net/client_connection.h"
#include "template/template.h"

namespace service {

inline constexpr size_t CHANNUM = 1024;
inline constexpr std::chrono::nanoseconds kDealRequestTimeout = std::chrono::seconds(200);

// A request's outcome as a value, from the worker (or the send guard) to the front end, which
// renders it into the client's reply once (replyText). The guard, the metrics and the log lines
// read it here, never the rendered reply.
struct FuncResult {
  // Not Success: the front end's own reply for the code (the worker's answer, if any, is not sent).
  FrontCode code = FrontCode::Success;
  // With Success: the operation's reply document, or its failure with this coin's number for it.
  tmpl::Reply answer = std::string();
  // The code is the worker's own answer (no driver for the coin type, a driver that threw), logged
  // where it was made.
  bool answeredByWorker = false;
  // The client went away while the request waited: there is nobody to answer.
  bool clientGone = false;
  bool neverRan = false;  // with clientGone: the request's driver never ran

  // The front end's code `c`, as the worker or the guard answers it.
  static FuncResult refusal(FrontCode c, bool byWorker = false) {
    FuncResult r;
    r.code = c;
    r.answeredByWorker = byWorker;
    return r;
  }
  // The operation's document, or its failure.
  static FuncResult answered(tmpl::Reply reply) {
    FuncResult r;
    r.answer = std::move(reply);
    return r;
  }

  // The client's "errcode": the code, else the failure's number, else 0.
  int errcode() const;
  // The send paid: the operation answered with its document.
  bool paid() const { return !clientGone && code == FrontCode::Success && answer.has_value(); }
  // The send certainly paid nothing: its driver never ran, or failed saying so.
  bool nothingSent() const;
  // The send reached the daemon and no answer told what it did.
  bool mayHaveBeenSent() const;
};

// The client's reply for `result`: the front end's error reply for a code, the operation's
// document, or its failure rendered; empty when the client has gone.
std::string replyText(const FuncResult& result);
// The same, taking the document rather than copying it (a listing's reply can be megabytes).
std::string replyText(FuncResult&& result);

class TaskQueues {
 public:
  // The queues' set-up (the service's initChanHandler step, a constructor so that no set of queues
  // is ever seen half made): for each executor (one per io thread) a set of `processNum` queues of CHANNUM
  // places, whose readers (started by dataProcesser) and workers run on that executor; a request
  // is queued in the set of the thread it arrived on (see bindThread), so it never changes thread.
  // `log` must outlive this.
  TaskQueues(std::vector<boost::asio::any_io_executor> executors, int processNum, mlog::Logger& log);
  TaskQueues(boost::asio::any_io_executor executor, int processNum, mlog::Logger& log)
      : TaskQueues(std::vector<boost::asio::any_io_executor>{std::move(executor)}, processNum, log) {}
  ~TaskQueues();

  // Numbers the calling io thread: requests arriving on it use set `ioThread`. Each io thread
  // calls it once before running; unnumbered threads use set 0.
  static void bindThread(size_t ioThread);

  // Starts one reader per queue; call once.
  void dataProcesser();

  // Queues the request for `route`'s operation of `driver` on a pseudo-randomly chosen queue of
  // its thread's set (an unseeded process-wide draw from 0 to 99, modulo processNum) and waits
  // for its completion up to `wait`. A null `driver` ("cointype" names none) is queued all the
  // same; its worker answers NoDriver. Its executor must run one handler at a time (an io_context
  // of one thread, or a strand): the time limit's timer shares it. At the time limit the worker
  // is cancelled on its queue's executor (in place when that is this thread, as in the service).
  // With `departure`, the request is given up when its client goes away (see above), and then
  // answered clientGone.
  boost::asio::awaitable<FuncResult> commonFunc(const tmpl::Route& route, tmpl::Template* driver,
                                                common::json::Value js,
                                                std::chrono::nanoseconds wait = kDealRequestTimeout,
                                                net::DepartureWatch* departure = nullptr);

  // Workers running now, also those whose request has been answered already (given up at the
  // time limit, they are still ending). The orderly stop waits for them without cancelling any:
  // a send under way is never cut off while its daemon is answering.
  size_t workersRunning() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace service
