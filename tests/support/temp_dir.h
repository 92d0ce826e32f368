// A fresh directory of a test's own under the system's temporary directory, removed with all it
// holds when the object goes (kept with PARVALINK_KEEP_TEST_DIRS set, to look at after a failure).
// Made with mkdtemp, so tests running at once never share one.
//
//   testsupport::TempDir dir{"kvstore_test"};   // /tmp/kvstore_test.Ab12Cd
//   store.open((dir.path() / "db").string());
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace testsupport {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "parvalink-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    // A test cannot go on without its directory; an exception fails it where it stands.
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    if (std::getenv("PARVALINK_KEEP_TEST_DIRS")) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
