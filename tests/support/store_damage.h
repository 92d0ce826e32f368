// Damage done to a LevelDB directory on disk, as a failing disk or a stray write would: one byte
// of a file XORed in place. For the tests that show a damaged store is refused, never read short.
#pragma once

#include <string>

namespace testsupport {

// The path of the one file in `dir` whose name ends in `suffix` (".log": the journal, ".ldb": a
// table); empty when there is none or more than one.
std::string onlyFileEndingIn(const std::string& dir, const std::string& suffix);

// XORs the byte at `offset` of `path` with 0x5A; the file's size, or 0 when it cannot be done
// (no file, offset past its end).
size_t flipByte(const std::string& path, size_t offset);

// The size of `path`, 0 when absent.
size_t fileSize(const std::string& path);

// The offset of the first occurrence of `text` in the file `path`, or npos.
size_t findInFile(const std::string& path, const std::string& text);

}  // namespace testsupport
