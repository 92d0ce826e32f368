#include "net/connection_pool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace net {

namespace {

// Every pool alive, so that an io_context shutting down can close the idle connections it holds
// in them. Taken before a pool's own mutex, never while one is held. Never destroyed: a pool of a
// coin's driver, a static object, ends after the function statics made later than it.
std::mutex& livePoolsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<ConnectionPool*>& livePools() {
  static auto* pools = new std::vector<ConnectionPool*>;
  return *pools;
}

boost::asio::execution_context& contextOf(const boost::asio::any_io_executor& executor) {
  return boost::asio::query(executor, boost::asio::execution::context);
}

}  // namespace

// Made on an io_context the first time a turn runs there. Asio shuts its services down, the most
// recently made first, before the io_context's sockets and reactor go: this one closes the
// context's idle connections in every pool, and from then on a turn ending there closes its
// connection rather than keeping it.
class PoolSockets : public boost::asio::execution_context::service {
 public:
  using key_type = PoolSockets;
  static inline boost::asio::execution_context::id id;

  explicit PoolSockets(boost::asio::execution_context& context) : service(context) {}
  bool closing() const { return closing_.load(std::memory_order_acquire); }

 private:
  void shutdown() override {
    closing_.store(true, std::memory_order_release);
    std::lock_guard lock(livePoolsMutex());
    for (ConnectionPool* pool : livePools()) pool->closeIdleOf(context());
  }

  std::atomic<bool> closing_{false};
};

ConnectionPool::ConnectionPool(size_t limit) : connectionCap_(limit), limit_(limit), limitNow_(limit) {
  std::lock_guard lock(livePoolsMutex());
  livePools().push_back(this);
}

ConnectionPool::ConnectionPool(ConcurrencyLimit adaptive)
    : connectionCap_(adaptive.ceiling()), limit_(adaptive.current()), adaptive_(adaptive), limitNow_(limit_) {
  std::lock_guard lock(livePoolsMutex());
  livePools().push_back(this);
}

ConnectionPool::~ConnectionPool() {
  std::lock_guard lock(livePoolsMutex());
  std::erase(livePools(), this);
}

ConnectionPool::Shelf* ConnectionPool::shelfOf(boost::asio::execution_context& context) {
  const size_t count = shelfCount_.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i)
    if (shelves_[i]->context == &context) return shelves_[i].get();
  std::lock_guard lock(shelvesMutex_);
  const size_t now = shelfCount_.load(std::memory_order_relaxed);
  for (size_t i = count; i < now; ++i)
    if (shelves_[i]->context == &context) return shelves_[i].get();
  if (now == kMaxShelves) return nullptr;
  shelves_[now] = std::make_unique<Shelf>(context);
  shelfCount_.store(now + 1, std::memory_order_release);
  return shelves_[now].get();
}

std::optional<ConnectionPool::tcp::socket> ConnectionPool::takeFromAnotherShelf(const Shelf* mine) {
  const size_t count = shelfCount_.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    Shelf& other = *shelves_[i];
    if (&other == mine) continue;
    std::lock_guard lock(other.mutex);
    if (other.sockets.empty()) continue;
    std::optional<tcp::socket> socket(std::move(other.sockets.back()));
    other.sockets.pop_back();
    return socket;
  }
  return std::nullopt;
}

bool ConnectionPool::mayOpen() {
  size_t open = open_.load(std::memory_order_relaxed);
  while (open < connectionCap_)
    if (open_.compare_exchange_weak(open, open + 1, std::memory_order_relaxed)) return true;
  return false;
}

void ConnectionPool::closeIdleOf(boost::asio::execution_context& context) {
  const size_t count = shelfCount_.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    Shelf& shelf = *shelves_[i];
    if (shelf.context != &context) continue;
    std::lock_guard lock(shelf.mutex);
    open_.fetch_sub(shelf.sockets.size(), std::memory_order_relaxed);
    shelf.sockets.clear();
  }
}

