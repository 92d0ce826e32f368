#include "net/client_connection.h"

namespace net {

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
