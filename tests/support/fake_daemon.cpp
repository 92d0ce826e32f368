/*
 * Answers JSON-RPC requests over HTTP from scripted tables kept in one State object, which the
 * public member functions share with the coroutines on the server thread. acceptLoop starts a
 * session for each connection; serve then reads a request, records it and picks its answer in one
 * locked step, takes it through the simulated work queue and the delay, and writes, holds or
 * closes. The mutex guards the script, the log and the counters. Connections, listeners and queue
 * places belong to the server thread, so other threads reach them through onServerThread, or, in
 * the destructor, after that thread has been joined.
 */
#include "support/fake_daemon.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/json.h"

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {
// Awaited operations return their error code in a tuple instead of throwing, so a lost connection
// or a cancelled timer is an ordinary branch in the coroutines.
constexpr auto kAsValue = asio::as_tuple(asio::use_awaitable);

std::string quoted(const std::string& s) {
  std::string out;
  common::json::appendQuoted(out, s);
  return out;
}
}  // namespace

// The id is null whatever id the request carried, so a client that matches replies by id finds no
// match here.
Answer Answer::result(const std::string& json) {
  return raw(200, R"({"result":)" + json + R"(,"error":null,"id":null})");
}

Answer Answer::error(int64_t code, const std::string& message) {
  return raw(500, R"({"result":null,"error":{"code":)" + std::to_string(code) + R"(,"message":)" + quoted(message) +
                      R"(},"id":null})");
}

Answer Answer::empty(int status) { return raw(status, ""); }

