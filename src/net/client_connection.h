// One client connection of the listener: its socket, the one timer that limits how long a read or
// a stalled write may take, and its place among the connections of its io thread.
//
//   auto conn = ClientConnection::open(std::move(socket), connectionsOfThisThread, 120s);
//   conn->beginRead();     ... read a request ...     conn->finishIo();
//   ... answer it, calling conn->writeProgressed() whenever a write has to wait ...
//   // leaving scope, normally or by an exception, closes the socket and stops the timer
//
// Socket and timer live and die together in this object, and the timer's handler holds only a
// weak reference to it, so the timer can never act on a socket that is gone, however the
// connection's coroutine ends. One timer serves the whole connection and is not re-armed per
// request: beginning and ending a read or write only moves a deadline, and the timer, when it
// fires, either acts or waits on for the deadline then in force. Everything here runs on the
// socket's executor, which must run one handler at a time (an io_context of one thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace net {

class ClientConnection;

// The open client connections of one io thread, in the order they last began waiting for a
// request, so that at the connection cap the longest-idle one can be found and closed first.
// Connections join, leave and move on their own thread; the cap looks from any thread.
class ThreadConnections {
 public:
  struct Idle {
    std::weak_ptr<ClientConnection> connection;
    std::chrono::steady_clock::time_point since;
  };
  // The connection of this thread that has waited longest for its next request, if any waits.
  std::optional<Idle> longestIdle() const;
  // Marks `idle` to be closed if it still waits for a request and nobody else chose it first;
  // then its closeChosen() (on its own executor) closes it.
  bool choose(const Idle& idle);
  // Marks every connection of this thread that waits for a request, as choose() does, and returns
  // them; each is then closed by its closeChosen() on its own executor. For the orderly stop.
  std::vector<std::weak_ptr<ClientConnection>> chooseAllIdle();
  size_t size() const;

 private:
  friend class ClientConnection;
  mutable std::mutex mutex_;
  std::list<ClientConnection*> members_;  // front: the one that became idle longest ago
};

class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes the socket (already accepted, on its connection's executor) and starts its timer; the
  // connection counts as idle until beginRead() sees the first request's header.
  static std::shared_ptr<ClientConnection> open(boost::asio::ip::tcp::socket socket, ThreadConnections& set,
                                                Clock::duration limit);
  ~ClientConnection();  // shuts down the sending side and closes the socket
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // Waiting for the next request: from now on the connection may be closed at the cap, and the
  // request (header and body) must arrive within the limit.
  void beginRead();
  // As beginRead, within `limit` instead of the connection's own (a TLS handshake's, which is
  // shorter): the timer is brought forward when it would fire later.
  void beginRead(Clock::duration limit);
  // The read under way must end within `limit` from now, if that is sooner than its deadline (a
  // header that has begun to arrive); its place among the idle connections stays.
  void limitRead(Clock::duration limit);
  // The header has arrived: the connection is busy until the next beginRead().
  // False when the cap (or the stop) chose the connection to close meanwhile: the request must
  // not be served.
  [[nodiscard]] bool headerArrived();
  // A write had to wait for room: the client must take some of the reply within the limit.
  void writeProgressed() { deadline_ = Clock::now() + limit_; }
  // Nothing is being read or written (a worker is answering, or the write is done).
  void finishIo() { deadline_ = Clock::time_point::max(); }

  // Ends the connection's pending and later operations at once, once ThreadConnections::choose
  // chose it; on the connection's own executor.
  void closeChosen();

  // Why a wait ended early, for whoever reports it: the limit passed (the timer cancelled the
  // socket), or the cap or the stop chose the connection.
  bool timedOut() const { return timedOut_; }
  bool chosen() const;

 private:
  friend class ThreadConnections;
  ClientConnection(boost::asio::ip::tcp::socket socket, ThreadConnections& set, Clock::duration limit);
  void arm(Clock::time_point when);
  void fired();

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  const Clock::duration limit_;
  Clock::time_point deadline_ = Clock::time_point::max();
  ThreadConnections& set_;
  std::list<ClientConnection*>::iterator place_;
  bool listed_ = false;  // place_ is valid
  bool idle_ = true;     // guarded by set_.mutex_
  bool chosen_ = false;  // to be closed for the cap; guarded by set_.mutex_
  bool timedOut_ = false;
  Clock::time_point idleSince_ = Clock::now();
};

// Watches a connection whose request is being answered for its client going away, so that work
// nobody waits for any more can be given up.
//
//   DepartureWatch departure(conn->socket());
//   departure.arm([] { ... the client has gone ... });   // at most once, on the socket's executor
//   ... the answer comes ...
//   // leaving scope stops the watch, before the reply is written or the next request read
//
// Gone means the client closed or reset its connection: end of stream or an error, also with
// bytes still unread behind it. A client that shuts down only its sending side after the request
// looks the same and counts as gone (HTTP gives no way to tell the two apart without writing).
// Bytes alone (a pipelined next request, a TLS record) are no sign: the watch looks again a
// bounded number of times and then stops, leaving the client to be answered (so a TLS client's
// close is seen when its end of stream follows its close_notify closely). Costs nothing until
// armed; armed, one readiness wait on the socket (an epoll_ctl), which has no other operation
// pending while its request is answered, and one poll() when it wakes.
class DepartureWatch {
 public:
  explicit DepartureWatch(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}
  ~DepartureWatch();
  DepartureWatch(const DepartureWatch&) = delete;
  DepartureWatch& operator=(const DepartureWatch&) = delete;

  // Starts watching; `gone` is called at most once, in place when the client is gone already.
  void arm(std::move_only_function<void()> gone);

  struct State;  // shared with the readiness wait, which may end after the watch

 private:
  boost::asio::ip::tcp::socket& socket_;
  std::shared_ptr<State> state_;
};

}  // namespace net
