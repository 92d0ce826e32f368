// Durable key-value store for the bitcoin address index, kept in LevelDB under the configured
// database path.
//
// A kvstore::KvStore (src/kvstore/kvstore.h) under its own directory name. Threading: as KvStore;
// InitLeveldbstore and destruction must not run alongside other calls.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "kvstore/kvstore.h"

namespace bitcoin {

// Directory of the address-index store under `dbPath`: "<dbPath>bitcoindb" when dbPath ends in
// '/', else "<dbPath>/bitcoindb". An empty dbPath gives "bitcoindb", relative to the working
// directory, so an empty setting keeps the store beside the process instead of at the root.
std::string storeDirectory(const std::string& dbPath);

class leveldbstore {
 public:
  // Destruction closes the store, releasing its LOCK file.

  // Prints "bitcoin address index store: <dir>" (dir = storeDirectory(dbPath)) and opens the
  // LevelDB store there, creating it and any missing parent directories.
  // On failure prints the store's error text as one line and returns false; a store already held
  // by this object stays open. A directory already open elsewhere, in this process or another,
  // fails through LevelDB's LOCK file. A damaged store (kvstore/kvstore.h) prints instead
  // kvstore::damagedRefusal of "bitcoin address index store <dir> ([db] DbPath of the Bitcoin file)".
  bool InitLeveldbstore(const std::string& dbPath);

  // The value stored under `key`, or none when the key is absent. Failures give the store's error
  // text, or "store is not open" before a successful open.
  common::Result<std::optional<std::string>> Get(std::string_view key);

  // Writes one entry with a synchronous write, so it is on disk before this returns: an index
  // handed out must never fall back after a power loss. Fails with the store's error text, or
  // "store is not open".
  common::Result<void> Put(std::string_view key, std::string_view value);

  bool isOpen() const;

  // Closes the store (its files and its LOCK); later calls fail with "store is not open" until it
  // is opened again. Nothing when it is not open.
  void close();

 private:
  kvstore::KvStore mdb;
};

}  // namespace bitcoin
