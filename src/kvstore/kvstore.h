// A LevelDB directory as a small key-value store: every write synchronous, so that what a caller
// was told is stored survives a crash or a power loss. The Bitcoin address index and the send
// ledger each keep one.
//
// Nothing is lost without a word. The store is opened with LevelDB's paranoid checks, so a
// damaged journal or table refuses the open instead of being skipped (LevelDB's default recovery
// drops a record whose checksum fails, and every record after it in its block), and every read
// verifies checksums, so damage met later fails the call that met it. Before each call the store
// also checks that its directory is still the one it opened, with its LOCK file, and writable: a
// directory deleted or moved under a running process would otherwise take every later write into
// unlinked files, acknowledged and then gone at the next start. A store found gone, and one whose
// write failed, fails every later call with that failure ("lost") until it is opened again.
//
// Threading: LevelDB's DB is safe for concurrent reads and writes from many threads; this class
// adds only a lock around its lost state. open and destruction must not run alongside other calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kvstore {

// Why an open failed: the store's error text, and whether LevelDB found the store damaged (a
// checksum or a record that does not read, a file missing), which only a repair can mend.
struct OpenFailure {
  std::string text;
  bool damaged = false;
};

// The start-up refusal line of a damaged store: `naming` (the store, its directory and its
// setting), then "is damaged, refusing to start (see "A damaged store" in operations.md): " and
// LevelDB's text.
std::string damagedRefusal(std::string_view naming, const OpenFailure& failure);

// Entries to write and remove together: KvStore::Write applies them all or none, in order, with
// one synced write.
class Batch {
 public:
  void put(std::string_view key, std::string_view value) {
    steps_.push_back({std::string(key), std::string(value), false});
  }
  void remove(std::string_view key) { steps_.push_back({std::string(key), "", true}); }
  // `later`'s steps after these, as if they had been added here in its order.
  void append(Batch&& later) {
    steps_.insert(steps_.end(), std::make_move_iterator(later.steps_.begin()),
                  std::make_move_iterator(later.steps_.end()));
    later.steps_.clear();
  }
  bool empty() const { return steps_.empty(); }

  struct Step {
    std::string key, value;
    bool removes = false;
  };
  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

class KvStore {
 public:
  KvStore();
  ~KvStore();  // closes the store, releasing its LOCK file
  KvStore(KvStore&&) noexcept;
  KvStore& operator=(KvStore&&) noexcept;

  // Opens the LevelDB store in `dir`, creating it and any missing parent directories. Fails with
  // the store's error text; a store already held by this object stays open. A directory already
  // open elsewhere, in this process or another, fails through LevelDB's LOCK file.
  common::Result<void, OpenFailure> open(const std::string& dir);

  // The value stored under `key`, or none when the key is absent (an empty value stored is a
  // value). Failures give the store's error text, or "store is not open" before a successful open.
  common::Result<std::optional<std::string>> Get(std::string_view key);

  // Writes (or removes) one entry synchronously: on disk before this returns.
  common::Result<void> Put(std::string_view key, std::string_view value);
  common::Result<void> Delete(std::string_view key);

  // Applies `batch` atomically with one synchronous write: on disk before this returns. An empty
  // batch writes nothing.
  common::Result<void> Write(const Batch& batch);

  // How many synchronous writes this object has made since it was made: what a caller grouping its
  // writes is judged by.
  uint64_t syncedWrites() const { return syncedWrites_.load(std::memory_order_relaxed); }

  // Calls `visit` with the keys from `from` on, in key order, from a consistent snapshot, until
  // it returns false.
  common::Result<void> forEachFrom(std::string_view from,
                                   const std::function<bool(std::string_view key, std::string_view value)>& visit);

  // As forEachFrom from each of `starts` in turn, all from one consistent snapshot, so that what
  // one run found and what a later one finds are of the same moment: `visit` is told the index of
  // the start it reads from, and returning false ends that start's run.
  common::Result<void> forEachFromEach(
      std::span<const std::string_view> starts,
      const std::function<bool(size_t start, std::string_view key, std::string_view value)>& visit);

  // Calls `visit` with every key and value in key order, from a consistent snapshot.
  common::Result<void> forEach(const std::function<void(std::string_view key, std::string_view value)>& visit);

  bool isOpen() const;

  // Closes the store (its files and its LOCK); later calls fail with "store is not open" until it
  // is opened again. Nothing when it is not open. Must not run alongside other calls.
  void close();

 private:
  struct Held;
  // The open store, or the failure that makes it lost.
  common::Result<Held*> usable();
  // Marks the store lost with `why` when `written` failed; `written` either way.
  common::Result<void> keepFailure(common::Result<void> written);

  std::unique_ptr<Held> held_;
  std::atomic<uint64_t> syncedWrites_{0};
};

}  // namespace kvstore