bool ConnectionPool::Turn::reuse(const boost::asio::any_io_executor& executor,
                                 const std::function<bool(int fd)>& usable) {
  if (socket_ && socket_->is_open()) {
    if (usable(socket_->native_handle())) return true;
    drop();
  }
  if (!home_) {
    boost::asio::execution_context& context = contextOf(executor);
    home_ = &boost::asio::use_service<PoolSockets>(context);
    shelf_ = pool_->shelfOf(context);
  }
  for (;;) {
    std::optional<tcp::socket> kept;
    if (shelf_) {
      std::lock_guard lock(shelf_->mutex);
      if (!shelf_->sockets.empty()) {
        kept.emplace(std::move(shelf_->sockets.back()));
        shelf_->sockets.pop_back();
      }
    }
    if (kept) {
      socket_.emplace(std::move(*kept));
    } else if (pool_->mayOpen()) {
      counted_ = true;
      socket_.emplace(executor);
      return false;
    } else if ((kept = pool_->takeFromAnotherShelf(shelf_))) {
      // Out of the other thread's reactor (Asio's reactors take registrations from any thread)
      // into this one's.
      boost::system::error_code ec;
      const tcp::endpoint local = kept->local_endpoint(ec);
      const int fd = ec ? -1 : kept->release(ec);
      socket_.emplace(executor);
      if (!ec) socket_->assign(local.protocol(), fd, ec);
      if (!ec) socket_->non_blocking(true, ec);
      counted_ = true;
      if (ec) {
        if (fd >= 0 && !socket_->is_open()) ::close(fd);
        drop();
        continue;
      }
    } else {
      // N open and none idle anywhere cannot be while this turn holds none (a turn keeps its
      // connection before it passes on); should the count ever be off, one more connection
      // rather than a call that never goes out.
      pool_->open_.fetch_add(1, std::memory_order_relaxed);
      counted_ = true;
      socket_.emplace(executor);
      return false;
    }
    counted_ = true;
    if (usable(socket_->native_handle())) return true;
    drop();
  }
}

void ConnectionPool::Turn::drop() {
  if (socket_) {
    boost::system::error_code ignored;
    socket_->close(ignored);
  }
  if (!counted_) return;
  counted_ = false;
  pool_->open_.fetch_sub(1, std::memory_order_relaxed);
}

ConnectionPool::Turn::~Turn() {
  if (!pool_) return;
  if (socket_ && socket_->is_open() && shelf_ && !home_->closing()) {
    std::lock_guard lock(shelf_->mutex);
    shelf_->sockets.push_back(std::move(*socket_));
  } else {
    drop();
  }
  std::move_only_function<void(bool)> resume;
  bool grew = false;
  {
    std::lock_guard lock(pool_->mutex_);
    if (pool_->adaptive_ && roundTrip_.count() > 0) {
      const size_t before = pool_->limit_;
      pool_->adaptive_->answered(roundTrip_, pool_->inUse_, std::chrono::steady_clock::now());
      pool_->followLimiterLocked();
      grew = pool_->limit_ > before;
    }
    pool_->passTurnLocked(resume);
  }
  if (resume) resume(true);
  if (grew) pool_->grantWhileRoom();
}

void ConnectionPool::Turn::refused() {
  if (!pool_ || !pool_->adaptive_) return;
  std::lock_guard lock(pool_->mutex_);
  pool_->adaptive_->refused();
  pool_->followLimiterLocked();
}

void ConnectionPool::grantWhileRoom() {
  for (;;) {
    std::move_only_function<void(bool)> resume;
    {
      std::lock_guard lock(mutex_);
      if (inUse_ >= limit_ || waiters_.empty()) return;
      ++inUse_;
      resume = std::move(waiters_.front()->resume);
      waiters_.pop_front();
    }
    resume(true);
  }
}

}  // namespace net
