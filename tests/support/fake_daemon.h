// A scriptable stand-in for a coin daemon's JSON-RPC endpoint, for tests and demos.
//
//   testsupport::FakeDaemon daemon;                       // listening on 127.0.0.1:<daemon.port()>
//   daemon.on("getblockcount", Answer::result("42"));
//   daemon.on("getnewaddress", Answer::error(-12, "Keypool ran out"));
//   daemon.on("getblock", R"(["b1"])", Answer::error(-5, "Block not found"));  // only for these params
//   daemon.onCall("getwalletinfo", 3, Answer::result("{}"));                   // only its third call
//   ... point a client at 127.0.0.1:daemon.port() ...
//   daemon.requestsFor("getblockcount")[0].params == "null"
//
// A test whose daemon should answer differently part-way through says which call or which
// parameters get which answer before the client starts, rather than swapping an answer from
// another thread while the client runs, which would race the client.
//
// The server runs on a thread and io_context of its own, started by the constructor and stopped by
// the destructor (pending connections, held ones included, are dropped). Every member function may
// be called from any thread while clients are connected.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace testsupport {

// How the fake answers one RPC method.
struct Answer {
  int status = 200;
  std::string body;
  std::chrono::microseconds delay{0};  // wait this long before answering (or closing)
  bool closeWithoutAnswer = false;     // read the request, then close the connection
  bool hold = false;                   // read the request, never answer, keep the connection open
  // With hold or closeWithoutAnswer: first send the status line, the headers (Content-Length of
  // the whole body) and this many bytes of the body.
  size_t sentBeforeHold = 0;
  bool chunked = false;  // send the body with chunked encoding, no Content-Length
  std::string contentType = "application/json";

  // 200 {"result":<json>,"error":null,"id":null}; `json` is inserted as given.
  static Answer result(const std::string& json);
  // 500 {"result":null,"error":{"code":<code>,"message":"<message>"},"id":null}.
  static Answer error(int64_t code, const std::string& message);
  // `status` with an empty body.
  static Answer empty(int status);
  static Answer raw(int status, std::string body);
  // A daemon's refusal when its work queue is full: `status` (500, or 503 as Bitcoin Core 29
  // sends) with the plain-text body "Work queue depth exceeded".
  static Answer workQueueFull(int status = 500);
  // Reads the request and closes the connection without a reply.
  static Answer hangUp();
  // Sends `status`, the headers for all of `body` and its first `sent` bytes, then closes the
  // connection: a reply cut short.
  static Answer cutAfter(int status, std::string body, size_t sent);
  // Reads the request and never replies; the connection stays open until the fake stops.
  static Answer holdForever();
  // Sends `status`, the headers for all of `body` and its first `sent` bytes, then holds the
  // connection like holdForever: a reply whose reading never ends.
  static Answer stallAfter(int status, std::string body, size_t sent);

  Answer after(std::chrono::microseconds d) const {
    Answer a = *this;
    a.delay = d;
    return a;
  }
  Answer inChunks() const {
    Answer a = *this;
    a.chunked = true;
    return a;
  }
};

// One request as the fake received it.
struct Request {
  std::string method;         // "method" of the body; empty when the body is not a JSON object
  std::string params;         // "params" re-written as compact JSON ("null" when null or absent)
  std::string authorization;  // the Authorization header's value, as sent
  std::string body;           // the raw body
  std::string target;         // the request target, e.g. "/"
  std::string httpMethod;     // e.g. "POST"
};

class FakeDaemon {
 public:
  // Listens on 127.0.0.1:`port` (0: a port chosen by the kernel). If binding fails, port() is 0
  // and bindError() tells why.
  explicit FakeDaemon(uint16_t port = 0);
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  uint16_t port() const { return port_; }
  const std::string& bindError() const { return bindError_; }

  // Sets the answer for `method`, replacing an earlier one. Methods without an answer get the
  // daemon's own reply for them: status 404, error -32601 "Method not found".
  void on(const std::string& method, Answer answer);
  // Sets the answer for `method` called with exactly `params` (compact JSON, as Request::params
  // shows it, e.g. R"(["b1"])"); it wins over the method's answer from on(method, answer).
  void on(const std::string& method, const std::string& params, Answer answer);
  // Sets the answer for the `n`th call of `method` (from 1, counted since the fake started; clear()
  // does not reset the count); it wins over the answers by parameters and by method.
  void onCall(const std::string& method, size_t n, Answer answer);
  // Forgets every answer set with on() and onCall().
  void clearAnswers();

  // Requests received so far, in arrival order, and those of one method.
  std::vector<Request> requests() const;
  std::vector<Request> requestsFor(const std::string& method) const;
  // Forgets the recorded requests; the answers stay.
  void clear();
  // Waits until at least `n` requests have arrived; false on timeout.
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  // Connections held (holdForever, stallAfter) that the client has closed so far, and a wait
  // until at least `n` have been; false on timeout.
  size_t heldClosed() const;
  bool waitForHeldClosed(size_t n, std::chrono::milliseconds timeout) const;

  // The most requests the fake was answering at once (from a request read to its answer written
  // or its connection dropped), since it started.
  size_t mostAtOnce() const;
  // Connections accepted since the fake started.
  size_t accepted() const;
  // Closes every connection that waits for its next request, as a daemon does with connections
  // idle for longer than its timeout; returns once they are closed.
  void closeIdleConnections();
  // Drops every connection and listens again on the same port, as a restarted daemon; returns
  // once it listens. The answers and the recorded requests stay.
  void restart();

  // Works as a daemon's HTTP server does: at most `threads` requests worked on at once (each for
  // its answer's delay), up to `depth` more waiting in order, and a request that finds them all
  // taken answered at once with Answer::workQueueFull(). 0 threads (the start): every request
  // worked on at once.
  void setWorkQueue(size_t threads, size_t depth);
  // Every answer's delay multiplied by `factor` from now on (1: as set), as a daemon slowed by a
  // rescan or a block being loaded.
  void setSlowdown(double factor);
  // Requests refused by the work queue so far.
  size_t refusedByQueue() const;

  struct State;  // shared with the server's coroutines

 private:
  std::shared_ptr<State> state_;
  boost::asio::io_context ioc_;
  std::thread thread_;
  uint16_t port_ = 0;
  std::string bindError_;
};

// Runs `task` to completion on a private io_context on the calling thread and returns its value:
// lets a synchronous test drive the asynchronous clients.
template <class T>
T runAwait(boost::asio::awaitable<T> task) {
  boost::asio::io_context ioc;
  auto done = boost::asio::co_spawn(ioc, std::move(task), boost::asio::use_future);
  ioc.run();
  return done.get();
}

}  // namespace testsupport
