// A LevelDB directory as a small key-value store: every write synchronous, so that what a caller
// was told is stored survives a crash or a power loss. The Bitcoin address index and the send
// ledger each keep one.
//
// Threading: LevelDB's DB is safe for concurrent reads and writes from many threads, and this
// class adds no lock of its own. open and destruction must not run alongside other calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace leveldb {
class DB;
}

namespace store {

class KvStore {
 public:
  KvStore();
  ~KvStore();  // closes the store, releasing its LOCK file
  KvStore(KvStore&&) noexcept;
  KvStore& operator=(KvStore&&) noexcept;

  // Opens the LevelDB store in `dir`, creating it and any missing parent directories. Fails with
  // the store's error text; a store already held by this object stays open. A directory already
  // open elsewhere, in this process or another, fails through LevelDB's LOCK file.
  common::Result<void> open(const std::string& dir);

  // Value stored under `key`; an absent key gives an empty value, not an error. Other failures
  // give the store's error text, or "store is not open" before a successful open.
  common::Result<std::string> Get(std::string_view key);

  // Writes (or removes) one entry synchronously: on disk before this returns.
  common::Result<void> Put(std::string_view key, std::string_view value);
  common::Result<void> Delete(std::string_view key);

  // Calls `visit` with every key and value in key order, from a consistent snapshot.
  common::Result<void> forEach(const std::function<void(std::string_view key, std::string_view value)>& visit);

  bool isOpen() const;

  // Closes the store (its files and its LOCK); later calls fail with "store is not open" until it
  // is opened again. Nothing when it is not open. Must not run alongside other calls.
  void close();

 private:
  std::unique_ptr<leveldb::DB> db_;
};

}  // namespace store
