// The next receive index of the configured extended public key and its address, durably: the last
// index handed out is read from the index store, the next one derived and written with a synced
// write before its address is handed to anyone, one request at a time, so no index is handed out
// twice, not even across a crash or a power loss.
//
// That read, derive and synced write run on a thread of their own (net/grouping_thread.h), never
// on an io thread: a request waits for the disk in its coroutine while its io thread serves other
// connections. The requests waiting when that thread comes free are served as one group: each
// takes the index after the one before it, exactly as if they had come one by one, and only the
// last index is written, once, before any of them is answered.
//
// Threading: next() from any number of coroutines on any threads; open and the set-up of the test
// hook before the first next().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "bitcoin/hd/extended_key.h"
#include "bitcoin/leveldb/leveldbstore.h"
#include "common/result.h"
#include "net/grouping_thread.h"

namespace bitcoin {

inline constexpr const char* kIndexKey = "backuppubkeyindex";
// Public derivation ends here: the next index would be a hardened one.
inline constexpr uint32_t kLastPublicIndex = 0x7FFFFFFF;

// Why a request got no address; the caller traces it.
struct IndexRefusal {
  enum class Why {
    ReadFailed,   // the store could not be read (or is closed)
    Unreadable,   // the stored value is no index; `detail` the decode error
    RangeUsedUp,  // `last` is the last public index
    NoAddress,    // no key, or no valid child at `index`
    WriteFailed,  // the synced write failed; `detail` the store's error
  } why;
  std::string detail;
  uint64_t last = 0;
  uint32_t index = 0;
};

struct IndexedAddress {
  uint32_t index = 0;
  std::string address;
};

// One request's turn at the index.
struct IndexTurn {
  // The stored value this request found, as it would have read it on its own (the one before it
  // in its group had just written its index); empty when there was none.
  std::string storedSeen;
  common::Result<IndexedAddress, IndexRefusal> address;
};

class AddressIndex {
 public:
  AddressIndex();
  ~AddressIndex();  // ends the index thread once the requests handed to it are answered

  // Opens the store under `dbPath` (leveldbstore::InitLeveldbstore, with its line) and starts the
  // index thread; false when the store cannot be opened. Registers the store's closer for the
  // orderly stop.
  bool open(const std::string& dbPath);

  // The key children are derived from; none makes every request a NoAddress refusal.
  void setKey(std::optional<hd::ExtendedKey> key) { key_ = std::move(key); }

  // The next index and its address, on disk before this completes.
  boost::asio::awaitable<IndexTurn> next();

  // For tests only: runs on the index thread at the start of each group, holding the store, with
  // the group's size, so a test can hold the index thread mid-write and see what the io threads
  // do meanwhile, and gather the requests that come meanwhile into the next group.
  void setGroupHookForTest(std::function<void(size_t groupSize)> hook) { groupHook_ = std::move(hook); }

 private:
  struct Request {};
  // On the index thread: one turn per request of the group, in order.
  std::vector<IndexTurn> serveGroup(size_t requests);

  std::mutex lock_;  // the store: a group's read and write, and its close at the orderly stop
  leveldbstore store_;
  std::optional<hd::ExtendedKey> key_;
  std::function<void(size_t)> groupHook_;
  std::unique_ptr<net::GroupingThread<Request, IndexTurn>> thread_;  // last: ended before the rest goes
};

}  // namespace bitcoin
