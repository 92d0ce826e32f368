#include "store/kvstore.h"

#include <filesystem>

#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/status.h>

// LevelDB reports every failure through leveldb::Status and throws nothing, so no exception can
// leave these functions except std::bad_alloc.

namespace store {

namespace {

leveldb::Slice slice(std::string_view s) { return leveldb::Slice(s.data(), s.size()); }

leveldb::WriteOptions syncWrite() {
  leveldb::WriteOptions options;
  options.sync = true;
  return options;
}

common::Result<void> checked(const leveldb::Status& status) {
  if (!status.ok()) return common::fail(status.ToString());
  return {};
}

}  // namespace

KvStore::KvStore() = default;
KvStore::~KvStore() = default;
KvStore::KvStore(KvStore&&) noexcept = default;
KvStore& KvStore::operator=(KvStore&&) noexcept = default;

common::Result<void> KvStore::open(const std::string& dir) {
  // LevelDB creates only the last level; a path that does not exist yet is created as well, as an
  // operator pointing it at a new place would expect. A failure shows in the open below.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ignored);
  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* raw = nullptr;
  if (auto opened = checked(leveldb::DB::Open(options, dir, &raw)); !opened) return opened;
  db_.reset(raw);
  return {};
}

common::Result<std::string> KvStore::Get(std::string_view key) {
  if (!db_) return common::fail("store is not open");
  std::string value;
  const leveldb::Status status = db_->Get(leveldb::ReadOptions(), slice(key), &value);
  if (status.IsNotFound()) return std::string();
  if (!status.ok()) return common::fail(status.ToString());
  return value;
}

common::Result<void> KvStore::Put(std::string_view key, std::string_view value) {
  if (!db_) return common::fail("store is not open");
  return checked(db_->Put(syncWrite(), slice(key), slice(value)));
}

common::Result<void> KvStore::Delete(std::string_view key) {
  if (!db_) return common::fail("store is not open");
  return checked(db_->Delete(syncWrite(), slice(key)));
}

common::Result<void> KvStore::forEach(const std::function<void(std::string_view, std::string_view)>& visit) {
  if (!db_) return common::fail("store is not open");
  std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next())
    visit(std::string_view(it->key().data(), it->key().size()), std::string_view(it->value().data(), it->value().size()));
  return checked(it->status());
}

bool KvStore::isOpen() const { return db_ != nullptr; }

void KvStore::close() { db_.reset(); }

}  // namespace store
