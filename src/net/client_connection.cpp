#include "net/client_connection.h"

#include <poll.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

namespace net {

namespace {

enum class Peer { There, Gone, SentBytes };

// What the client's side of the connection shows now, without waiting or reading: a close or
// reset (POLLRDHUP comes with the end of stream even when bytes are unread before it), bytes, or
// nothing yet.
Peer peerNow(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return Peer::There;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return Peer::Gone;
  if (p.revents & POLLIN) return Peer::SentBytes;
  return Peer::There;
}

// Readiness waits after bytes that were no sign of going, before the watch stops. Unread bytes
// keep the socket readable, so these come one after another: they give an end of stream right
// behind the bytes (a TLS close_notify and its FIN) a moment to arrive, and no more.
constexpr int kWaitsAfterBytes = 8;

}  // namespace

struct DepartureWatch::State : std::enable_shared_from_this<State> {
  boost::asio::ip::tcp::socket* socket;
  std::move_only_function<void()> gone;
  boost::asio::cancellation_signal stop;
  bool stopped = false;
  int waitsLeft = kWaitsAfterBytes;

  static void await(const std::shared_ptr<State>& self) {
    self->socket->async_wait(
        boost::asio::ip::tcp::socket::wait_read,
        boost::asio::bind_cancellation_slot(self->stop.slot(), [self](boost::system::error_code ec) {
          self->stop.slot().clear();
          if (self->stopped || ec) return;
          self->look();
        }));
  }

  void look() {
    switch (peerNow(socket->native_handle())) {
      case Peer::Gone: {
        stopped = true;
        auto call = std::move(gone);
        call();
        return;
      }
      case Peer::SentBytes:
        if (--waitsLeft < 0) return;
        [[fallthrough]];
      case Peer::There: await(shared_from_this()); return;
    }
  }
};

void DepartureWatch::arm(std::move_only_function<void()> gone) {
  if (state_ || !socket_.is_open()) return;
  state_ = std::make_shared<State>();
  state_->socket = &socket_;
  state_->gone = std::move(gone);
  // No look first: Asio's reactor registers every readiness wait anew (EPOLL_CTL_MOD), and the
  // kernel then reports what is there already, an end of stream that came before the wait too.
  State::await(state_);
}

DepartureWatch::~DepartureWatch() {
  if (!state_) return;
  state_->stopped = true;
  state_->gone = nullptr;
  state_->stop.emit(boost::asio::cancellation_type::all);
}

std::optional<ThreadConnections::Idle> ThreadConnections::longestIdle() const {
  std::lock_guard lock(mutex_);
  for (ClientConnection* c : members_)
    if (c->idle_) return Idle{c->weak_from_this(), c->idleSince_};
  return std::nullopt;
}

bool ThreadConnections::choose(const Idle& idle) {
  std::shared_ptr<ClientConnection> c = idle.connection.lock();
  if (!c) return false;
  std::lock_guard lock(mutex_);
  if (!c->idle_ || c->chosen_) return false;
  c->chosen_ = true;
  c->idle_ = false;
  return true;
}

std::vector<std::weak_ptr<ClientConnection>> ThreadConnections::chooseAllIdle() {
  std::vector<std::weak_ptr<ClientConnection>> chosen;
  std::lock_guard lock(mutex_);
  for (ClientConnection* c : members_) {
    if (!c->idle_ || c->chosen_) continue;
    c->chosen_ = true;
    c->idle_ = false;
    chosen.push_back(c->weak_from_this());
  }
  return chosen;
}

size_t ThreadConnections::size() const {
  std::lock_guard lock(mutex_);
  return members_.size();
}

std::shared_ptr<ClientConnection> ClientConnection::open(boost::asio::ip::tcp::socket socket, ThreadConnections& set,
                                                         Clock::duration limit) {
  auto conn = std::shared_ptr<ClientConnection>(new ClientConnection(std::move(socket), set, limit));
  {
    // Listed only once it is owned: the cap, on another thread, may take a weak reference to it.
    std::lock_guard lock(set.mutex_);
    conn->place_ = set.members_.insert(set.members_.end(), conn.get());
    conn->listed_ = true;
  }
  conn->arm(Clock::now() + limit);
  return conn;
}

ClientConnection::ClientConnection(boost::asio::ip::tcp::socket socket, ThreadConnections& set, Clock::duration limit)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), limit_(limit), set_(set) {}

ClientConnection::~ClientConnection() {
  {
    std::lock_guard lock(set_.mutex_);
    if (listed_) set_.members_.erase(place_);
  }
  boost::system::error_code ignored;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

void ClientConnection::beginRead() { beginRead(limit_); }

void ClientConnection::beginRead(Clock::duration limit) {
  const Clock::time_point now = Clock::now();
  deadline_ = now + limit;
  if (deadline_ < timer_.expiry()) arm(deadline_);
  std::lock_guard lock(set_.mutex_);
  idle_ = !chosen_;
  // The same order as the moment itself, whatever the limit: the cap compares it across
  // connections.
  idleSince_ = now + limit_;
  // To the back: the longest-idle connection stays at the front.
  set_.members_.splice(set_.members_.end(), set_.members_, place_);
}

void ClientConnection::limitRead(Clock::duration limit) {
  const Clock::time_point sooner = Clock::now() + limit;
  if (sooner >= deadline_) return;
  deadline_ = sooner;
  if (deadline_ < timer_.expiry()) arm(deadline_);
}

bool ClientConnection::headerArrived() {
  std::lock_guard lock(set_.mutex_);
  idle_ = false;
  return !chosen_;
}

void ClientConnection::closeChosen() {
  boost::system::error_code ignored;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.cancel(ignored);
}

bool ClientConnection::chosen() const {
  std::lock_guard lock(set_.mutex_);
  return chosen_;
}

// Re-arming cancels the wait armed before, whose handler then does nothing.
void ClientConnection::arm(Clock::time_point when) {
  timer_.expires_at(when);
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->fired();
  });
}

void ClientConnection::fired() {
  const Clock::time_point now = Clock::now();
  if (deadline_ <= now) {
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    deadline_ = Clock::time_point::max();
    timedOut_ = true;
  }
  arm(deadline_ == Clock::time_point::max() ? now + limit_ : deadline_);
}

}  // namespace net
