#include "bitcoin/leveldb/leveldbstore.h"

#include <filesystem>

#include <leveldb/db.h>
#include <leveldb/options.h>

#include "common/output_sink.h"

// LevelDB reports every failure through leveldb::Status and throws nothing, so no exception can
// leave these functions except std::bad_alloc.

namespace bitcoin {

std::string storeDirectory(const std::string& dbPath) {
  if (dbPath.empty()) return "bitcoindb";
  if (dbPath.back() == '/') return dbPath + "bitcoindb";
  return dbPath + "/bitcoindb";
}

leveldbstore::leveldbstore() = default;
leveldbstore::~leveldbstore() = default;
leveldbstore::leveldbstore(leveldbstore&&) noexcept = default;
leveldbstore& leveldbstore::operator=(leveldbstore&&) noexcept = default;

bool leveldbstore::InitLeveldbstore(const std::string& dbPath) {
  const std::string dir = storeDirectory(dbPath);
  common::printLine("bitcoin address index store: " + dir);
  // LevelDB creates only the last level; a DbPath that does not exist yet is created as well,
  // as an operator pointing it at a new place would expect. A failure shows in the open below.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ignored);
  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* raw = nullptr;
  const leveldb::Status status = leveldb::DB::Open(options, dir, &raw);
  if (!status.ok()) {
    common::printLine(status.ToString());
    return false;
  }
  mdb.reset(raw);
  return true;
}

common::Result<std::string> leveldbstore::Get(std::string_view key) {
  if (!mdb) return common::fail("store is not open");
  std::string value;
  const leveldb::Status status = mdb->Get(leveldb::ReadOptions(), leveldb::Slice(key.data(), key.size()), &value);
  if (status.IsNotFound()) return std::string();
  if (!status.ok()) return common::fail(status.ToString());
  return value;
}

common::Result<void> leveldbstore::Put(std::string_view key, std::string_view value) {
  if (!mdb) return common::fail("store is not open");
  leveldb::WriteOptions options;
  options.sync = true;
  const leveldb::Status status =
      mdb->Put(options, leveldb::Slice(key.data(), key.size()), leveldb::Slice(value.data(), value.size()));
  if (!status.ok()) return common::fail(status.ToString());
  return {};
}

bool leveldbstore::isOpen() const { return mdb != nullptr; }

void leveldbstore::close() { mdb.reset(); }

}  // namespace bitcoin
