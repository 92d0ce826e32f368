#include "kvstore/kvstore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/status.h>
#include <leveldb/write_batch.h>

// LevelDB reports every failure through leveldb::Status and throws nothing, so no exception can
// leave these functions except std::bad_alloc.

namespace kvstore {

namespace {

leveldb::Slice slice(std::string_view s) { return leveldb::Slice(s.data(), s.size()); }

leveldb::WriteOptions syncWrite() {
  leveldb::WriteOptions options;
  options.sync = true;
  return options;
}

leveldb::ReadOptions checkedRead() {
  leveldb::ReadOptions options;
  options.verify_checksums = true;
  return options;
}

common::Result<void> checked(const leveldb::Status& status) {
  if (!status.ok()) return common::fail(status.ToString());
  return {};
}

// Which file a path names now: its device and inode.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> fileId(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace

struct KvStore::Held {
  std::unique_ptr<leveldb::DB> db;
  std::string dir;
  FileId dirId, lockId;
  std::atomic<bool> lost{false};
  std::mutex lostLock;  // lostWhy, written once
  std::string lostWhy;

  // The directory is still the one opened, holding the LOCK file this process holds, and takes
  // new files (LevelDB makes a new journal and tables as it goes): three system calls, against a
  // synced write's disk flush.
  common::Result<void> inPlace() const {
    if (fileId(dir) != dirId) return common::fail("store directory " + dir + " is gone or was replaced");
    if (fileId(dir + "/LOCK") != lockId) return common::fail("store directory " + dir + " lost its LOCK file");
    if (::access(dir.c_str(), W_OK) != 0) return common::fail("store directory " + dir + " is not writable");
    return {};
  }

  void markLost(const std::string& why) {
    std::lock_guard guard(lostLock);
    if (lost.load()) return;
    lostWhy = why;
    lost.store(true);
  }

  std::string why() {
    std::lock_guard guard(lostLock);
    return lostWhy;
  }
};

std::string damagedRefusal(std::string_view naming, const OpenFailure& failure) {
  return std::string(naming) +
         " is damaged, refusing to start (see \"A damaged store\" in operations.md): " + failure.text;
}

KvStore::KvStore() = default;
KvStore::~KvStore() = default;
KvStore::KvStore(KvStore&& other) noexcept
    : held_(std::move(other.held_)), syncedWrites_(other.syncedWrites_.load(std::memory_order_relaxed)) {}
KvStore& KvStore::operator=(KvStore&& other) noexcept {
  held_ = std::move(other.held_);
  syncedWrites_.store(other.syncedWrites_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return *this;
}

common::Result<void, OpenFailure> KvStore::open(const std::string& dir) {
  // LevelDB creates only the last level; a path that does not exist yet is created as well, as an
  // operator pointing it at a new place would expect. A failure shows in the open below.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ignored);
  leveldb::Options options;
  options.create_if_missing = true;
  // A journal record or table that does not read stops the open (and, later, the compaction
  // that meets it) instead of being dropped.
  options.paranoid_checks = true;
  leveldb::DB* raw = nullptr;
  const leveldb::Status status = leveldb::DB::Open(options, dir, &raw);
  if (!status.ok()) return common::fail(OpenFailure{status.ToString(), status.IsCorruption()});
  auto held = std::make_unique<Held>();
  held->db.reset(raw);
  held->dir = dir;
  auto dirId = fileId(dir);
  auto lockId = fileId(dir + "/LOCK");
  if (!dirId || !lockId) return common::fail(OpenFailure{"store directory " + dir + " is gone"});
  held->dirId = *dirId;
  held->lockId = *lockId;
  held_ = std::move(held);
  return {};
}

common::Result<KvStore::Held*> KvStore::usable() {
  if (!held_) return common::fail("store is not open");
  if (held_->lost.load()) return common::fail(held_->why());
  if (auto here = held_->inPlace(); !here) {
    held_->markLost(here.error());
    return common::fail(held_->why());
  }
  return held_.get();
}

common::Result<void> KvStore::keepFailure(common::Result<void> written) {
  if (!written) held_->markLost(written.error());
  return written;
}

common::Result<std::optional<std::string>> KvStore::Get(std::string_view key) {
  auto held = usable();
  if (!held) return common::fail(held.error());
  std::string value;
  const leveldb::Status status = (*held)->db->Get(checkedRead(), slice(key), &value);
  if (status.IsNotFound()) return std::nullopt;
  if (!status.ok()) return common::fail(status.ToString());
  return value;
}

common::Result<void> KvStore::Put(std::string_view key, std::string_view value) {
  Batch one;
  one.put(key, value);
  return Write(one);
}

common::Result<void> KvStore::Delete(std::string_view key) {
  Batch one;
  one.remove(key);
  return Write(one);
}

common::Result<void> KvStore::Write(const Batch& batch) {
  if (batch.empty()) return {};
  auto held = usable();
  if (!held) return common::fail(held.error());
  leveldb::WriteBatch steps;
  for (const Batch::Step& step : batch.steps()) {
    if (step.removes)
      steps.Delete(slice(step.key));
    else
      steps.Put(slice(step.key), slice(step.value));
  }
  syncedWrites_.fetch_add(1, std::memory_order_relaxed);
  return keepFailure(checked((*held)->db->Write(syncWrite(), &steps)));
}

common::Result<void> KvStore::forEach(const std::function<void(std::string_view, std::string_view)>& visit) {
  auto held = usable();
  if (!held) return common::fail(held.error());
  std::unique_ptr<leveldb::Iterator> it((*held)->db->NewIterator(checkedRead()));
  for (it->SeekToFirst(); it->Valid(); it->Next())
    visit(std::string_view(it->key().data(), it->key().size()),
          std::string_view(it->value().data(), it->value().size()));
  return checked(it->status());
}

common::Result<void> KvStore::forEachFrom(std::string_view from,
                                          const std::function<bool(std::string_view, std::string_view)>& visit) {
  return forEachFromEach(std::span(&from, 1),
                         [&visit](size_t, std::string_view key, std::string_view value) { return visit(key, value); });
}

common::Result<void> KvStore::forEachFromEach(
    std::span<const std::string_view> starts,
    const std::function<bool(size_t, std::string_view, std::string_view)>& visit) {
  auto held = usable();
  if (!held) return common::fail(held.error());
  // One iterator is one snapshot: every start is read from it.
  std::unique_ptr<leveldb::Iterator> it((*held)->db->NewIterator(checkedRead()));
  for (size_t start = 0; start < starts.size() && it->status().ok(); ++start)
    for (it->Seek(slice(starts[start])); it->Valid(); it->Next())
      if (!visit(start, std::string_view(it->key().data(), it->key().size()),
                 std::string_view(it->value().data(), it->value().size())))
        break;
  return checked(it->status());
}

bool KvStore::isOpen() const { return held_ != nullptr; }

void KvStore::close() { held_.reset(); }

}  // namespace kvstore
