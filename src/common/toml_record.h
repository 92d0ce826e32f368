// Loading TOML files into records. A key fills the field of the same name, else one whose name
// differs only in letter case; keys that match no field are ignored; an absent key leaves the field
// empty; a value of the wrong TOML type, or an integer outside its setting's range, fails the whole
// file.
//
//   auto file = TomlFile::load(path);                 // the reader's error text on failure
//   TomlTable log = file->root().table("log");
//   log.text("Loglevel", cfg.Log.Loglevel);
//   sends.integer("KeepDays", cfg.Sends.KeepDays, {0, kTenYearsDays});
//   ...; return file->status();                       // the first error, if any
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace common {

class TomlFile;

// The values an integer setting may take, both ends included. Every integer setting has one, so
// that no value a file can hold reaches arithmetic that would overflow on it.
struct IntRange {
  int64_t least;
  int64_t most;
  constexpr bool holds(int64_t value) const { return least <= value && value <= most; }
};

// The longest duration any setting may name: ten years, in the units settings use.
inline constexpr int64_t kTenYearsDays = 3650;
inline constexpr int64_t kTenYearsSeconds = kTenYearsDays * 24 * 60 * 60;

// "<key> in [<table>] must be from <least> to <most>, not <value>": the text of a value outside its
// range, for the readers and for checks made after reading.
std::string outOfRange(std::string_view key, std::string_view table, IntRange range, int64_t value);

// A view of one table of a loaded file; an absent table reads as empty.
class TomlTable {
 public:
  TomlTable& text(std::string_view key, std::string& out);
  // An integer outside `range` is the file's error (outOfRange's text), and leaves `out` as it was.
  TomlTable& integer(std::string_view key, int64_t& out, IntRange range);
  // An integer within `range` as integer() reads it, or the text `word` exactly, which sets
  // `saidWord`; any other text is the file's error, naming the key, the range and the word.
  TomlTable& integerOrWord(std::string_view key, int64_t& out, IntRange range, std::string_view word, bool& saidWord);
  TomlTable& boolean(std::string_view key, bool& out);
  TomlTable& textList(std::string_view key, std::vector<std::string>& out);
  // A list of integers, each within `range` (outOfRange's text for the first that is not).
  TomlTable& integerList(std::string_view key, std::vector<int64_t>& out, IntRange range);
  TomlTable table(std::string_view key);
  // The tables of an array of tables ([[key.name]]); empty when the key is absent.
  std::vector<TomlTable> tableList(std::string_view key);
  // False for a table the file does not have.
  bool present() const { return table_ != nullptr; }

 private:
  friend class TomlFile;
  TomlTable(TomlFile* file, const void* t, std::string path) : file_(file), table_(t), path_(std::move(path)) {}
  const void* find(std::string_view key) const;  // the toml::node of the key, exact first
  // The key with the path of its table: "events.webhooks[0].Url".
  std::string keyPath(std::string_view key) const;
  void mismatch(std::string_view key, std::string_view expected);
  // The toml::array of the key: nullptr when the key is absent, or when it holds something else
  // (reported as a mismatch with `expected`).
  const void* array(std::string_view key, std::string_view expected);

  TomlFile* file_;
  const void* table_;  // the toml::table viewed, or nullptr; kept opaque so callers need no TOML header
  std::string path_;
};

class TomlFile {
 public:
  // Reads and parses the file. Errors: "open <path>: <reason>" or the parser's text with its line.
  static Result<std::unique_ptr<TomlFile>> load(const std::string& path);
  static Result<std::unique_ptr<TomlFile>> parse(std::string_view text, const std::string& sourceName);
  ~TomlFile();

  TomlTable root();
  // The first type error met while filling records, or success.
  Result<void> status() const;

 private:
  friend class TomlTable;
  TomlFile();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

}  // namespace common