// Leaves the other fields at their defaults, so a body that is not JSON still goes out as
// application/json unless the caller changes contentType, as workQueueFull does.
Answer Answer::raw(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

Answer Answer::workQueueFull(int status) {
  Answer a = raw(status, "Work queue depth exceeded");
  a.contentType = "text/plain";
  return a;
}

Answer Answer::hangUp() {
  Answer a;
  a.closeWithoutAnswer = true;
  return a;
}

// With a body of 100 bytes and `sent` 10, the client is told Content-Length 100 and gets 10 bytes
// before the close. With `sent` 0 nothing is written, not even the status line, which makes it the
// same as hangUp().
Answer Answer::cutAfter(int status, std::string body, size_t sent) {
  Answer a = raw(status, std::move(body));
  a.closeWithoutAnswer = true;
  a.sentBeforeHold = sent;
  return a;
}

Answer Answer::holdForever() {
  Answer a;
  a.hold = true;
  return a;
}

Answer Answer::stallAfter(int status, std::string body, size_t sent) {
  Answer a = raw(status, std::move(body));
  a.hold = true;
  a.sentBeforeHold = sent;
  return a;
}

// The coroutines hold this through a shared_ptr of their own, so their frames can still reach it
// while they are being destroyed.
struct FakeDaemon::State {
  mutable std::mutex mu;
  // Signalled for two events, a request logged and a held connection ended, hence notify_all: each
  // waiter tests its own count again.
  mutable std::condition_variable arrived;
  std::map<std::string, Answer> answers;                           // by method
  std::map<std::pair<std::string, std::string>, Answer> byParams;  // by method and params
  std::map<std::pair<std::string, size_t>, Answer> byCall;         // by method and call number
  std::map<std::string, size_t> calls;                             // calls so far, by method
  std::vector<Request> log;
  size_t heldClosed = 0;
  size_t answering = 0, mostAtOnce = 0, accepted = 0;
  // The work queue (setWorkQueue) and the slowdown, set under the mutex.
  size_t threads = 0, depth = 0, refusedByQueue = 0;
  double slowdown = 1.0;
  // Touched only on the fake's own thread: requests being worked on, and those waiting for a
  // thread, each a timer cancelled when its turn comes.
  size_t working = 0;
  // The timers live in the frames of suspended serve() coroutines. An entry is removed when its
  // timer is cancelled, before that coroutine resumes and its timer goes away.
  std::deque<asio::steady_timer*> waiting;
  // Touched only on the fake's own thread: every open connection, with whether it waits for its
  // next request, and the listener.
  std::map<std::shared_ptr<tcp::socket>, bool> open;
  // Kept behind a pointer because acceptLoop holds a reference to the acceptor itself: moving the
  // pointer into `retired` leaves the object where it was.
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::unique_ptr<tcp::acceptor>> retired;  // closed by restart(), kept until the end

  // Undoes the increment made in record(); serve() calls it through a guard, so the two stay
  // paired on early returns too.
  void answered() {
    std::lock_guard lock(mu);
    --answering;
  }

  void countHeldClosed() {
    std::lock_guard lock(mu);
    ++heldClosed;
    arrived.notify_all();
  }

  // The most particular answer set for this request: by call number, by params, by method.
  Answer answerFor(const Request& r) {
    // Called with the mutex held. The count moves for every request before any lookup, so an
    // answer set for call 3 is found even when calls 1 and 2 were answered from another table.
    size_t n = ++calls[r.method];
    if (auto c = byCall.find({r.method, n}); c != byCall.end()) return c->second;
    if (auto p = byParams.find({r.method, r.params}); p != byParams.end()) return p->second;
    if (auto m = answers.find(r.method); m != answers.end()) return m->second;
    Answer a = Answer::error(-32601, "Method not found");
    a.status = 404;  // what the daemons send for an unknown method
    return a;
  }

  // Choosing, logging and counting happen under one lock, so a test woken by `arrived` finds the
  // request in the log with its answer already fixed; a script changed after that affects later
  // requests only.
  Answer record(Request r) {
    std::lock_guard lock(mu);
    Answer a = answerFor(r);
    log.push_back(std::move(r));
    mostAtOnce = std::max(mostAtOnce, ++answering);
    arrived.notify_all();
    return a;
  }
};

namespace {

// Parameters are written again in compact form, so [ "b1" ] from a client matches an answer set
// for ["b1"]. Object members keep their order, so the same members in another order are a
// different key. A body that is not a JSON object keeps an empty method.
Request describe(const http::request<http::string_body>& req) {
  Request r;
  r.body = req.body();
  r.target = std::string(req.target());
  r.httpMethod = std::string(req.method_string());
  r.authorization = std::string(req[http::field::authorization]);
  r.params = "null";
  if (auto doc = common::json::parse(r.body); doc && doc->isObject()) {
    if (const auto* m = doc->find("method"); m && m->isString()) r.method = m->text();
    if (const auto* p = doc->find("params"))
      r.params = common::json::write(*p, common::json::KeyOrder::AsGiven).value_or("null");
  }
  return r;
}

// `socket` is the object `self` points to: the reference serves for reading and writing, the
// pointer is the key into State::open.
asio::awaitable<void> serve(tcp::socket& socket, const std::shared_ptr<tcp::socket>& self,
                            const std::shared_ptr<FakeDaemon::State>& state);

// The entry in `open` must exist before serve() runs, which treats a missing entry as a dropped
// connection. The final erase does nothing when restart() or closeIdleConnections() has removed it
// already.
asio::awaitable<void> session(tcp::socket accepted, std::shared_ptr<FakeDaemon::State> state) {
  auto socket = std::make_shared<tcp::socket>(std::move(accepted));
  state->open[socket] = true;
  co_await serve(*socket, socket, state);
  state->open.erase(socket);
}

asio::awaitable<void> serve(tcp::socket& socket, const std::shared_ptr<tcp::socket>& self,
                            const std::shared_ptr<FakeDaemon::State>& state) {
  // Outlives the single request because one read may also bring in the start of the next one. The
  // parser is made anew each time, since it takes one message.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);  // a daemon takes raw transactions of megabytes
    // Idle means that no bytes of a next request are left over from the last read; with some
    // buffered, closeIdleConnections() must leave the connection alone.
    state->open[self] = buffer.size() == 0;
    auto [rerr, rn] = co_await http::async_read(socket, buffer, parser, kAsValue);
    // The entry may have been removed during the wait. Checked before the assignment below, which
    // would put the entry back.
    if (!state->open.contains(self)) co_return;
    state->open[self] = false;
    if (rerr) co_return;
    http::request<http::string_body> req = parser.release();
    Answer a = state->record(describe(req));
    // Destroyed after `working`, which is declared later, so the simulated thread is given up
    // before the request stops counting as being answered.
    struct Answered {
      FakeDaemon::State& s;
      ~Answered() { s.answered(); }
    } answered{*state};
    // A daemon's work queue: a thread, a place in the queue, or a refusal.
    size_t threads, depth;
    double slowdown;
    {
      // Copied out so that the lock is gone before the next co_await; a mutex held across a
      // suspension would block the other coroutines on this same thread.
      std::lock_guard lock(state->mu);
      threads = state->threads;
      depth = state->depth;
      slowdown = state->slowdown;
    }
    // One simulated thread, given up on leaving the loop body. With 1 thread and depth 1, A works,
    // B waits and C is refused. When A ends, B is woken and `working` stays at 1, since the thread
    // changes hands; when B ends with nobody waiting it drops to 0.
    struct Working {
      FakeDaemon::State& s;
      bool held = false;
      ~Working() {
        if (!held) return;
        if (s.waiting.empty()) {
          --s.working;
          return;
        }
        s.waiting.front()->cancel();  // the thread passes to the longest waiter
        s.waiting.pop_front();
      }
    } working{*state};
    if (threads > 0) {
      if (state->working < threads) {
        ++state->working;
        working.held = true;
      } else if (state->waiting.size() < depth) {
        // Set to the latest possible time, so it does not run out by itself: being cancelled is
        // the signal that a thread has been handed over.
        asio::steady_timer turn(socket.get_executor(), asio::steady_timer::time_point::max());
        state->waiting.push_back(&turn);
        co_await turn.async_wait(kAsValue);
        // Must come before the check for a dropped connection: the thread already belongs to this
        // request, and returning without it marked as held would lose it for good.
        working.held = true;                         // handed over by the request that ended
        if (!state->open.contains(self)) co_return;  // dropped meanwhile (a restart)
      } else {
        {
          std::lock_guard lock(state->mu);
          ++state->refusedByQueue;
        }
        // Replaces the scripted answer together with its delay and hold, so the refusal goes out
        // at once. The request stays in the log and counts as a call.
        a = Answer::workQueueFull();
      }
    }
    if (a.delay.count() > 0) {
      // The delay is spent holding the simulated thread, which is what makes later requests queue.
      // A delay of 200 ms with a slowdown of 2.5 lasts 500 ms.
      asio::steady_timer timer(socket.get_executor(),
                               std::chrono::duration_cast<std::chrono::microseconds>(a.delay * slowdown));
      co_await timer.async_wait(kAsValue);
    }
    // The head is put together by hand because it announces the length of the whole body while
    // only a part of it follows.
    if ((a.hold || a.closeWithoutAnswer) && a.sentBeforeHold > 0) {
      std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " +
                         std::string(http::obsolete_reason(static_cast<http::status>(a.status))) +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(a.body.size()) +
                         "\r\n\r\n" + a.body.substr(0, a.sentBeforeHold);
      co_await asio::async_write(socket, asio::buffer(head), kAsValue);
    }
    if (a.hold) {
      // Keep the connection until the client gives up or the fake stops (a stopped fake never
      // comes back here).
      char byte;
      // A held request also keeps its simulated thread until this read ends.
      co_await socket.async_read_some(asio::buffer(&byte, 1), kAsValue);
      state->countHeldClosed();
      co_return;
    }
    // No explicit close is needed: once session() returns, the last references to the socket are
    // gone and its destructor closes it.
    if (a.closeWithoutAnswer) co_return;
    http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
    res.set(http::field::content_type, a.contentType);
    res.keep_alive(req.keep_alive());
    res.body() = a.body;
    // prepare_payload() sets Content-Length from the body, a header that must not appear beside
    // chunked encoding.
    if (a.chunked)
      res.chunked(true);
    else
      res.prepare_payload();
    auto [werr, wn] = co_await http::async_write(socket, res, kAsValue);
    if (werr || !res.keep_alive()) co_return;
  }
}

// An accept error ends the loop, which is how closing the acceptor stops it. The acceptor is taken
// by reference and has to outlive the loop.
asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, std::shared_ptr<FakeDaemon::State> state) {
  for (;;) {
    auto [err, socket] = co_await acceptor.async_accept(kAsValue);
    if (err) co_return;
    {
      std::lock_guard lock(state->mu);
      ++state->accepted;
    }
    asio::co_spawn(acceptor.get_executor(), session(std::move(socket), state), asio::detached);
  }
}

