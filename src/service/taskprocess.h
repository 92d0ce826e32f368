// Task queues and workers: an authenticated request, its route and driver already resolved by the
// front end, becomes a task on one of CPUNUM queues; a reader per queue starts one worker per task
// (no pool, no limit); the worker runs the driver operation and signals the request's completion
// record, which the front end awaits with a time limit and renders into the reply. Queues hold
// CHANNUM tasks before a sender waits.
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
#include "mlog/mlog.h"
#include "net/client_connection.h"
#include "service/err.h"
#include "template/template.h"

namespace service {

inline constexpr size_t CHANNUM = 1024;
inline constexpr std::chrono::nanoseconds kDealRequestTimeout = std::chrono::seconds(200);

// What commonFunc leaves for the front end: Success with the reply bytes to send, or Timeout when
// the worker did not answer in time (the front end then sends its own reply for the code).
struct FuncResult {
  FrontCode code = FrontCode::Success;
  std::string body;
  bool nothingSent = false;  // the body is a failure that certainly paid nothing (Failure::nothingSent)
  bool mayHaveBeenSent = false;  // the body is a failure of a send whose outcome is unknown (Failure::mayHaveBeenSent)
  // The client went away while the request waited: there is nobody to answer, and the body is
  // empty. With nothingSent the request's driver never ran.
  bool clientGone = false;
};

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
  boost::asio::awaitable<FuncResult> commonFunc(const tmpl::Route& route, tmpl::Template* driver, common::json::Value js,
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
