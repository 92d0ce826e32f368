/*
 * Runs the LevelDB-backed store against real directories: first creation, persistence across a
 * reopen, the lock between two open stores, a damaged journal and a path that cannot become a
 * directory. The fixture's open() calls InitLeveldbstore on a temporary root, checks the result
 * against isOpen() and returns the printed text, which tests compare with the expected messages.
 * Get and Put report failure in their result, and on a store that is not open both give the same
 * error text.
 */
#include "bitcoin/leveldb/leveldbstore.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/captured_output.h"
#include "support/store_damage.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A trailing slash must not be doubled and a missing one must be added, so "/data/" and "/data"
// both give "/data/bitcoindb". An empty path gives the bare relative name, not one at the
// filesystem root.
TEST(StoreDirectory, JoinsTheStoreNameOnce) {
  const struct {
    const char* dbPath;
    const char* dir;
  } cases[] = {
      {"/data/", "/data/bitcoindb"},
      {"/data", "/data/bitcoindb"},
      {"", "bitcoindb"},
      {"relative/dir", "relative/dir/bitcoindb"},
  };
  for (const auto& c : cases) EXPECT_EQ(bitcoin::storeDirectory(c.dbPath), c.dir) << c.dbPath;
}

// Each test gets a fresh directory to hold its store, removed afterwards.
class LeveldbStore : public ::testing::Test {
 protected:
  // Opens `store` under root, returning what it printed.
  std::string open(bitcoin::leveldbstore& store, bool expectOk) {
    // The capture has to start before the open, because the messages are printed during it. The
    // text is taken before the expectations run, so they can show it when they fail.
    testsupport::CapturedOutput captured;
    const bool ok = store.InitLeveldbstore(root.string());
    std::string printed = captured.take();
    EXPECT_EQ(ok, expectOk) << printed;
    EXPECT_EQ(store.isOpen(), expectOk);
    return printed;
  }

  testsupport::TempDir dir_{"leveldbstore_test"};
  // Members are initialised in declaration order, so dir_ has to stay above root, which reads its
  // path.
  const fs::path root = dir_.path();
};

TEST_F(LeveldbStore, FirstOpenCreatesTheStoreAndAbsentKeyIsNone) {
  bitcoin::leveldbstore store;
  // The comparison is for equality, so a successful open may print this one line and nothing more.
  EXPECT_EQ(open(store, true), "bitcoin address index store: " + (root / "bitcoindb").string() + "\n");
  EXPECT_TRUE(fs::is_directory(root / "bitcoindb"));
  auto value = store.Get("backuppubkeyindex");
  // The result has two layers: the outer one says whether the read worked, the inner optional
  // whether the key exists. An absent key is a successful read holding nullopt, not an error.
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(*value, std::nullopt);
}

TEST_F(LeveldbStore, ValueSurvivesCloseAndReopen) {
  {
    // The inner scope destroys the first store before the second opens. While it lived, the
    // directory would still be locked and the reopen would fail.
    bitcoin::leveldbstore store;
    open(store, true);
    ASSERT_TRUE(store.Put("backuppubkeyindex", "5").has_value());
  }
  bitcoin::leveldbstore store;
  open(store, true);
  EXPECT_EQ(store.Get("backuppubkeyindex").value(), "5");
}

TEST_F(LeveldbStore, SecondOpenOfAnOpenStoreFailsAndPrintsTheError) {
  bitcoin::leveldbstore first;
  open(first, true);
  bitcoin::leveldbstore second;
  const std::string printed = open(second, false);
  // The leading newline requires the error to start a line of its own, after earlier output.
  EXPECT_NE(printed.find("\nIO error: "), std::string::npos) << printed;
  EXPECT_NE(printed.find("LOCK"), std::string::npos) << printed;
  // The refused open must leave the first store usable.
  EXPECT_TRUE(first.Put("k", "v").has_value());
}

TEST_F(LeveldbStore, CloseReleasesTheStoreAndLaterCallsFail) {
  bitcoin::leveldbstore store;
  open(store, true);
  ASSERT_TRUE(store.Put("backuppubkeyindex", "7").has_value());
  store.close();
  EXPECT_FALSE(store.isOpen());
  EXPECT_EQ(store.Get("backuppubkeyindex").error(), "store is not open");
  EXPECT_EQ(store.Put("backuppubkeyindex", "8").error(), "store is not open");
  // The LOCK is released: another store opens the directory and reads what was written.
  bitcoin::leveldbstore other;
  // `store` is still in scope here, so it is close(), not the destructor, that has let go of the
  // directory.
  open(other, true);
  EXPECT_EQ(other.Get("backuppubkeyindex").value(), "7");
}

TEST_F(LeveldbStore, ADamagedJournalRefusesTheOpenNamingTheStoreAndItsSetting) {
  // A forgotten index would hand its addresses out again.
  {
    bitcoin::leveldbstore store;
    open(store, true);
    // Six writes put several records in the journal, so the byte at half its size lies among them
    // and not at the tail.
    for (int i = 1; i <= 6; ++i) ASSERT_TRUE(store.Put("backuppubkeyindex", std::to_string(i)).has_value());
  }
  const std::string dir = (root / "bitcoindb").string();
  const std::string journal = testsupport::onlyFileEndingIn(dir, ".log");
  ASSERT_NE(testsupport::flipByte(journal, testsupport::fileSize(journal) / 2), 0u);
  bitcoin::leveldbstore store;
  const std::string printed = open(store, false);
  const std::string expected = "bitcoin address index store: " + dir + "\nbitcoin address index store " + dir +
                               " ([db] DbPath of the Bitcoin file) is damaged, refusing to start (see \"A damaged "
                               "store\" in operations.md): Corruption: ";
  // Only the beginning is compared, because the detail after "Corruption: " is LevelDB's own
  // wording.
  EXPECT_TRUE(printed.starts_with(expected)) << printed;
  // The first newline after the expected prefix must be the last character printed, so the detail
  // stays on one line and nothing follows it.
  EXPECT_EQ(printed.find('\n', expected.size()), printed.size() - 1) << printed;
}

TEST_F(LeveldbStore, OpenFailsWhereTheDirectoryCannotBeCreated) {
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before the open. A regular file cannot hold the store's subdirectory, which makes the
  // creation fail.
  std::ofstream(root / "file") << "not a directory";
  bitcoin::leveldbstore store;
  testsupport::CapturedOutput captured;
  EXPECT_FALSE(store.InitLeveldbstore((root / "file").string()));
  const std::string printed = captured.take();
  EXPECT_NE(printed.find("IO error"), std::string::npos) << printed;
  EXPECT_FALSE(store.isOpen());
}

TEST(LeveldbStoreClosed, CallsBeforeOpenFail) {
  bitcoin::leveldbstore store;
  EXPECT_FALSE(store.isOpen());
  EXPECT_EQ(store.Get("k").error(), "store is not open");
  EXPECT_EQ(store.Put("k", "v").error(), "store is not open");
}

}  // namespace