// Listens on 127.0.0.1:`port`; the error when it cannot.
boost::system::error_code listen(asio::io_context& ioc, const std::shared_ptr<FakeDaemon::State>& state,
                                 uint16_t port) {
  // Stored in the state only after every step has succeeded, so a failure leaves the state's
  // acceptor as it was and starts no loop.
  auto acceptor = std::make_unique<tcp::acceptor>(ioc);
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor->open(ep.protocol(), ec);
  // Has to be set before bind: restart() binds the port again while connections of the old
  // listener are still open.
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(ep, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec;
  state->acceptor = std::move(acceptor);
  asio::co_spawn(ioc, acceptLoop(*state->acceptor, state), asio::detached);
  return ec;
}

// Runs `work` on the fake's thread and waits for it.
template <class Work>
void onServerThread(asio::io_context& ioc, Work work) {
  // Capturing by reference works because the caller stays here until the work is done. Called on
  // the server thread itself, it would wait for ever.
  std::promise<void> done;
  asio::post(ioc, [&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace

// Binds before the thread starts, so port_ and bindError_ are set without a race. For port 0 the
// number is read back from the bound socket.
FakeDaemon::FakeDaemon(uint16_t port) : state_(std::make_shared<State>()) {
  if (boost::system::error_code ec = listen(ioc_, state_, port))
    bindError_ = ec.message();
  else
    port_ = state_->acceptor->local_endpoint().port();
  thread_ = std::thread([this] { ioc_.run(); });
}

size_t FakeDaemon::mostAtOnce() const {
  std::lock_guard lock(state_->mu);
  return state_->mostAtOnce;
}

void FakeDaemon::setWorkQueue(size_t threads, size_t depth) {
  std::lock_guard lock(state_->mu);
  state_->threads = threads;
  state_->depth = depth;
}

void FakeDaemon::setSlowdown(double factor) {
  std::lock_guard lock(state_->mu);
  state_->slowdown = factor;
}

size_t FakeDaemon::refusedByQueue() const {
  std::lock_guard lock(state_->mu);
  return state_->refusedByQueue;
}

size_t FakeDaemon::accepted() const {
  std::lock_guard lock(state_->mu);
  return state_->accepted;
}

// Closing makes the pending read end with an error, and the missing entry tells serve() to leave.
// Connections in the middle of a request are passed over.
void FakeDaemon::closeIdleConnections() {
  onServerThread(ioc_, [this] {
    for (auto it = state_->open.begin(); it != state_->open.end();) {
      if (!it->second) {
        ++it;
        continue;
      }
      boost::system::error_code ignored;
      it->first->close(ignored);
      it = state_->open.erase(it);
    }
  });
}

void FakeDaemon::restart() {
  onServerThread(ioc_, [this] {
    boost::system::error_code ignored;
    state_->acceptor->close(ignored);
    // The old listener's accept loop ends on its next resumption; it refers to the old acceptor,
    // which is kept until the fake stops.
    state_->retired.push_back(std::move(state_->acceptor));
    // Listening again before the open connections close: a client that sees its connection end
    // and connects at once finds the restarted daemon, not a moment with nobody listening.
    if (boost::system::error_code ec = listen(ioc_, state_, port_)) bindError_ = ec.message();
    // Busy connections are closed as well. A request waiting for a simulated thread keeps its
    // place in the queue and finds out that it was dropped when its turn comes.
    for (auto& [socket, idle] : state_->open) socket->close(ignored);
    state_->open.clear();
  });
}

// After stop() and join() no coroutine runs any more, so the containers can be emptied without a
// lock. Suspended frames are destroyed with ioc_, which is declared after state_ and so goes
// first.
FakeDaemon::~FakeDaemon() {
  ioc_.stop();
  thread_.join();
  // While the io_context still exists: the sockets and listeners the state holds belong to it.
  state_->open.clear();
  state_->acceptor.reset();
  state_->retired.clear();
}

void FakeDaemon::on(const std::string& method, Answer answer) {
  std::lock_guard lock(state_->mu);
  state_->answers[method] = std::move(answer);
}

void FakeDaemon::on(const std::string& method, const std::string& params, Answer answer) {
  std::lock_guard lock(state_->mu);
  state_->byParams[{method, params}] = std::move(answer);
}

void FakeDaemon::onCall(const std::string& method, size_t n, Answer answer) {
  std::lock_guard lock(state_->mu);
  state_->byCall[{method, n}] = std::move(answer);
}

// The call counts stay, so a number given to onCall() afterwards still counts from the fake's
// start.
void FakeDaemon::clearAnswers() {
  std::lock_guard lock(state_->mu);
  state_->answers.clear();
  state_->byParams.clear();
  state_->byCall.clear();
}

std::vector<Request> FakeDaemon::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

std::vector<Request> FakeDaemon::requestsFor(const std::string& method) const {
  std::lock_guard lock(state_->mu);
  std::vector<Request> out;
  for (const Request& r : state_->log)
    if (r.method == method) out.push_back(r);
  return out;
}

// waitForRequests() looks at the size of the log, so after this it counts from zero again.
void FakeDaemon::clear() {
  std::lock_guard lock(state_->mu);
  state_->log.clear();
}

bool FakeDaemon::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->arrived.wait_for(lock, timeout, [&] { return state_->log.size() >= n; });
}

size_t FakeDaemon::heldClosed() const {
  std::lock_guard lock(state_->mu);
  return state_->heldClosed;
}

bool FakeDaemon::waitForHeldClosed(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->arrived.wait_for(lock, timeout, [&] { return state_->heldClosed >= n; });
}

}  // namespace testsupport
