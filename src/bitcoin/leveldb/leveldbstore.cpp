#include "bitcoin/leveldb/leveldbstore.h"

#include "common/output_sink.h"

namespace bitcoin {

std::string storeDirectory(const std::string& dbPath) {
  if (dbPath.empty()) return "bitcoindb";
  if (dbPath.back() == '/') return dbPath + "bitcoindb";
  return dbPath + "/bitcoindb";
}

bool leveldbstore::InitLeveldbstore(const std::string& dbPath) {
  const std::string dir = storeDirectory(dbPath);
  common::printLine("bitcoin address index store: " + dir);
  if (auto opened = mdb.open(dir); !opened) {
    if (opened.error().damaged)
      common::printLine(kvstore::damagedRefusal(
          "bitcoin address index store " + dir + " ([db] DbPath of the Bitcoin file)", opened.error()));
    else
      common::printLine(opened.error().text);
    return false;
  }
  return true;
}

common::Result<std::optional<std::string>> leveldbstore::Get(std::string_view key) { return mdb.Get(key); }

// Synchronous, as every KvStore write: an index handed out must never fall back.
common::Result<void> leveldbstore::Put(std::string_view key, std::string_view value) { return mdb.Put(key, value); }

bool leveldbstore::isOpen() const { return mdb.isOpen(); }

void leveldbstore::close() { mdb.close(); }

}  // namespace bitcoin
