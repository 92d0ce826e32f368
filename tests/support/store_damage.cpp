/*
 * Picks out one file of a store's directory and changes a byte of it in place, with helpers that
 * measure and search it. Failures come back as values (an empty string, 0 or npos), which a test
 * must check before it relies on the damage.
 */
#include "support/store_damage.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

namespace fs = std::filesystem;

std::string onlyFileEndingIn(const std::string& dir, const std::string& suffix) {
  std::string found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.path().string().ends_with(suffix)) continue;
    if (!found.empty()) return "";
    found = entry.path().string();
  }
  return found;
}

size_t fileSize(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(size);
}

size_t flipByte(const std::string& path, size_t offset) {
  const size_t size = fileSize(path);
  // An absent or empty file has size 0, so every offset ends here.
  if (offset >= size) return 0;
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return 0;
  file.seekg(static_cast<std::streamoff>(offset));
  char byte = 0;
  if (!file.get(byte)) return 0;
  byte = static_cast<char>(byte ^ 0x5A);
  // Reading the byte moved the file position past it, so the write must seek back.
  file.seekp(static_cast<std::streamoff>(offset));
  if (!file.put(byte) || !file.flush()) return 0;
  return size;
}

size_t findInFile(const std::string& path, const std::string& text) {
  std::ifstream file(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return content.find(text);
}

}  // namespace testsupport
