// The TLS handshakes in progress on a listener, across its io threads, at most a cap of them at
// once. A handshake costs the server tens of kilobytes (the session, its key exchange, the
// records read so far) before the client has shown it can finish one, so strangers that start
// handshakes and stall must not be able to hold more than the cap: a handshake that begins at the
// cap closes the one that has waited longest.
//
//   net::TlsHandshakes handshakes(256);                  // one per listener
//   net::TlsHandshakes::Entry entry(handshakes, conn);   // on the connection's thread, before the handshake
//   ... co_await net::handshake(stream) ...
//   if (entry.finish()) { /* evicted meanwhile: close, even if the handshake just succeeded */ }
//
// The eviction marks the entry under the lock and posts the close to the connection's own
// executor; finish() reads the mark under the same lock, so a handshake either ends before it is
// chosen (and is never closed for the cap) or is closed, never half of each.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>

namespace net {

class ClientConnection;

class TlsHandshakes {
 public:
  // A burst: at least this many handshakes in progress at once.
  static constexpr size_t kBurst = 64;

  // `afterBurst`, when given, runs (on the thread of the handshake that ended it, outside the
  // lock) once a burst has died down to a quarter of kBurst, at most once a second (a burst that
  // dies down sooner is reported by the first handshake to end after that second): the moment
  // to give the memory its handshakes took back to the system.
  explicit TlsHandshakes(size_t cap, std::function<void()> afterBurst = {})
      : cap_(cap == 0 ? 1 : cap), afterBurst_(std::move(afterBurst)) {}
  TlsHandshakes(const TlsHandshakes&) = delete;
  TlsHandshakes& operator=(const TlsHandshakes&) = delete;

  class Entry {
   public:
    // Counts `connection`'s handshake from now on; at the cap the longest-waiting one is closed
    // to make room.
    Entry(TlsHandshakes& handshakes, const std::shared_ptr<ClientConnection>& connection);
    ~Entry() { finish(); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // The handshake has ended; true when the cap chose it to be closed before that.
    bool finish();

   private:
    friend class TlsHandshakes;
    TlsHandshakes& handshakes_;
    std::weak_ptr<ClientConnection> connection_;
    boost::asio::any_io_executor executor_;
    std::list<Entry*>::iterator place_;
    bool listed_ = false;   // guarded by handshakes_.mutex_
    bool evicted_ = false;  // guarded by handshakes_.mutex_
  };

  // Handshakes in progress now; from any thread.
  size_t size() const;

 private:
  const size_t cap_;
  const std::function<void()> afterBurst_;
  mutable std::mutex mutex_;
  std::list<Entry*> waiting_;  // front: the one that began longest ago
  bool inBurst_ = false;       // kBurst or more have been in progress since the last burst ended
  std::chrono::steady_clock::time_point lastAfterBurst_{};
};

}  // namespace net
