// A KvStore on a real LevelDB directory, damaged on disk as a failing disk would damage it: a
// damaged journal refuses the open, a damaged table fails the read that meets it, and a directory
// gone from under the open store fails every later call. Never a silent loss.
#include "kvstore/kvstore.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/store_damage.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::flipByte;
using testsupport::onlyFileEndingIn;

// The error of `r`, or "succeeded".
template <class T>
std::string errorOf(const common::Result<T>& r) {
  return r ? "succeeded" : r.error();
}

class Store : public ::testing::Test {
 protected:
  // A fresh store directory holding `count` entries key-<i> = value-<i>, closed as a killed
  // process leaves it: the entries in the journal only, no table written yet.
  std::string journalOnly(const std::string& name, int count) {
    const std::string dir = (root / name).string();
    kvstore::KvStore s;
    EXPECT_TRUE(s.open(dir));
    for (int i = 1; i <= count; ++i) EXPECT_TRUE(s.Put("key-" + std::to_string(i), "value-" + std::to_string(i)));
    s.close();
    EXPECT_EQ(onlyFileEndingIn(dir, ".ldb"), "");
    return dir;
  }

  testsupport::TempDir dir_{"kvstore_test"};
  const fs::path root = dir_.path();
};

TEST_F(Store, GetTellsAValueFromAnAbsentKeyFromAFailure) {
  const std::string dir = (root / "db").string();
  kvstore::KvStore s;
  ASSERT_TRUE(s.open(dir));
  ASSERT_TRUE(s.Put("empty", ""));
  ASSERT_TRUE(s.Put("full", "v"));
  const struct {
    const char* key;
    std::optional<std::string> found;
  } cases[] = {{"empty", ""}, {"full", "v"}, {"absent", std::nullopt}};
  for (const auto& c : cases) {
    auto read = s.Get(c.key);
    ASSERT_TRUE(read) << c.key << ": " << read.error();
    EXPECT_EQ(*read, c.found) << c.key;
  }
  s.close();
  EXPECT_EQ(errorOf(s.Get("full")), "store is not open");
}

TEST_F(Store, ABatchIsOneSyncedWriteAppliedInOrderAndKeptAcrossAReopen) {
  const std::string dir = (root / "db").string();
  {
    kvstore::KvStore s;
    ASSERT_TRUE(s.open(dir));
    ASSERT_TRUE(s.Put("gone", "1"));
    const uint64_t before = s.syncedWrites();
    kvstore::Batch batch;
    batch.put("a", "1");
    batch.remove("gone");
    kvstore::Batch later;
    later.put("b", "2");
    later.put("a", "3");  // a later step of the batch wins, an appended one too
    batch.append(std::move(later));
    EXPECT_TRUE(later.empty());
    ASSERT_TRUE(s.Write(batch));
    EXPECT_EQ(s.syncedWrites(), before + 1);
    ASSERT_TRUE(s.Write(kvstore::Batch{}));
    EXPECT_EQ(s.syncedWrites(), before + 1) << "an empty batch writes nothing";
  }
  kvstore::KvStore s;
  ASSERT_TRUE(s.open(dir));
  EXPECT_EQ(s.Get("a").value(), "3");
  EXPECT_EQ(s.Get("b").value(), "2");
  EXPECT_EQ(s.Get("gone").value(), std::nullopt);
}

// Every start is read from the moment the reading began: keys removed while an earlier start
// was read are still there for a later one, and keys added are not.
TEST_F(Store, EachStartIsReadFromOneSnapshot) {
  kvstore::KvStore s;
  ASSERT_TRUE(s.open((root / "snapshot").string()));
  for (const char* key : {"e/1", "e/2", "e/3", "e/4"}) ASSERT_TRUE(s.Put(key, "v"));
  const std::string_view starts[] = {"e/", "e/3"};
  std::vector<std::string> seen;
  auto read = s.forEachFromEach(starts, [&](size_t start, std::string_view key, std::string_view) {
    seen.push_back(std::to_string(start) + ":" + std::string(key));
    if (start == 0) {
      kvstore::Batch prune;
      for (const char* gone : {"e/1", "e/2", "e/3"}) prune.remove(gone);
      prune.put("e/5", "v");
      EXPECT_TRUE(s.Write(prune));
      return false;
    }
    return true;
  });
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"0:e/1", "1:e/3", "1:e/4"}));
  std::vector<std::string> now;
  ASSERT_TRUE(s.forEachFrom("e/", [&](std::string_view key, std::string_view) {
    now.emplace_back(key);
    return true;
  }));
  EXPECT_EQ(now, (std::vector<std::string>{"e/4", "e/5"}));
}

