/*
 * Keeps the handshakes in progress in a list, oldest first, under one mutex. Constructing an Entry
 * appends it, after taking out the front one when the list is full; finish(), called directly or
 * by the destructor, removes it and tells whether it had been taken out. The close and the burst
 * callback happen after the lock is released.
 */
#include "net/tls_handshakes.h"

#include <boost/asio/post.hpp>

#include "net/client_connection.h"

namespace net {

TlsHandshakes::Entry::Entry(TlsHandshakes& handshakes, const std::shared_ptr<ClientConnection>& connection)
    : handshakes_(handshakes), connection_(connection), executor_(connection->socket().get_executor()) {
  Entry* evicted = nullptr;
  std::weak_ptr<ClientConnection> victim;
  boost::asio::any_io_executor victimExecutor;
  {
    std::lock_guard lock(handshakes_.mutex_);
    if (handshakes_.waiting_.size() >= handshakes_.cap_) {
      evicted = handshakes_.waiting_.front();
      handshakes_.waiting_.pop_front();
      // Tells finish() not to erase place_, which the pop has made invalid.
      evicted->listed_ = false;
      evicted->evicted_ = true;
      // Copied under the lock: once it is released the entry may end on its own thread.
      victim = evicted->connection_;
      victimExecutor = evicted->executor_;
    }
    place_ = handshakes_.waiting_.insert(handshakes_.waiting_.end(), this);
    listed_ = true;
    if (handshakes_.waiting_.size() >= kBurst) handshakes_.inBurst_ = true;
  }
  if (evicted)
    boost::asio::post(victimExecutor, [victim = std::move(victim)] {
      if (auto c = victim.lock()) c->closeChosen();
    });
}

bool TlsHandshakes::Entry::finish() {
  bool burstOver = false;
  bool evicted = false;
  {
    std::lock_guard lock(handshakes_.mutex_);
    if (listed_) {
      handshakes_.waiting_.erase(place_);
      listed_ = false;
    }
    if (handshakes_.inBurst_ && handshakes_.waiting_.size() <= kBurst / 4) {
      const auto now = std::chrono::steady_clock::now();
      // Less than a second after the last report inBurst_ stays set, so a later finish() with 16
      // or fewer waiting reports it.
      if (now - handshakes_.lastAfterBurst_ >= std::chrono::seconds(1)) {
        handshakes_.inBurst_ = false;
        handshakes_.lastAfterBurst_ = now;
        burstOver = true;
      }
    }
    evicted = evicted_;
  }
  if (burstOver && handshakes_.afterBurst_) handshakes_.afterBurst_();
  return evicted;
}

size_t TlsHandshakes::size() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace net