TEST_F(Store, AnyFlippedByteInTheJournalRefusesTheOpenAsDamaged) {
  // LevelDB's default recovery drops the record that fails its checksum and the rest of its
  // block: keys 4 to 6 would be gone without a word.
  const struct {
    const char* where;
    std::function<size_t(size_t size)> offset;
  } cases[] = {
      {"the first record's checksum", [](size_t) { return size_t{0}; }},
      {"the middle", [](size_t size) { return size / 2; }},
      {"the last record's last byte", [](size_t size) { return size - 1; }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string dir = journalOnly("db" + std::to_string(++n), 6);
    const std::string journal = onlyFileEndingIn(dir, ".log");
    ASSERT_NE(journal, "");
    ASSERT_NE(flipByte(journal, c.offset(testsupport::fileSize(journal))), 0u);
    kvstore::KvStore s;
    auto opened = s.open(dir);
    ASSERT_FALSE(opened) << "opened a damaged journal";
    EXPECT_TRUE(opened.error().damaged);
    EXPECT_TRUE(opened.error().text.starts_with("Corruption: ")) << opened.error().text;
    EXPECT_FALSE(s.isOpen());
  }
}

TEST_F(Store, AnUndamagedJournalReopensWithEveryEntry) {
  const std::string dir = journalOnly("db", 6);
  kvstore::KvStore s;
  ASSERT_TRUE(s.open(dir));
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(s.Get("key-" + std::to_string(i)).value_or("?"), "value-" + std::to_string(i));
}

TEST_F(Store, AFlippedByteInATableFailsTheReadsThatMeetIt) {
  const std::string dir = (root / "db").string();
  const std::string value = "q7Zk2Rp9WmX4vB8n";  // nothing a compressor would shorten
  {
    kvstore::KvStore s;
    ASSERT_TRUE(s.open(dir));
    ASSERT_TRUE(s.Put("k", value));
  }
  {
    kvstore::KvStore s;  // the open writes the journal's entries into a table
    ASSERT_TRUE(s.open(dir));
  }
  const std::string table = onlyFileEndingIn(dir, ".ldb");
  ASSERT_NE(table, "");
  const size_t at = testsupport::findInFile(table, value);
  ASSERT_NE(at, std::string::npos);
  ASSERT_NE(flipByte(table, at + 5), 0u);

  kvstore::KvStore s;
  ASSERT_TRUE(s.open(dir));  // tables are read when used
  auto read = s.Get("k");
  ASSERT_FALSE(read) << "read a damaged value: " << read->value_or("(absent)");
  EXPECT_TRUE(read.error().starts_with("Corruption: ")) << read.error();
  auto scanned = s.forEach([](std::string_view, std::string_view) {});
  ASSERT_FALSE(scanned);
  EXPECT_TRUE(scanned.error().starts_with("Corruption: ")) << scanned.error();
}

TEST_F(Store, ADirectoryGoneFromUnderTheOpenStoreFailsEveryLaterCall) {
  const struct {
    const char* how;
    std::function<void(const std::string& dir)> damage, restore;
    const char* says;
  } cases[] = {
      {"removed", [](const std::string& dir) { fs::remove_all(dir); }, nullptr, " is gone or was replaced"},
      {"removed and made again",
       [](const std::string& dir) {
         fs::remove_all(dir);
         fs::create_directory(dir);
       },
       nullptr, " is gone or was replaced"},
      {"moved away, then back", [](const std::string& dir) { fs::rename(dir, dir + ".away"); },
       [](const std::string& dir) { fs::rename(dir + ".away", dir); }, " is gone or was replaced"},
      {"its LOCK file removed", [](const std::string& dir) { fs::remove(dir + "/LOCK"); }, nullptr,
       " lost its LOCK file"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string dir = (root / ("db" + std::to_string(++n))).string();
    kvstore::KvStore s;
    ASSERT_TRUE(s.open(dir));
    ASSERT_TRUE(s.Put("a", "1"));
    c.damage(dir);
    const std::string why = "store directory " + dir + c.says;
    auto put = s.Put("b", "2");
    ASSERT_FALSE(put) << "a write into a store that is gone was acknowledged";
    EXPECT_EQ(put.error(), why);
    if (c.restore) c.restore(dir);
    // Once lost, lost until opened again: what was acknowledged meanwhile cannot be trusted.
    EXPECT_EQ(errorOf(s.Get("a")), why);
    EXPECT_EQ(errorOf(s.Delete("a")), why);
    EXPECT_EQ(errorOf(s.forEach([](std::string_view, std::string_view) {})), why);
  }
}

}  // namespace
